/*
 * Carries calls on an App handle through to the shared AppCore, or to the Backend that the core
 * holds, so copies of a handle act on the same state. Builder gathers plugins, handlers and
 * managed values; build moves the handlers and values into a new core, gives it the resolved
 * folders and attaches the backend last. Expected failures travel as Result values, and a folder
 * error stays inside PathResolver until a path is asked for. run stores its callback in the core
 * before it enters the backend's loop.
 */
#include "platform/app.hpp"

#include <utility>

#include "platform/app_core.hpp"
#include "platform/backend.hpp"
#include "platform/os/system.hpp"
#include "platform/runtime.hpp"

namespace orvo::platform {

// ---- PathResolver ----

namespace {

// The pointer to member selects the field to copy out, so the getters share one error path and all
// report the same stored error.
Result<std::filesystem::path> folder(const Result<Folders>& folders,
                                     std::filesystem::path Folders::*which) {
  if (!folders) return Err{folders.error()};
  return folders.value().*which;
}

}  // namespace

Result<std::filesystem::path> PathResolver::app_config_dir() const {
  return folder(folders_, &Folders::config);
}
Result<std::filesystem::path> PathResolver::app_local_data_dir() const {
  return folder(folders_, &Folders::local_data);
}
Result<std::filesystem::path> PathResolver::app_cache_dir() const {
  return folder(folders_, &Folders::cache);
}
Result<std::filesystem::path> PathResolver::app_log_dir() const {
  return folder(folders_, &Folders::log);
}
Result<std::filesystem::path> PathResolver::resource_dir() const {
  return folder(folders_, &Folders::resource);
}

// All or nothing: the first failing lookup ends it, so a missing cache home also denies the config
// folder. With identifier "a.b" and data home /d, local_data is /d/a.b and log is /d/a.b/logs. An
// absolute identifier would replace the base folder, because that is how path's "/" works.
Result<Folders> resolve_folders(const std::string& identifier) {
  auto config = os::xdg_config_home();
  if (!config) return Err{config.error()};
  auto data = os::xdg_data_home();
  if (!data) return Err{data.error()};
  auto cache = os::xdg_cache_home();
  if (!cache) return Err{cache.error()};
  auto resource = os::executable_dir();
  if (!resource) return Err{resource.error()};
  Folders folders;
  folders.config = config.value() / identifier;
  folders.local_data = data.value() / identifier;
  folders.cache = cache.value() / identifier;
  folders.log = folders.local_data / "logs";
  folders.resource = std::move(resource.value());
  return folders;
}

// ---- App ----

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  // False means the type already has a value: the first one stays, and the new one, already
  // constructed by the template, is released.
  return core_->manage(type, std::move(value));
}

// Null when the type was never registered. The pointer doesn't own the value; the core does.
void* App::state_erased(std::type_index type) const {
  return core_->state(type);
}

Result<void> App::run_on_main_thread(std::function<void()> task) const {
  return core_->backend().post(std::move(task));
}

std::optional<Window> App::get_window(std::string_view label) const {
  return core_->find_window(label);
}

Result<Window> App::build_window(WindowConfig config) const {
  auto made = core_->backend().create_window(config);
  if (!made) return Err{made.error()};
  return Window(std::move(made.value()));
}

void App::prewarm_webview() const {
  core_->backend().prewarm_webview();
}

void App::prepare_host_block(std::vector<HostPort> hosts) const {
  core_->backend().prepare_host_block(std::move(hosts));
}

void App::block_hosts(std::vector<HostPort> hosts) const {
  core_->backend().block_hosts(std::move(hosts));
}

void App::lift_host_block() const {
  core_->backend().lift_host_block();
}

void App::remove_host_data(std::vector<std::string> hosts,
                           std::function<void(Result<void>)> done) const {
  core_->backend().remove_host_data(std::move(hosts), std::move(done));
}

Result<void> App::emit(std::string_view event, const Json& payload) const {
  return core_->backend().emit(event, payload);
}

// The code is always present here, even for 0, so prevent_exit can't stop this exit as it can the
// platform's own request.
void App::exit(int code) const {
  core_->request_exit(code);
}

const PathResolver& App::path() const {
  return core_->path();
}

std::optional<Image> App::default_window_icon() const {
  return core_->context().default_window_icon;
}

Result<void> App::register_plugin(Plugin plugin) const {
  return core_->backend().register_plugin(plugin);
}

Runtime& App::runtime() const {
  return core_->runtime();
}

const Context& App::context() const {
  return core_->context();
}

Result<void> App::launch(const Launch& what) const {
  return core_->backend().launch(what);
}

void App::run(RunCallback callback) const {
  // Must precede the loop: an event delivered while no callback is set is skipped, so Ready would
  // be lost.
  core_->set_run_callback(std::move(callback));
  core_->backend().run();
}

// ---- Builder ----

Builder::Builder() : backend_(make_default_backend()) {}

// A null backend is accepted here and reported by build.
Builder::Builder(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// Appends, so handlers run in the order added; invoke_handler, call_gate and setup replace the
// earlier value instead.
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  menu_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::call_gate(CallGate gate) {
  call_gate_ = std::move(gate);
  return *this;
}

Builder& Builder::setup(SetupFn setup) {
  setup_ = std::move(setup);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_handlers_.push_back(std::move(handler));
  return *this;
}

Result<App> Builder::build(Context context) {
  if (!backend_) return Err{"no platform backend"};
  AppCore::Handlers handlers;
  handlers.menu = std::move(menu_handlers_);
  handlers.window = std::move(window_handlers_);
  handlers.command = std::move(command_handler_);
  handlers.call_gate = std::move(call_gate_);
  handlers.setup = std::move(setup_);
  // Copied first, because context is moved into the core on the next line.
  const std::string identifier = context.identity.identifier;
  auto core = std::make_shared<AppCore>(backend_, std::move(context), std::move(handlers));
  core->set_path(PathResolver(resolve_folders(identifier)));
  // Order matters: when setup fails, the core releases values last registered first, so a later
  // one may rely on an earlier one.
  for (State& state : states_) {
    // One value per type: a second registration of a type is a wiring mistake.
    if (!core->manage(state.type, std::move(state.value))) {
      return Err{std::string("state for type ") + state.type.name() + " is already being managed"};
    }
  }
  // The entries hold only null pointers after the moves.
  states_.clear();
  if (auto attached = backend_->attach(*core, plugins_); !attached) {
    return Err{attached.error()};
  }
  return App(std::move(core));
}

}  // namespace orvo::platform
