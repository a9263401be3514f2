#pragma once
// A GtkWindow holding one WebKitWebView, built from a WindowConfig.
//
// Lifetime: the toolkit owns the widgets; this object lives as long as
// someone holds it (AppCore's window table, handles, the backend's list).
// After the toolkit destroyed the window every operation answers
// "window was destroyed".

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/components/window_state/window_state.hpp"
#include "platform/gtk/gtk_common.hpp"
#include "platform/window.hpp"

namespace orvo::platform::gtk {

class GtkBackend;

// Size and placement of a window, as the window-state file keeps it.
using components::window_state::WindowGeometry;

class GtkWindowImpl : public WindowImpl, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  // Main thread. Registers the window with AppCore before its page loads.
  static Result<std::shared_ptr<GtkWindowImpl>> create(GtkBackend& backend,
                                                       const WindowConfig& config);
  ~GtkWindowImpl() override;

  // ---- WindowImpl (any thread) ----
  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> set_title(const std::string& title) override;
  Result<void> set_theme(std::optional<Theme> theme) override;
  Result<void> set_background_color(Rgba color) override;
  Result<void> set_webview_background_color(Rgba color) override;
  Result<bool> is_visible() override;
  Result<void> destroy() override;
  Result<void> reload() override;
  Result<void> navigate(const std::string& url) override;
  Result<void> popup_menu(const Menu& menu, std::optional<LogicalPosition> at) override;
  Result<void> with_platform_webview(std::function<void(PlatformWebview&)> fn) override;

  // ---- for the backend's parts (main thread) ----
  GtkBackend& backend() const { return backend_; }
  const WindowConfig& config() const { return config_; }
  bool destroyed() const { return window_ == nullptr; }
  GtkWindow* gtk_window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* webview() const { return webview_; }
  bool has_focus() const;
  bool resizable() const { return resizable_; }
  bool decorated() const { return decorated_; }
  bool maximized() const { return maximized_; }
  bool minimized() const { return minimized_; }
  std::optional<Theme> theme() const { return theme_; }
  // The latest size and place while neither maximised nor minimised, and
  // whether it is maximised now.
  WindowGeometry geometry() const;
  void restore_geometry(const WindowGeometry& geometry, std::uint32_t flags);
  // A close as if the user had clicked the window's close button.
  void request_close();
  void toggle_maximize();

  // Page-side event listeners, by event name (the page's own handler ids).
  std::map<std::string, std::set<std::uint64_t>, std::less<>>& listeners() { return listeners_; }

  // A frame's relay saw the user act (a trusted click or key press): in the
  // top frame it allows a hand-off for a moment; in a sub-frame it takes
  // back what the top frame's allowed.
  void note_user_activation(bool top_frame);

  // The engine's process-failure report, to every subscriber.
  void add_process_failed_handler(std::function<void(const ProcessFailure&)> handler);

 private:
  GtkWindowImpl(GtkBackend& backend, const WindowConfig& config);
  Result<void> build();
  template <class T>
  Result<T> on_main(std::function<Result<T>()> fn);
  void apply_window_background();
  void add_resize_edges(GtkWidget* overlay);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  // What the guard is told of a navigation; an action that was used for a
  // refused one does not count again.
  NavigationRequest navigation_request(WebKitNavigationAction* action, bool new_window) const;
  void spend_user_activation(const NavigationRequest& request);

  GtkBackend& backend_;
  WindowConfig config_;  // the handlers and the scripts
  std::string label_;
  GtkWidget* window_ = nullptr;  // owned by the toolkit; nullptr once destroyed
  WebKitWebView* webview_ = nullptr;
  GtkCssProvider* background_css_ = nullptr;
  std::optional<Rgba> background_;
  std::optional<Theme> theme_;
  bool resizable_ = true;
  bool decorated_ = true;
  bool maximized_ = false;
  bool minimized_ = false;
  bool ever_mapped_ = false;
  WindowGeometry normal_;  // the latest geometry while in the normal state
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
  std::vector<std::function<void(const ProcessFailure&)>> process_failed_;
  std::optional<std::chrono::steady_clock::time_point> user_activation_;
};

}  // namespace orvo::platform::gtk
