#pragma once
// The headless backend: the whole platform in-process, for tests. Its event
// loop is a queue that the test pumps; tests inject events and read back what
// the shell asked of the platform.
//
// Threads: the thread that made the backend plays the main thread until a
// thread calls run(), pump() or pump_until(); from then on that thread does.
// Work that must happen on the main thread and is asked for from another
// thread is posted and waited for, exactly as on a real desktop: creating a
// window, showing a popup menu and destroying a window from a worker complete
// only when the test pumps the loop. When the loop goes away (quit(),
// close_loop(), the application or the backend released) such waits end with
// an error instead.
// quit() drops the tasks still queued, and post() fails from then on.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/dialog.hpp"

namespace orvo::platform::headless {

struct WindowRecord {
  WindowConfig config;  // as built (handlers included)
  bool visible = false;
  bool destroyed = false;
  bool minimized = false;
  int shows = 0, hides = 0, unminimizes = 0, focuses = 0, reloads = 0;
  std::vector<std::string> navigations;  // what navigate() was asked to load
  std::string title;
  std::optional<Theme> theme;
  std::optional<Rgba> background_color;
  std::optional<Rgba> webview_background_color;
  std::vector<std::function<void(const ProcessFailure&)>> process_failed_handlers;
};

struct PopupRecord {
  std::string window_label;
  Menu menu;
  std::optional<LogicalPosition> at;
};

struct DialogRecord {
  MessageDialog dialog;
  std::function<void(bool)> on_close;
  bool closed = false;
};

struct EmitRecord {
  std::string event;
  Json payload;
};

struct CallAnswer {
  bool ok = false;
  Json value;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // The backend that the next Builder() (without arguments) uses.
  static std::shared_ptr<HeadlessBackend> install_default();
  static std::shared_ptr<HeadlessBackend> current_default();

  // ---- the loop ----
  // Runs queued tasks (also those they queue) until the queue is empty;
  // returns how many ran.
  std::size_t pump();
  // Pumps until pred() holds, waiting for tasks posted from other threads;
  // false on time-out.
  bool pump_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Tasks waiting in the queue (work posted from other threads shows here).
  std::size_t queued() const;
  bool loop_running() const;             // after run(), until quit()
  std::optional<int> exit_code() const;  // set by quit()
  // Makes post() fail from now on, as if the loop were gone.
  void close_loop();

  // ---- injected events (they run on the test's thread, which plays the
  // main thread; call pump() afterwards for posted work) ----
  void close_window(const std::string& label);  // a close request by the user
  void destroy_window(const std::string& label);
  void menu_event(const std::string& id);
  void page_load(const std::string& label, PageLoadEvent event);
  void title_changed(const std::string& label, const std::string& title);
  // The guard's answer for a navigation the page asks for.
  bool navigate(const std::string& label, const std::string& url, bool user_action = false);
  NewWindowResponse new_window(const std::string& label, const std::string& url,
                               bool user_action = false);
  // The download handler's answer for a download the page starts (no
  // handler refuses), and a report of what became of one.
  bool download(const std::string& label, const DownloadRequest& request);
  void download_event(const std::string& label, const DownloadEvent& event);
  void process_failed(const std::string& label, const ProcessFailure& failure);
  // The window's answer to a page's permission request (Deny without a
  // handler or a window).
  PermissionAnswer permission_request(const std::string& label, const PermissionRequest& request);
  void tray_event(const TrayIconEvent& event);
  // A command call from the page of the window, through the bridge with its
  // permission check; the answer arrives through the returned slot (written
  // on the loop), which the test can wait on with pump_until.
  std::shared_ptr<std::optional<CallAnswer>> invoke(const std::string& window_label,
                                                    const std::string& name, Payload payload,
                                                    const std::string& url);
  // Runs the dialog's close callback on the calling thread (once).
  void close_dialog(std::size_t index, bool ok = true);
  // The choice the next popup makes while it is shown: a menu item id that is
  // delivered as a menu event, or nullopt to dismiss it. Choices queue up, one
  // per popup; a popup without a scripted choice is dismissed.
  void script_popup_choice(std::optional<std::string> id);
  // A second start of the program: calls the single-instance plugin's callback.
  void set_second_instance(std::vector<std::string> args, std::string cwd);

  // ---- failure injection ----
  void fail_window_builds(std::optional<std::string> error);
  void fail_menu_items(std::optional<std::string> error);
  void fail_popups(std::optional<std::string> error);
  void fail_tray(std::optional<std::string> error);
  void fail_emit(std::optional<std::string> error);
  void fail_webview_access(std::optional<std::string> error);
  void fail_window_ops(std::optional<std::string> error);  // show, hide, destroy, reload, ...
  void set_folders(Folders folders);                       // used by the next build
  // The outcome the next site-data removals report (nullopt: success).
  void fail_host_data_removal(std::optional<std::string> error);

  // ---- what was asked of the platform ----
  std::vector<std::string> plugin_names() const;
  std::vector<Plugin> plugins() const;
  std::optional<WindowRecord> window(const std::string& label) const;  // latest with the label
  std::vector<WindowRecord> windows() const;  // every window ever built, in order
  std::vector<EmitRecord> emitted() const;
  std::vector<Launch> launches() const;
  std::vector<DialogRecord> dialogs() const;
  std::vector<PopupRecord> popups() const;
  std::vector<TrayConfig> trays() const;
  // How often a webview was asked to be made ahead of its window.
  std::size_t webview_prewarms() const;
  // What was asked of the engine's host block, in order: "prepare <hosts>",
  // "block <hosts>" (each "host:port", joined by ","), "lift".
  std::vector<std::string> host_block_events() const;
  // The hosts of each site-data removal, in order. A removal reports its
  // outcome through a task on the loop.
  std::vector<std::vector<std::string>> host_data_removals() const;
  // "ready", "exit-requested(0)", "exit-requested()", "exit", in delivery order.
  std::vector<std::string> run_events() const;

  // ---- Backend ----
  Result<void> attach(AppCore& core, const std::vector<Plugin>& plugins) override;
  void prewarm_webview() override;
  void prepare_host_block(std::vector<HostPort> hosts) override;
  void block_hosts(std::vector<HostPort> hosts) override;
  void lift_host_block() override;
  void remove_host_data(std::vector<std::string> hosts,
                        std::function<void(Result<void>)> done) override;
  Result<void> register_plugin(const Plugin& plugin) override;
  void run() override;
  Result<void> post(std::function<void()> task) override;
  void quit(int code) override;
  Result<std::shared_ptr<WindowImpl>> create_window(const WindowConfig& config) override;
  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<void> create_tray(const TrayConfig& config) override;
  void show_message_dialog(const MessageDialog& dialog,
                           std::function<void(bool)> on_close) override;
  Result<void> launch(const Launch& what) override;
  Result<void> check_menu_item(const MenuItem& item) override;
  bool handle_plugin_call(CommandCall& call) override;

  void on_run_event_delivered(const RunEvent& event) override;
  // Closes the loop (as close_loop()) so that no worker waits for it forever.
  void on_app_released() override;

  struct Impl;

 private:
  // Shared with the windows, which may outlive the backend.
  std::shared_ptr<Impl> impl_;
};

// A temporary folder tree (removed when released) and Folders inside it.
class TempFolders {
 public:
  TempFolders();
  ~TempFolders();
  TempFolders(const TempFolders&) = delete;
  TempFolders& operator=(const TempFolders&) = delete;
  const std::filesystem::path& root() const { return root_; }
  Folders folders() const;

 private:
  std::filesystem::path root_;
};

}  // namespace orvo::platform::headless
