#pragma once
// The state behind every App handle, and what backends call into.
// Shell code never includes this.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/runtime.hpp"

namespace orvo::platform {

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  struct Handlers {
    std::vector<MenuEventHandler> menu;  // builder's, then the tray's
    std::vector<WindowEventHandler> window;
    CommandHandler command;
    CallGate call_gate;
    SetupFn setup;
  };

  AppCore(std::shared_ptr<Backend> backend, Context context, Handlers handlers);
  ~AppCore();

  App app() { return App(shared_from_this()); }
  Backend& backend() { return *backend_; }
  const Context& context() const { return context_; }
  const PathResolver& path() const { return path_; }
  void set_path(PathResolver path) { path_ = std::move(path); }
  Runtime& runtime() { return *runtime_; }

  // Managed state.
  bool manage(std::type_index type, std::shared_ptr<void> value);
  void* state(std::type_index type) const;
  std::vector<std::type_index> state_order() const;

  // ---- called by backends, on the main thread unless noted ----

  // First loop iteration: runs the setup routine, then delivers Ready. A
  // setup error ends the process through the panic routine.
  void loop_ready();
  // Window bookkeeping: get_window finds registered windows.
  void window_created(const std::shared_ptr<WindowImpl>& window);
  // Delivers CloseRequested to the handlers; true when one prevented it.
  bool window_close_requested(const std::shared_ptr<WindowImpl>& window);
  // Delivers Destroyed, forgets the window; the last window gone asks to
  // exit without a code.
  void window_destroyed(const std::shared_ptr<WindowImpl>& window);
  std::optional<Window> find_window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Every menu event, to every application-wide handler in order.
  void menu_event(const MenuEvent& event);
  void add_menu_handler(MenuEventHandler handler);
  // A call from a page: permission check, then the plugin or the shell's
  // handler, or the bridge's own failure answer. Any thread.
  void invoke(CommandCall call);
  // ExitRequested, then (unless prevented when the code is absent) Exit,
  // then Backend::quit. Any thread: it is posted to the loop; when posting
  // fails the process ends at once with the code.
  void request_exit(std::optional<int> code);

  // Set by App::run on the main thread before the loop starts.
  void set_run_callback(RunCallback callback);

  // Numbers the platform's own menu item ids ("submenu-<n>", "predefined-<n>"),
  // from 1, per application. Any thread.
  std::uint64_t next_menu_item_number() { return ++menu_items_; }

 private:
  void deliver_exit_request(std::optional<int> code);
  // Destroys the managed state, last registered first.
  void release_states();
  // Tells the backend, then the run callback (when one was set).
  void deliver(const RunEvent& event);

  std::shared_ptr<Backend> backend_;
  Context context_;
  Handlers handlers_;
  PathResolver path_;
  std::unique_ptr<Runtime> runtime_;
  RunCallback run_callback_;

  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> state_order_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows_;

  std::mutex menu_mutex_;
  std::atomic<bool> exiting_{false};  // Exit was delivered
  std::atomic<std::uint64_t> menu_items_{0};
};

}  // namespace orvo::platform
