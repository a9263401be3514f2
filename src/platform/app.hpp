#pragma once
// The application handle, its builder and run events.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/command.hpp"
#include "platform/context.hpp"
#include "platform/host_block.hpp"
#include "platform/json.hpp"
#include "platform/menu.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"
#include "platform/tray.hpp"
#include "platform/types.hpp"
#include "platform/window.hpp"

namespace orvo::platform {

class AppCore;
class Backend;
class Runtime;

enum class RunEventKind { Ready, ExitRequested, Exit };

class RunEvent {
 public:
  RunEvent(RunEventKind kind, std::optional<int> exit_code) : kind_(kind), exit_code_(exit_code) {}
  RunEventKind kind() const { return kind_; }
  // ExitRequested: the code the exit was asked with; nullopt when the
  // platform asks by itself (its last window was destroyed).
  std::optional<int> exit_code() const { return exit_code_; }
  // ExitRequested only: the loop keeps running.
  void prevent_exit() const { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  RunEventKind kind_;
  std::optional<int> exit_code_;
  mutable bool prevented_ = false;
};

using RunCallback = std::function<void(const App&, const RunEvent&)>;
using WindowEventHandler = std::function<void(const App&, const Window&, const WindowEvent&)>;
using SetupFn = std::function<Result<void>(const App&)>;

// The per-user folders of the application, named by its identifier.
struct Folders {
  std::filesystem::path config;      // $XDG_CONFIG_HOME/<id>
  std::filesystem::path local_data;  // $XDG_DATA_HOME/<id>
  std::filesystem::path cache;       // $XDG_CACHE_HOME/<id>
  std::filesystem::path log;         // <local_data>/logs
  std::filesystem::path resource;    // the executable's folder
};

class PathResolver {
 public:
  PathResolver() = default;
  explicit PathResolver(Result<Folders> folders) : folders_(std::move(folders)) {}
  Result<std::filesystem::path> app_config_dir() const;
  Result<std::filesystem::path> app_local_data_dir() const;
  Result<std::filesystem::path> app_cache_dir() const;
  Result<std::filesystem::path> app_log_dir() const;
  Result<std::filesystem::path> resource_dir() const;

 private:
  Result<Folders> folders_ = Err{"folders are not known"};
};

// Resolves the folders from the XDG variables and the executable's folder.
Result<Folders> resolve_folders(const std::string& identifier);

// Handing something to the desktop for the user: a folder or file to open, an
// item to show selected in its folder, a link to open. Never waited for.
struct Launch {
  enum class Kind { OpenPath, RevealItem, OpenUrl };
  Kind kind = Kind::OpenPath;
  std::string target;
};

// A cheap copyable handle to the running application.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Managed state: one value per type; insert only if absent. The value
  // lives as long as the application.
  template <class T, class... Args>
  bool manage(Args&&... args) const {
    return manage_erased(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(state_erased(typeid(T)));
  }

  // Runs the task on the event loop after the current callback returns.
  // Fails only when the loop is gone.
  Result<void> run_on_main_thread(std::function<void()> task) const;

  std::optional<Window> get_window(std::string_view label) const;
  // Callable from any thread; returns when the window exists or failed.
  Result<Window> build_window(WindowConfig config) const;
  // Starts getting the next window's webview ready, so that the engine's
  // helper processes start while the caller does something else. Any
  // thread; returns once the launches are under way.
  void prewarm_webview() const;
  // Gets the engine ready to refuse every request to these endpoints, so
  // that a later block_hosts of the same endpoints takes effect at once
  // (the engine may need a moment to make a block ready). Any thread.
  void prepare_host_block(std::vector<HostPort> hosts) const;
  // From now on no request to these endpoints leaves any webview, nor any
  // made later, until lift_host_block. Any thread; in force on the main
  // thread before any task posted after this call runs.
  void block_hosts(std::vector<HostPort> hosts) const;
  void lift_host_block() const;
  // Forgets the service workers, the HTTP caches and the cache storage the
  // engine keeps for these hosts (every port of them). The first page load
  // of every window waits until that is done; done gets the outcome on the
  // main thread. Any thread.
  void remove_host_data(std::vector<std::string> hosts,
                        std::function<void(Result<void>)> done) const;
  // Sends the event to every listener of every page.
  Result<void> emit(std::string_view event, const Json& payload) const;
  // Asks the loop to exit with the code (from any thread).
  void exit(int code) const;

  const PathResolver& path() const;
  std::optional<Image> default_window_icon() const;
  // Registers a plugin with the running application.
  Result<void> register_plugin(Plugin plugin) const;
  Runtime& runtime() const;
  const Context& context() const;
  Result<void> launch(const Launch& what) const;

  // Runs the event loop. The setup routine runs once on the main thread when
  // the loop first reports ready, then Ready reaches the callback. With the
  // GTK backend this never returns; the headless backend returns at once and
  // tests pump its loop.
  void run(RunCallback callback) const;

  AppCore& core() const { return *core_; }
  const std::shared_ptr<AppCore>& core_ptr() const { return core_; }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  void* state_erased(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();  // the backend this program was linked with
  explicit Builder(std::shared_ptr<Backend> backend);

  Builder& plugin(Plugin plugin);
  Builder& on_menu_event(MenuEventHandler handler);
  // Registered in this order when the application is built.
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    states_.push_back({typeid(T), std::make_shared<T>(std::forward<Args>(args)...)});
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  // Consulted for every call before the permission check: false refuses it
  // with the permission check's text. Any thread.
  Builder& call_gate(CallGate gate);
  Builder& setup(SetupFn setup);
  Builder& on_window_event(WindowEventHandler handler);

  // Fails with the platform's error text.
  Result<App> build(Context context);

  struct State {
    std::type_index type;
    std::shared_ptr<void> value;
  };

 private:
  std::shared_ptr<Backend> backend_;
  std::vector<Plugin> plugins_;
  std::vector<MenuEventHandler> menu_handlers_;
  std::vector<State> states_;
  CommandHandler command_handler_;
  CallGate call_gate_;
  SetupFn setup_;
  std::vector<WindowEventHandler> window_handlers_;
};

}  // namespace orvo::platform
