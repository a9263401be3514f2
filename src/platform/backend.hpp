#pragma once
// What a backend (GTK, headless) implements. Shell code never includes this.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/dialog.hpp"

namespace orvo::platform {

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by Builder::build, before anything else.
  virtual Result<void> attach(AppCore& core, const std::vector<Plugin>& plugins) = 0;
  virtual Result<void> register_plugin(const Plugin& plugin) = 0;

  // Runs the loop: first AppCore::loop_ready(), then events until quit().
  virtual void run() = 0;
  // Queues a task for the loop; fails when the loop is gone. Any thread.
  virtual Result<void> post(std::function<void()> task) = 0;
  // Ends the loop and the process with the code (called on the main thread
  // after the Exit event was delivered).
  virtual void quit(int code) = 0;

  // Any thread; the backend does the native work on the main thread and
  // registers the window there with AppCore::window_created before the window
  // can report anything, so that calls from its page find it.
  virtual Result<std::shared_ptr<WindowImpl>> create_window(const WindowConfig& config) = 0;
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
  // The tray's menu choices go to AppCore::menu_event (which reaches the
  // tray's handler too, once build_tray registered it); never straight to
  // config.on_menu_event.
  virtual Result<void> create_tray(const TrayConfig& config) = 0;
  virtual void show_message_dialog(const MessageDialog& dialog,
                                   std::function<void(bool)> on_close) = 0;
  virtual Result<void> launch(const Launch& what) = 0;
  // A menu item about to be made; a backend may refuse it.
  virtual Result<void> check_menu_item(const MenuItem&) { return {}; }
  // Calls "plugin:NAME|cmd" that the permission check admitted; false when
  // no component handles the name.
  virtual bool handle_plugin_call(CommandCall& call) = 0;
  // Gets the web engine ready for the next window ahead of time (its
  // processes start on their own while the caller goes on); the window
  // built next takes it over. Any thread; a backend may do nothing.
  virtual void prewarm_webview() {}
  // App::prepare_host_block, block_hosts, lift_host_block and
  // remove_host_data, as described there. Any thread.
  virtual void prepare_host_block(std::vector<HostPort> hosts) = 0;
  virtual void block_hosts(std::vector<HostPort> hosts) = 0;
  virtual void lift_host_block() = 0;
  virtual void remove_host_data(std::vector<std::string> hosts,
                                std::function<void(Result<void>)> done) = 0;
  // Told of every run event just before the run callback sees it (main
  // thread); the headless backend records them.
  virtual void on_run_event_delivered(const RunEvent&) {}
  // The application is being released (before its runtime's threads are
  // joined): work that waits for the loop on its behalf must stop waiting.
  virtual void on_app_released() {}
};

// Defined by the backend library the program links with.
std::shared_ptr<Backend> make_default_backend();

}  // namespace orvo::platform
