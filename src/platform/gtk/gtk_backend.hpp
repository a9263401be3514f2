#pragma once
// The GTK 3 + WebKitGTK 4.1 backend: the event loop on the main thread and
// the owner of everything native (web context, windows, tray, plugins).

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_core.hpp"
#include "platform/backend.hpp"
#include "platform/gtk/gtk_common.hpp"
#include "platform/gtk/gtk_webview_prewarm.hpp"
#include "platform/thread.hpp"

namespace orvo::platform::gtk {

class GtkWindowImpl;
class HostBlock;
class PluginHost;
class Tray;

class GtkBackend : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  // ---- Backend ----
  Result<void> attach(AppCore& core, const std::vector<Plugin>& plugins) override;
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
  bool handle_plugin_call(CommandCall& call) override;
  void prewarm_webview() override;
  void prepare_host_block(std::vector<HostPort> hosts) override;
  void block_hosts(std::vector<HostPort> hosts) override;
  void lift_host_block() override;
  void remove_host_data(std::vector<std::string> hosts,
                        std::function<void(Result<void>)> done) override;

  // ---- for the backend's own parts ----
  AppCore& core() const { return *core_; }
  PluginHost& plugins() const { return *plugins_; }
  // The web context every window shares: one website-data store and the
  // platform's own URI scheme. Main thread; made on first use.
  WebKitWebContext* web_context();
  // The engine's block of endpoints and its site-data removals. Main
  // thread; made on first use.
  HostBlock& host_block();
  // The webview prewarm_webview made, for the next window to adopt. Main
  // thread.
  WebKitWebView* take_prewarmed_webview() { return prewarm_.take(); }
  // Windows that are alive, in the order they were built. Main thread.
  std::vector<std::shared_ptr<GtkWindowImpl>> live_windows() const;
  void forget_window(const GtkWindowImpl* window);
  // The webview that predefined edit items of menus without a window of
  // their own act on: the focused window's, else the first window's.
  WebKitWebView* edit_target() const;
  // Ends with a fresh start of the executable instead of a plain exit.
  void request_restart();
  // The toolkit has one dark-theme preference for the whole process: the
  // window theme sets it, nullopt gives back the system's value.
  void apply_theme(std::optional<Theme> theme);

  // Runs fn on the main thread and waits for its result; at once when the
  // caller is the main thread. Fails when the loop is gone.
  template <class T>
  Result<T> run_sync(std::function<Result<T>()> fn) {
    if (is_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    auto posted = post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (!posted) return Err{posted.error()};
    try {
      return future.get();
    } catch (const std::future_error&) {
      // The task was dropped unrun: the loop ended first.
      return Err{"the event loop is gone"};
    }
  }

 private:
  static gboolean drain_queue(gpointer self);
  void run_queued();
  void run_task(std::function<void()>& task);

  AppCore* core_ = nullptr;
  std::unique_ptr<PluginHost> plugins_;
  std::unique_ptr<Tray> tray_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows_;  // main thread only
  WebviewPrewarm prewarm_;                               // main thread only
  std::shared_ptr<HostBlock> host_block_;                // main thread only

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool wakeup_pending_ = false;
  std::atomic<bool> loop_gone_{false};
  std::atomic<bool> restart_{false};
  bool gtk_ready_ = false;
  std::optional<bool> system_prefers_dark_;  // read before the first change
};

}  // namespace orvo::platform::gtk
