#include "platform/app_core.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/acl/acl.hpp"
#include "platform/panic.hpp"
#include "platform/url/url.hpp"

namespace orvo::platform {
namespace {

// Pages served by the platform itself ("orvo://localhost/index.html").
constexpr std::string_view kOwnScheme = "orvo";
constexpr std::string_view kPluginPrefix = "plugin:";

acl::OriginKind origin_of(const Caller& caller) {
  if (caller.parsed_url) {
    return caller.parsed_url->scheme() == kOwnScheme ? acl::OriginKind::Local
                                                     : acl::OriginKind::Remote;
  }
  auto parsed = url::parse(caller.url);
  if (parsed && parsed->scheme() == kOwnScheme) return acl::OriginKind::Local;
  return acl::OriginKind::Remote;
}

// Ends the process at once: the loop that would have run the exit is gone.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

AppCore::AppCore(std::shared_ptr<Backend> backend, Context context, Handlers handlers)
    : backend_(std::move(backend)),
      context_(std::move(context)),
      handlers_(std::move(handlers)),
      runtime_(std::make_unique<Runtime>()) {}

AppCore::~AppCore() {
  // A task may be waiting for the loop (a window build, a popup); the loop
  // ends with the application so that the wait ends. Tasks still running may
  // read managed state or windows: they end before those go.
  backend_->on_app_released();
  runtime_.reset();
}

// ---- managed state ----

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  if (!states_.try_emplace(type, std::move(value)).second) return false;
  state_order_.push_back(type);
  return true;
}

void* AppCore::state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  const auto found = states_.find(type);
  return found == states_.end() ? nullptr : found->second.get();
}

std::vector<std::type_index> AppCore::state_order() const {
  std::lock_guard lock(state_mutex_);
  return state_order_;
}

// ---- run events ----

void AppCore::set_run_callback(RunCallback callback) {
  run_callback_ = std::move(callback);
}

void AppCore::deliver(const RunEvent& event) {
  backend_->on_run_event_delivered(event);
  if (run_callback_) run_callback_(app(), event);
}

void AppCore::loop_ready() {
  if (handlers_.setup) {
    auto done = handlers_.setup(app());
    if (!done) {
      // The application cannot start without its setup; the panic routine
      // writes the report (the shell's hook logs it) before the process ends.
      report_panic(PanicInfo{done.error(), std::nullopt});
      // Managed state owns resources (a child process that stops when
      // released), so release it before the process ends without unwinding.
      release_states();
      end_process(101);
    }
  }
  deliver(RunEvent(RunEventKind::Ready, std::nullopt));
}

void AppCore::release_states() {
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::type_index> order;
  {
    std::lock_guard lock(state_mutex_);
    states.swap(states_);
    order.swap(state_order_);
  }
  // Last registered first, as destructors of locals would run.
  for (auto it = order.rbegin(); it != order.rend(); ++it) states.erase(*it);
}

void AppCore::request_exit(std::optional<int> code) {
  if (exiting_.load()) return;
  std::weak_ptr<AppCore> weak = weak_from_this();
  auto posted = backend_->post([weak, code] {
    if (auto core = weak.lock()) core->deliver_exit_request(code);
  });
  if (!posted) end_process(code.value_or(0));
}

void AppCore::deliver_exit_request(std::optional<int> code) {
  if (exiting_.load()) return;
  RunEvent requested(RunEventKind::ExitRequested, code);
  deliver(requested);
  // Only the platform's own request (no code) may be refused; an exit the
  // application asked for with a code always goes through.
  if (requested.exit_prevented() && !code.has_value()) return;
  if (exiting_.exchange(true)) return;
  deliver(RunEvent(RunEventKind::Exit, code));
  backend_->quit(code.value_or(0));
}

// ---- windows ----

void AppCore::window_created(const std::shared_ptr<WindowImpl>& window) {
  std::lock_guard lock(windows_mutex_);
  windows_.insert_or_assign(window->label(), window);
}

bool AppCore::window_close_requested(const std::shared_ptr<WindowImpl>& window) {
  const WindowEvent event(WindowEventKind::CloseRequested);
  const App handle = app();
  const Window target(window);
  for (const auto& handler : handlers_.window) {
    if (handler) handler(handle, target, event);
  }
  return event.close_prevented();
}

void AppCore::window_destroyed(const std::shared_ptr<WindowImpl>& window) {
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex_);
    // A window built again under the same label keeps its place.
    const auto found = windows_.find(window->label());
    if (found != windows_.end() && found->second == window) windows_.erase(found);
    none_left = windows_.empty();
  }
  // The exit request for the last window is queued before the handlers run,
  // so it is answered before anything they start (a window rebuilt on
  // another thread) can reach the loop.
  if (none_left) request_exit(std::nullopt);
  const WindowEvent event(WindowEventKind::Destroyed);
  const App handle = app();
  const Window target(window);
  for (const auto& handler : handlers_.window) {
    if (handler) handler(handle, target, event);
  }
}

std::optional<Window> AppCore::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  const auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return Window(found->second);
}

std::vector<Window> AppCore::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<Window> all;
  all.reserve(windows_.size());
  for (const auto& [label, window] : windows_) all.emplace_back(window);
  return all;
}

// ---- menus ----

void AppCore::menu_event(const MenuEvent& event) {
  std::vector<MenuEventHandler> handlers;
  {
    std::lock_guard lock(menu_mutex_);
    handlers = handlers_.menu;
  }
  const App handle = app();
  for (const auto& handler : handlers) {
    if (handler) handler(handle, event);
  }
}

void AppCore::add_menu_handler(MenuEventHandler handler) {
  std::lock_guard lock(menu_mutex_);
  handlers_.menu.push_back(std::move(handler));
}

// ---- command bridge ----

void AppCore::invoke(CommandCall call) {
  // Deny by default: no table, a caller that is not one of our windows, or a
  // call no grant admits never reaches a handler.
  const auto window = find_window(call.caller.window_label);
  const acl::AllowedCommandTable* table = context_.allowed_commands;
  bool admitted = false;
  const bool gated_in = !handlers_.call_gate || handlers_.call_gate(app(), call.caller);
  if (window && table != nullptr && gated_in) {
    acl::CallSite site;
    site.command = call.name;
    site.window_label = call.caller.window_label;
    site.webview_label = call.caller.webview_label;
    site.origin = origin_of(call.caller);
    site.url = call.caller.url;
    site.parsed_url = call.caller.parsed_url.get();
    admitted = acl::check(*table, site);
  }
  if (!admitted) {
    call.responder.reject(Json(acl::refusal_text(call.name)));
    return;
  }
  if (!call.app) call.app = std::make_shared<const App>(app());
  if (!call.window) call.window = std::make_shared<const Window>(*window);

  const bool handled = call.name.starts_with(kPluginPrefix)
                           ? backend_->handle_plugin_call(call)
                           : (handlers_.command && handlers_.command(call));
  if (!handled) call.responder.reject(Json("Command " + call.name + " not found"));
}

}  // namespace orvo::platform
