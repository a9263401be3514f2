#include <any>
#include <chrono>
#include <utility>

#include "platform/headless/headless_impl.hpp"

namespace orvo::platform::headless {
namespace {

std::mutex& default_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<HeadlessBackend>& default_slot() {
  static std::shared_ptr<HeadlessBackend> slot;
  return slot;
}

std::string run_event_text(const RunEvent& event) {
  switch (event.kind()) {
    case RunEventKind::Ready:
      return "ready";
    case RunEventKind::ExitRequested:
      return "exit-requested(" +
             (event.exit_code() ? std::to_string(*event.exit_code()) : std::string()) + ")";
    case RunEventKind::Exit:
      return "exit";
  }
  return "unknown";
}

// An answer on its way to the test's slot. It is written on the loop; should
// the loop drop it, it is written when released, so no answer is lost.
struct AnswerDelivery {
  std::shared_ptr<std::mutex> mutex;
  std::shared_ptr<std::optional<CallAnswer>> slot;
  CallAnswer answer;
  bool written = false;

  AnswerDelivery(std::shared_ptr<std::mutex> m, std::shared_ptr<std::optional<CallAnswer>> s,
                 CallAnswer a)
      : mutex(std::move(m)), slot(std::move(s)), answer(std::move(a)) {}
  AnswerDelivery(const AnswerDelivery&) = delete;
  AnswerDelivery& operator=(const AnswerDelivery&) = delete;
  ~AnswerDelivery() { write(); }

  void write() {
    if (written) return;
    written = true;
    std::lock_guard lock(*mutex);
    if (!slot->has_value()) *slot = std::move(answer);
  }
};

}  // namespace

std::shared_ptr<HeadlessWindow> HeadlessBackend::Impl::live_window(const std::string& label) const {
  std::lock_guard lock(mutex);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if ((*it)->label() == label && !(*it)->record.destroyed) return *it;
  }
  return nullptr;
}

HeadlessBackend::HeadlessBackend() : impl_(std::make_shared<Impl>()) {}

HeadlessBackend::~HeadlessBackend() {
  impl_->close();
}

std::shared_ptr<HeadlessBackend> HeadlessBackend::install_default() {
  std::lock_guard lock(default_mutex());
  default_slot() = std::make_shared<HeadlessBackend>();
  return default_slot();
}

std::shared_ptr<HeadlessBackend> HeadlessBackend::current_default() {
  std::lock_guard lock(default_mutex());
  return default_slot();
}

// ---- the loop ----

std::size_t HeadlessBackend::pump() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->loop_thread = std::this_thread::get_id();
  }
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->closed || impl_->queue.empty()) break;
      task = std::move(impl_->queue.front());
      impl_->queue.pop_front();
    }
    task();
    ++ran;
  }
  return ran;
}

bool HeadlessBackend::pump_until(const std::function<bool()>& pred,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (pred()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Other threads may change what pred reads without posting anything, so
    // look again every few milliseconds as well.
    std::unique_lock lock(impl_->mutex);
    impl_->posted.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(2)),
                             [&] { return !impl_->queue.empty() || impl_->closed; });
  }
}

std::size_t HeadlessBackend::queued() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queue.size();
}

bool HeadlessBackend::loop_running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->exit_code;
}

void HeadlessBackend::close_loop() {
  impl_->close();
}

// ---- injected events ----

void HeadlessBackend::close_window(const std::string& label) {
  auto window = impl_->live_window(label);
  auto core = impl_->core.lock();
  if (!window || !core) return;
  if (!core->window_close_requested(window)) window->finish_destroy();
}

void HeadlessBackend::destroy_window(const std::string& label) {
  if (auto window = impl_->live_window(label)) window->finish_destroy();
}

void HeadlessBackend::menu_event(const std::string& id) {
  if (auto core = impl_->core.lock()) core->menu_event(MenuEvent{id});
}

void HeadlessBackend::page_load(const std::string& label, PageLoadEvent event) {
  auto window = impl_->live_window(label);
  if (!window) return;
  std::function<void(const Window&, PageLoadEvent)> handler;
  {
    std::lock_guard lock(impl_->mutex);
    handler = window->record.config.on_page_load;
  }
  if (handler) handler(Window(window), event);
}

void HeadlessBackend::title_changed(const std::string& label, const std::string& title) {
  auto window = impl_->live_window(label);
  if (!window) return;
  std::function<void(const Window&, const std::string&)> handler;
  {
    std::lock_guard lock(impl_->mutex);
    handler = window->record.config.on_title_changed;
  }
  if (handler) handler(Window(window), title);
}

bool HeadlessBackend::navigate(const std::string& label, const std::string& url, bool user_action) {
  auto window = impl_->live_window(label);
  if (!window) return false;
  std::function<bool(const NavigationRequest&)> guard;
  {
    std::lock_guard lock(impl_->mutex);
    guard = window->record.config.on_navigation;
  }
  return guard ? guard(NavigationRequest{url, user_action}) : true;
}

NewWindowResponse HeadlessBackend::new_window(const std::string& label, const std::string& url,
                                              bool user_action) {
  auto window = impl_->live_window(label);
  if (!window) return NewWindowResponse::Deny;
  std::function<NewWindowResponse(const NavigationRequest&)> handler;
  {
    std::lock_guard lock(impl_->mutex);
    handler = window->record.config.on_new_window;
  }
  // Nobody decided: no window opens.
  return handler ? handler(NavigationRequest{url, user_action}) : NewWindowResponse::Deny;
}

bool HeadlessBackend::download(const std::string& label, const DownloadRequest& request) {
  auto window = impl_->live_window(label);
  if (!window) return false;
  std::function<bool(const DownloadRequest&)> handler;
  {
    std::lock_guard lock(impl_->mutex);
    handler = window->record.config.on_download;
  }
  return handler ? handler(request) : false;
}

void HeadlessBackend::download_event(const std::string& label, const DownloadEvent& event) {
  auto window = impl_->live_window(label);
  if (!window) return;
  std::function<void(const DownloadEvent&)> handler;
  {
    std::lock_guard lock(impl_->mutex);
    handler = window->record.config.on_download_event;
  }
  if (handler) handler(event);
}

PermissionAnswer HeadlessBackend::permission_request(const std::string& label,
                                                     const PermissionRequest& request) {
  auto window = impl_->live_window(label);
  if (!window) return PermissionAnswer::Deny;
  std::function<PermissionAnswer(const PermissionRequest&)> handler;
  {
    std::lock_guard lock(impl_->mutex);
    handler = window->record.config.on_permission_request;
  }
  return handler ? handler(request) : PermissionAnswer::Deny;
}

void HeadlessBackend::process_failed(const std::string& label, const ProcessFailure& failure) {
  auto window = impl_->live_window(label);
  if (!window) return;
  std::vector<std::function<void(const ProcessFailure&)>> handlers;
  {
    std::lock_guard lock(impl_->mutex);
    handlers = window->record.process_failed_handlers;
  }
  for (const auto& handler : handlers) {
    if (handler) handler(failure);
  }
}

void HeadlessBackend::tray_event(const TrayIconEvent& event) {
  auto core = impl_->core.lock();
  if (!core) return;
  std::function<void(const TrayIcon&, const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->trays.empty()) return;
    handler = impl_->trays.back().on_icon_event;
  }
  if (!handler) return;
  const App app = core->app();
  handler(TrayIcon(event.id, &app), event);
}

std::shared_ptr<std::optional<CallAnswer>> HeadlessBackend::invoke(const std::string& window_label,
                                                                   const std::string& name,
                                                                   Payload payload,
                                                                   const std::string& url) {
  auto slot = std::make_shared<std::optional<CallAnswer>>();
  auto slot_mutex = std::make_shared<std::mutex>();
  auto core = impl_->core.lock();
  if (!core) {
    *slot = CallAnswer{false, Json(kLoopGone)};
    return slot;
  }
  std::weak_ptr<Impl> weak = impl_;
  Responder responder([weak, slot, slot_mutex](bool ok, Json value) {
    auto delivery =
        std::make_shared<AnswerDelivery>(slot_mutex, slot, CallAnswer{ok, std::move(value)});
    auto impl = weak.lock();
    if (!impl || impl->on_loop_thread()) return;  // written as the delivery is released
    (void)impl->post([delivery] { delivery->write(); });
  });
  std::shared_ptr<const Window> window;
  if (auto found = core->find_window(window_label)) {
    window = std::make_shared<const Window>(*found);
  }
  CommandCall call{name,
                   std::move(payload),
                   Caller{window_label, window_label, url},
                   std::make_shared<const App>(core->app()),
                   std::move(window),
                   std::move(responder)};
  core->invoke(std::move(call));
  return slot;
}

void HeadlessBackend::close_dialog(std::size_t index, bool ok) {
  std::function<void(bool)> on_close;
  {
    std::lock_guard lock(impl_->mutex);
    if (index >= impl_->dialogs.size() || impl_->dialogs[index].closed) return;
    impl_->dialogs[index].closed = true;
    on_close = impl_->dialogs[index].on_close;
  }
  if (on_close) on_close(ok);
}

void HeadlessBackend::script_popup_choice(std::optional<std::string> id) {
  std::lock_guard lock(impl_->mutex);
  impl_->popup_choices.push_back(std::move(id));
}

void HeadlessBackend::set_second_instance(std::vector<std::string> args, std::string cwd) {
  auto core = impl_->core.lock();
  if (!core) return;
  std::function<void(const App&, std::vector<std::string>, std::string)> callback;
  {
    std::lock_guard lock(impl_->mutex);
    for (const Plugin& plugin : impl_->plugins) {
      if (plugin.name != "single-instance") continue;
      if (const auto* settings = std::any_cast<SingleInstanceSettings>(&plugin.settings)) {
        callback = settings->on_second_instance;
      }
    }
  }
  if (callback) callback(core->app(), std::move(args), std::move(cwd));
}

// ---- failure injection ----

void HeadlessBackend::fail_window_builds(std::optional<std::string> error) {
  std::lock_guard lock(impl_->mutex);
  impl_->fail_window_builds = std::move(error);
}
void HeadlessBackend::fail_menu_items(std::optional<std::string> error) {
  std::lock_guard lock(impl_->mutex);
  impl_->fail_menu_items = std::move(error);
}
void HeadlessBackend::fail_popups(std::optional<std::string> error) {
  std::lock_guard lock(impl_->mutex);
  impl_->fail_popups = std::move(error);
}
void HeadlessBackend::fail_tray(std::optional<std::string> error) {
  std::lock_guard lock(impl_->mutex);
  impl_->fail_tray = std::move(error);
}
void HeadlessBackend::fail_emit(std::optional<std::string> error) {
  std::lock_guard lock(impl_->mutex);
  impl_->fail_emit = std::move(error);
}
void HeadlessBackend::fail_webview_access(std::optional<std::string> error) {
  std::lock_guard lock(impl_->mutex);
  impl_->fail_webview_access = std::move(error);
}
void HeadlessBackend::fail_window_ops(std::optional<std::string> error) {
  std::lock_guard lock(impl_->mutex);
  impl_->fail_window_ops = std::move(error);
}
void HeadlessBackend::set_folders(Folders folders) {
  std::lock_guard lock(impl_->mutex);
  impl_->folders = std::move(folders);
}

// ---- records ----

std::vector<std::string> HeadlessBackend::plugin_names() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> names;
  for (const Plugin& plugin : impl_->plugins) names.push_back(plugin.name);
  return names;
}

std::vector<Plugin> HeadlessBackend::plugins() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->plugins;
}

std::optional<WindowRecord> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(impl_->mutex);
  for (auto it = impl_->windows.rbegin(); it != impl_->windows.rend(); ++it) {
    if ((*it)->label() == label) return (*it)->record;
  }
  return std::nullopt;
}

std::vector<WindowRecord> HeadlessBackend::windows() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<WindowRecord> records;
  records.reserve(impl_->windows.size());
  for (const auto& window : impl_->windows) records.push_back(window->record);
  return records;
}

std::vector<EmitRecord> HeadlessBackend::emitted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->emitted;
}

std::size_t HeadlessBackend::webview_prewarms() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->webview_prewarms;
}

void HeadlessBackend::prewarm_webview() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->webview_prewarms;
}

namespace {

std::string host_list(const std::vector<HostPort>& hosts) {
  std::string text;
  for (const HostPort& host : hosts) {
    if (!text.empty()) text += ',';
    text += host.host + ":" + std::to_string(host.port);
  }
  return text;
}

}  // namespace

void HeadlessBackend::prepare_host_block(std::vector<HostPort> hosts) {
  std::lock_guard lock(impl_->mutex);
  impl_->host_block_events.push_back("prepare " + host_list(hosts));
}

void HeadlessBackend::block_hosts(std::vector<HostPort> hosts) {
  std::lock_guard lock(impl_->mutex);
  impl_->host_block_events.push_back("block " + host_list(hosts));
}

void HeadlessBackend::lift_host_block() {
  std::lock_guard lock(impl_->mutex);
  impl_->host_block_events.push_back("lift");
}

void HeadlessBackend::remove_host_data(std::vector<std::string> hosts,
                                       std::function<void(Result<void>)> done) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->host_data_removals.push_back(std::move(hosts));
    failure = impl_->fail_host_data_removal;
  }
  (void)impl_->post([done = std::move(done), failure] {
    if (!done) return;
    if (failure) {
      done(Err{*failure});
    } else {
      done(Result<void>{});
    }
  });
}

void HeadlessBackend::fail_host_data_removal(std::optional<std::string> error) {
  std::lock_guard lock(impl_->mutex);
  impl_->fail_host_data_removal = std::move(error);
}

std::vector<std::string> HeadlessBackend::host_block_events() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->host_block_events;
}

std::vector<std::vector<std::string>> HeadlessBackend::host_data_removals() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->host_data_removals;
}

std::vector<Launch> HeadlessBackend::launches() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->launches;
}

std::vector<DialogRecord> HeadlessBackend::dialogs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dialogs;
}

std::vector<PopupRecord> HeadlessBackend::popups() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->popups;
}

std::vector<TrayConfig> HeadlessBackend::trays() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->trays;
}

std::vector<std::string> HeadlessBackend::run_events() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->run_events;
}

// ---- Backend ----

Result<void> HeadlessBackend::attach(AppCore& core, const std::vector<Plugin>& plugins) {
  std::optional<Folders> folders;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->core = core.weak_from_this();
    impl_->plugins = plugins;
    folders = impl_->folders;
  }
  if (folders) core.set_path(PathResolver(std::move(*folders)));
  return {};
}

Result<void> HeadlessBackend::register_plugin(const Plugin& plugin) {
  std::lock_guard lock(impl_->mutex);
  impl_->plugins.push_back(plugin);
  return {};
}

void HeadlessBackend::run() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return;
    impl_->running = true;
    impl_->loop_thread = std::this_thread::get_id();
  }
  std::weak_ptr<Impl> weak = impl_;
  (void)impl_->post([weak] {
    auto impl = weak.lock();
    if (!impl) return;
    if (auto core = impl->core.lock()) core->loop_ready();
  });
}

Result<void> HeadlessBackend::post(std::function<void()> task) {
  return impl_->post(std::move(task));
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->exit_code = code;
    impl_->running = false;
  }
  impl_->close();
}

Result<std::shared_ptr<WindowImpl>> HeadlessBackend::create_window(const WindowConfig& config) {
  std::weak_ptr<Impl> weak = impl_;
  return impl_->on_loop<std::shared_ptr<WindowImpl>>(
      [weak, config]() -> Result<std::shared_ptr<WindowImpl>> {
        auto impl = weak.lock();
        if (!impl) return Err{kLoopGone};
        auto core = impl->core.lock();
        if (!core) return Err{"the application is gone"};
        {
          std::lock_guard lock(impl->mutex);
          if (impl->fail_window_builds) return Err{*impl->fail_window_builds};
        }
        if (core->find_window(config.label)) {
          return Err{"a window with the label `" + config.label + "` already exists"};
        }
        auto window = std::make_shared<HeadlessWindow>(impl, config);
        {
          std::lock_guard lock(impl->mutex);
          impl->windows.push_back(window);
        }
        core->window_created(window);
        return std::shared_ptr<WindowImpl>(window);
      });
}

Result<void> HeadlessBackend::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fail_emit) return Err{*impl_->fail_emit};
  impl_->emitted.push_back(EmitRecord{std::string(event), payload});
  return {};
}

Result<void> HeadlessBackend::create_tray(const TrayConfig& config) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fail_tray) return Err{*impl_->fail_tray};
  impl_->trays.push_back(config);
  return {};
}

void HeadlessBackend::show_message_dialog(const MessageDialog& dialog,
                                          std::function<void(bool)> on_close) {
  std::lock_guard lock(impl_->mutex);
  impl_->dialogs.push_back(DialogRecord{dialog, std::move(on_close), false});
}

Result<void> HeadlessBackend::launch(const Launch& what) {
  std::lock_guard lock(impl_->mutex);
  impl_->launches.push_back(what);
  return {};
}

Result<void> HeadlessBackend::check_menu_item(const MenuItem&) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fail_menu_items) return Err{*impl_->fail_menu_items};
  return {};
}

// No plugin component answers commands in-process.
bool HeadlessBackend::handle_plugin_call(CommandCall&) {
  return false;
}

void HeadlessBackend::on_app_released() {
  impl_->close();
}

void HeadlessBackend::on_run_event_delivered(const RunEvent& event) {
  std::lock_guard lock(impl_->mutex);
  impl_->run_events.push_back(run_event_text(event));
}

}  // namespace orvo::platform::headless

namespace orvo::platform {

std::shared_ptr<Backend> make_default_backend() {
  if (auto installed = headless::HeadlessBackend::current_default()) return installed;
  return std::make_shared<headless::HeadlessBackend>();
}

}  // namespace orvo::platform
