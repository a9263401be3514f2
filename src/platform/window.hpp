#pragma once
// Windows with one webview each.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/menu.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"
#include "platform/webview.hpp"

namespace orvo::platform {

class App;
class Window;

// Every parameter a window can be built with. Handlers run on the main thread.
struct WindowConfig {
  std::string label;
  std::string url;  // an external URL; the platform serves nothing itself
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool drag_drop_handler = true;  // false: drops are left to the page
  std::optional<Theme> theme;     // nullopt: follow the system
  std::optional<Rgba> background_color;
  std::optional<Rgba> webview_background_color;
  std::vector<std::string> init_scripts;  // main frame only, at document start, in order

  // true lets the navigation proceed. The engine may not say which frame
  // navigates: the guard sees the navigations of every frame. A data: or
  // blob: navigation reaches it only once its response shows it is no
  // download.
  std::function<bool(const NavigationRequest& request)> on_navigation;
  std::function<NewWindowResponse(const NavigationRequest& request)> on_new_window;
  std::function<void(const Window&, PageLoadEvent)> on_page_load;
  std::function<void(const Window&, const std::string& title)> on_title_changed;
  // true saves the download, without asking, into the user's download
  // folder; without a handler every download is refused.
  std::function<bool(const DownloadRequest& request)> on_download;
  // The start, finish and failure of each download that was let through.
  std::function<void(const DownloadEvent& event)> on_download_event;
  // Answered at once; without a handler every request is denied.
  std::function<PermissionAnswer(const PermissionRequest& request)> on_permission_request;
};

// The backend's window object.
class WindowImpl {
 public:
  virtual ~WindowImpl() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<void> set_theme(std::optional<Theme> theme) = 0;
  virtual Result<void> set_background_color(Rgba color) = 0;
  virtual Result<void> set_webview_background_color(Rgba color) = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> destroy() = 0;
  virtual Result<void> reload() = 0;
  // Loads the URL in the top frame; the navigation guard sees it as any other.
  virtual Result<void> navigate(const std::string& url) = 0;
  // Blocks the caller until the menu is dismissed; runs the menu on the main
  // thread. Called from a thread other than the main thread.
  virtual Result<void> popup_menu(const Menu& menu, std::optional<LogicalPosition> at) = 0;
  // Runs fn on the main thread with the engine webview.
  virtual Result<void> with_platform_webview(std::function<void(PlatformWebview&)> fn) = 0;
};

// A cheap copyable handle to a window.
class Window {
 public:
  explicit Window(std::shared_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}

  const std::string& label() const { return impl_->label(); }
  Result<void> show() const { return impl_->show(); }
  Result<void> hide() const { return impl_->hide(); }
  Result<void> unminimize() const { return impl_->unminimize(); }
  Result<void> set_focus() const { return impl_->set_focus(); }
  Result<void> set_title(const std::string& title) const { return impl_->set_title(title); }
  Result<void> set_theme(std::optional<Theme> theme) const { return impl_->set_theme(theme); }
  Result<void> set_background_color(Rgba c) const { return impl_->set_background_color(c); }
  Result<void> set_webview_background_color(Rgba c) const {
    return impl_->set_webview_background_color(c);
  }
  Result<bool> is_visible() const { return impl_->is_visible(); }
  Result<void> destroy() const { return impl_->destroy(); }
  Result<void> reload() const { return impl_->reload(); }
  Result<void> navigate(const std::string& url) const { return impl_->navigate(url); }
  Result<void> popup_menu(const Menu& menu, std::optional<LogicalPosition> at) const {
    return impl_->popup_menu(menu, at);
  }
  Result<void> with_platform_webview(std::function<void(PlatformWebview&)> fn) const {
    return impl_->with_platform_webview(std::move(fn));
  }

  const std::shared_ptr<WindowImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<WindowImpl> impl_;
};

enum class WindowEventKind { CloseRequested, Destroyed, Other };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for CloseRequested: the window stays open.
  void prevent_close() const { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  mutable bool prevented_ = false;
};

}  // namespace orvo::platform
