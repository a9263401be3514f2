#include "platform/gtk/gtk_backend.hpp"

#include <glib-unix.h>

#include <any>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/components/plugins/autostart.hpp"
#include "platform/components/plugins/process_restart.hpp"
#include "platform/components/updater/updater.hpp"
#include "platform/components/updater/updater_commands.hpp"
#include "platform/components/window_state/window_state.hpp"
#include "platform/gtk/gtk_bridge.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_dialog.hpp"
#include "platform/gtk/gtk_downloads.hpp"
#include "platform/gtk/gtk_launch.hpp"
#include "platform/gtk/gtk_plugins.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_scheme.hpp"
#include "platform/gtk/gtk_single_instance.hpp"
#include "platform/gtk/gtk_tray.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/panic.hpp"

namespace orvo::platform {

std::shared_ptr<Backend> make_default_backend() {
  return std::make_shared<gtk::GtkBackend>();
}

}  // namespace orvo::platform

namespace orvo::platform::gtk {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

GtkBackend::GtkBackend() {
  // With hardware acceleration off, the engine's DMA-BUF renderer buys
  // nothing, yet choosing it brings up EGL and the software GL driver in this
  // process when the web context is made: about 130 ms on the main thread and
  // tens of MiB. The plain renderer paints the same pages. Set here, while
  // the process has no other thread that could read the environment, and
  // only when the user has not chosen otherwise.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

GtkBackend::~GtkBackend() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Result<void> GtkBackend::attach(AppCore& core, const std::vector<Plugin>& plugins) {
  core_ = &core;
  plugins_ = std::make_unique<PluginHost>(*this);
  // A second start hands its arguments over and ends here, before it opens
  // the display or builds anything.
  for (const Plugin& plugin : plugins) {
    if (plugin.name != "single-instance") continue;
    if (auto claimed = plugins_->claim_single_instance(plugin); !claimed) return claimed;
  }
  const Context& context = core.context();
  g_set_prgname(context.identity.identifier.c_str());
  g_set_application_name(context.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return Err{"cannot open the display: GTK could not be initialised"};
  }
  gtk_ready_ = true;
  // The tray and notifications talk over the session bus. Connecting takes
  // a few round trips (and without a bus, starting one): begun here, it runs
  // on a worker thread while the program waits for its server, and the later
  // synchronous look-ups find the connection made. The connection is kept
  // for the rest of the run.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) { (void)g_bus_get_finish(result, nullptr); },
      nullptr);
  for (const Plugin& plugin : plugins) {
    if (plugin.name == "single-instance") continue;
    if (auto added = plugins_->add(plugin); !added) return added;
  }
  return {};
}

Result<void> GtkBackend::register_plugin(const Plugin& plugin) {
  return run_sync<void>([this, plugin] { return plugins_->add(plugin); });
}

void GtkBackend::run() {
  {
    std::lock_guard lock(queue_mutex_);
    // The setup routine and the Ready event come before anything queued so far.
    queue_.push_front([this] { core_->loop_ready(); });
    if (!wakeup_pending_) {
      wakeup_pending_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain_queue, this, nullptr);
    }
  }
  // The end of the session (SIGTERM, SIGHUP) or Ctrl+C in a terminal quits
  // the ordinary way, so the exit event stops the server before the process
  // ends.
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        number,
        +[](gpointer data) -> gboolean {
          static_cast<GtkBackend*>(data)->core_->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  gtk_main();
  // Nothing quits the GTK loop but quit(), which ends the process itself.
  end_process(0);
}

Result<void> GtkBackend::post(std::function<void()> task) {
  if (loop_gone_.load()) return Err{"the event loop is gone"};
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(task));
  if (!wakeup_pending_) {
    wakeup_pending_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain_queue, this, nullptr);
  }
  return {};
}

gboolean GtkBackend::drain_queue(gpointer self) {
  static_cast<GtkBackend*>(self)->run_queued();
  return G_SOURCE_REMOVE;
}

void GtkBackend::run_queued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mutex_);
    batch.swap(queue_);
    wakeup_pending_ = false;
  }
  for (auto& task : batch) {
    if (loop_gone_.load()) return;
    run_task(task);
  }
}

void GtkBackend::run_task(std::function<void()>& task) {
  // An exception cannot cross the toolkit's C frames: a failure of a
  // main-thread task ends the process like any panic of the main thread.
  try {
    task();
  } catch (const PanicUnwind&) {
    end_process(101);
  } catch (const std::exception& error) {
    report_panic(PanicInfo{std::string(error.what()), std::nullopt});
    end_process(101);
  } catch (...) {
    report_panic(PanicInfo{std::nullopt, std::nullopt});
    end_process(101);
  }
}

void GtkBackend::quit(int code) {
  loop_gone_.store(true);
  if (plugins_) plugins_->before_exit();
  for (const auto& window : live_windows()) end_window_downloads(*window);
  if (restart_.load() && plugins_) plugins_->restart_process();  // returns only on failure
  end_process(code);
}

void GtkBackend::request_restart() {
  restart_.store(true);
  core_->request_exit(0);
}

void GtkBackend::apply_theme(std::optional<Theme> theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  if (!system_prefers_dark_) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    system_prefers_dark_ = dark != FALSE;
  }
  const bool dark = theme ? *theme == Theme::Dark : *system_prefers_dark_;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

WebKitWebContext* GtkBackend::web_context() {
  if (web_context_ == nullptr) web_context_ = make_web_context(core());
  return web_context_;
}

void GtkBackend::prewarm_webview() {
  if (!gtk_ready_) return;
  (void)run_sync<void>([this]() -> Result<void> {
    prewarm_.start(web_context());
    return {};
  });
}

Result<std::shared_ptr<WindowImpl>> GtkBackend::create_window(const WindowConfig& config) {
  if (!gtk_ready_) return Err{"the display is not open"};
  return run_sync<std::shared_ptr<WindowImpl>>(
      [this, &config]() -> Result<std::shared_ptr<WindowImpl>> {
        auto made = GtkWindowImpl::create(*this, config);
        if (!made) return Err{made.error()};
        windows_.push_back(made.value());
        return std::shared_ptr<WindowImpl>(made.value());
      });
}

std::vector<std::shared_ptr<GtkWindowImpl>> GtkBackend::live_windows() const {
  return windows_;
}

void GtkBackend::forget_window(const GtkWindowImpl* window) {
  std::erase_if(windows_, [window](const auto& held) { return held.get() == window; });
}

WebKitWebView* GtkBackend::edit_target() const {
  for (const auto& window : windows_) {
    if (window->has_focus()) return window->webview();
  }
  return windows_.empty() ? nullptr : windows_.front()->webview();
}

Result<void> GtkBackend::emit(std::string_view event, const Json& payload) {
  auto deliver = [this, event = std::string(event), payload] {
    for (const auto& window : live_windows()) deliver_event(*window, event, payload);
  };
  if (is_main_thread()) {
    deliver();
    return {};
  }
  return post(std::move(deliver));
}

Result<void> GtkBackend::create_tray(const TrayConfig& config) {
  if (!gtk_ready_) return Err{"the display is not open"};
  return run_sync<void>([this, &config]() -> Result<void> {
    auto tray = Tray::create(*this, config);
    if (!tray) return Err{tray.error()};
    tray_ = std::move(tray.value());
    return {};
  });
}

void GtkBackend::show_message_dialog(const MessageDialog& dialog,
                                     std::function<void(bool)> on_close) {
  auto show = [this, dialog, on_close]() mutable {
    show_gtk_message_dialog(*this, dialog, std::move(on_close));
  };
  if (is_main_thread()) {
    show();
    return;
  }
  if (auto posted = post(std::move(show)); !posted) {
    // No loop is left to show it: the dialog counts as dismissed.
    if (on_close) on_close(false);
  }
}

Result<void> GtkBackend::launch(const Launch& what) {
  return launch_for_user(*this, what);
}

bool GtkBackend::handle_plugin_call(CommandCall& call) {
  std::string_view name = call.name;
  if (!name.starts_with(kPluginPrefix)) return false;
  name.remove_prefix(kPluginPrefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string_view component = name.substr(0, bar);
  const std::string_view command = name.substr(bar + 1);
  if (handle_core_call(*this, call, component, command)) return true;
  return plugins_ && plugins_->handle(component, command, call);
}

// ---- the registered plugins on this desktop ----

namespace {

// A pending update of the updater component, kept for the page.
struct UpdateResource : Resource {
  explicit UpdateResource(std::shared_ptr<components::updater::PendingUpdate> pending)
      : update(std::move(pending)) {}
  std::shared_ptr<components::updater::PendingUpdate> update;
};

// The page's pending updates are resources of its webview's table; progress
// goes to its listeners.
class GtkUpdaterHost : public components::updater::UpdaterHost {
 public:
  explicit GtkUpdaterHost(std::shared_ptr<GtkWindowImpl> window) : window_(std::move(window)) {}

  std::uint32_t keep(std::shared_ptr<components::updater::PendingUpdate> update) override {
    return resources_of(*window_).add(std::make_shared<UpdateResource>(std::move(update)));
  }
  Result<std::shared_ptr<components::updater::PendingUpdate>> pending(std::uint32_t rid) override {
    auto resource = resources_of(*window_).get<UpdateResource>(rid);
    if (!resource) return Err{resource.error()};
    return (*resource)->update;
  }
  void emit(const std::string& event, const Json& payload) override {
    deliver_event(*window_, event, payload);
  }

 private:
  std::shared_ptr<GtkWindowImpl> window_;
};

// The calling page while its window lives.
components::updater::UpdaterPage updater_page(const CommandCall& call) {
  std::weak_ptr<GtkWindowImpl> weak;
  if (auto window = calling_window(call)) weak = *window;
  return [weak]() -> std::shared_ptr<components::updater::UpdaterHost> {
    auto window = weak.lock();
    if (!window || window->destroyed()) return nullptr;
    return std::make_shared<GtkUpdaterHost>(std::move(window));
  };
}

}  // namespace

PluginHost::PluginHost(GtkBackend& backend) : backend_(backend) {
  if (auto executable = components::plugins::running_executable()) {
    executable_ = std::move(executable.value());
  }
}

PluginHost::~PluginHost() = default;

Result<void> PluginHost::claim_single_instance(const Plugin& plugin) {
  const auto* settings = std::any_cast<SingleInstanceSettings>(&plugin.settings);
  auto claimed =
      SingleInstance::claim(backend_, settings != nullptr ? *settings : SingleInstanceSettings{});
  if (!claimed) return Err{claimed.error()};
  single_instance_ = std::move(claimed.value());
  table_.claimed(plugin);
  return {};
}

Result<void> PluginHost::add(const Plugin& plugin) {
  if (auto added = table_.add(plugin); !added) return added;
  if (plugin.name == "window-state") {
    auto folder = backend_.core().path().app_config_dir();
    const WindowStateSettings& chosen = *table_.window_state();
    window_state_ = std::make_unique<components::window_state::WindowStateStore>(
        folder ? std::optional<std::filesystem::path>(*folder / chosen.filename) : std::nullopt,
        chosen.flags);
  } else if (plugin.name == "updater") {
    namespace upd = components::updater;
    auto cache = backend_.core().path().app_cache_dir();
    updater_ = std::make_shared<upd::Updater>(upd::updater_config(
        backend_.core().context(), *table_.updater(),
        cache ? std::optional<std::filesystem::path>(*cache) : std::nullopt, executable_));
    upd::start_clean_up(backend_.core().runtime(), updater_);
  }
  return {};
}

bool PluginHost::handle(std::string_view component, std::string_view command, CommandCall& call) {
  if (component == "autostart" && table_.autostart()) {
    if (!components::plugins::is_autostart_command(command)) return false;
    const AppIdentity& identity = backend_.core().context().identity;
    auto answer = components::plugins::run_autostart_command(
        *table_.autostart(), identity.identifier, identity.product_name, command);
    if (answer) {
      call.responder.resolve(std::move(answer.value()));
    } else {
      call.responder.reject(Json(answer.error()));
    }
    return true;
  }
  if (component == "clipboard-manager" && table_.clipboard()) {
    return handle_clipboard_call(command, call);
  }
  if (component == "dialog" && table_.dialog()) {
    return handle_file_dialog_call(backend_, command, call);
  }
  if (component == "notification" && table_.notification()) {
    return handle_notification_call(backend_, command, call);
  }
  if (component == "process" && table_.process() && command == "restart") {
    call.responder.resolve(Json(nullptr));
    backend_.request_restart();
    return true;
  }
  if (component == "updater" && updater_) {
    if (!components::updater::is_updater_command(command)) return false;
    components::updater::run_updater_command(
        updater_page(call), [&backend = backend_] { backend.request_restart(); }, updater_, call,
        command);
    return true;
  }
  return false;
}

void PluginHost::window_built(GtkWindowImpl& window) {
  if (!window_state_) return;
  if (const auto geometry = window_state_->restored(window.label())) {
    window.restore_geometry(*geometry, window_state_->flags());
  }
}

void PluginHost::window_closing(GtkWindowImpl& window) {
  if (window_state_) window_state_->save(window.label(), window.geometry());
}

void PluginHost::before_exit() {
  if (window_state_) {
    for (const auto& window : backend_.live_windows()) {
      window_state_->save(window->label(), window->geometry());
    }
  }
}

void PluginHost::restart_process() {
  if (executable_.empty()) {
    std::fprintf(stderr, "orvo: restart failed: the executable's path is not known\n");
    return;
  }
  // The fresh process must find the instance lock free.
  if (single_instance_) single_instance_->release();
  components::plugins::restart_executable(executable_);
}

}  // namespace orvo::platform::gtk
