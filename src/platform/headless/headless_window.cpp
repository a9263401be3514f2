/*
 * Carries out window operations by updating a WindowRecord under the backend's mutex. Simple
 * operations go through change(), which reports a vanished backend, an injected failure or a
 * destroyed window before it touches the record. Destroying a window, popping up a menu and
 * reaching the webview go to the loop's thread through soon() or on_loop(), where weak pointers
 * are locked again because either object may have gone meanwhile. The core and the webview
 * callback are called only after the mutex is released.
 */
#include <utility>

#include "platform/headless/headless_impl.hpp"

namespace orvo::platform::headless {
namespace {

constexpr const char* kPlatformGone = "the platform is gone";
constexpr const char* kDestroyed = "the window was destroyed";

// The engine webview of a headless window: it keeps the handlers so that
// tests can report a process failure to them.
class HeadlessWebview : public PlatformWebview {
 public:
  HeadlessWebview(std::shared_ptr<HeadlessBackend::Impl> impl, HeadlessWindow& window)
      : impl_(std::move(impl)), window_(window) {}

  Result<void> add_process_failed_handler(
      std::function<void(const ProcessFailure&)> handler) override {
    // Takes the backend's mutex itself, so the callback that is handed this webview has to run
    // with that mutex free.
    std::lock_guard lock(impl_->mutex);
    window_.record.process_failed_handlers.push_back(std::move(handler));
    return {};
  }

 private:
  std::shared_ptr<HeadlessBackend::Impl> impl_;
  // Stays valid because with_platform_webview holds a shared pointer to the window for as long as
  // this object exists.
  HeadlessWindow& window_;
};

}  // namespace

HeadlessWindow::HeadlessWindow(std::weak_ptr<HeadlessBackend::Impl> impl,
                               const WindowConfig& config)
    : impl_(std::move(impl)), label_(config.label) {
  // Keeps the request as it was given, while the fields copied beside it follow later calls.
  record.config = config;
  record.visible = config.visible;
  record.title = config.title;
  record.theme = config.theme;
  record.background_color = config.background_color;
  record.webview_background_color = config.webview_background_color;
}

// Runs apply with the mutex held, so apply must not call back into the window or the backend:
// std::mutex is not recursive. An injected failure is reported ahead of a destroyed window.
Result<void> HeadlessWindow::change(const std::function<void(WindowRecord&)>& apply) {
  auto impl = impl_.lock();
  if (!impl) return Err{kPlatformGone};
  std::lock_guard lock(impl->mutex);
  if (impl->fail_window_ops) return Err{*impl->fail_window_ops};
  if (record.destroyed) return Err{kDestroyed};
  apply(record);
  return {};
}

Result<void> HeadlessWindow::show() {
  return change([](WindowRecord& r) {
    r.visible = true;
    // Counts calls, not changes: showing a visible window still adds one.
    ++r.shows;
  });
}

Result<void> HeadlessWindow::hide() {
  return change([](WindowRecord& r) {
    r.visible = false;
    ++r.hides;
  });
}

Result<void> HeadlessWindow::unminimize() {
  return change([](WindowRecord& r) {
    r.minimized = false;
    ++r.unminimizes;
  });
}

Result<void> HeadlessWindow::set_focus() {
  return change([](WindowRecord& r) { ++r.focuses; });
}

Result<void> HeadlessWindow::set_title(const std::string& title) {
  return change([&](WindowRecord& r) { r.title = title; });
}

Result<void> HeadlessWindow::set_theme(std::optional<Theme> theme) {
  return change([&](WindowRecord& r) { r.theme = theme; });
}

Result<void> HeadlessWindow::set_background_color(Rgba color) {
  return change([&](WindowRecord& r) { r.background_color = color; });
}

Result<void> HeadlessWindow::set_webview_background_color(Rgba color) {
  return change([&](WindowRecord& r) { r.webview_background_color = color; });
}

Result<bool> HeadlessWindow::is_visible() {
  bool visible = false;
  // Reading goes through change() too, so it fails in the same cases as a write. The lambda has
  // run by the time change() returns, which is why it can fill a local.
  if (auto read = change([&](WindowRecord& r) { visible = r.visible; }); !read) {
    return Err{read.error()};
  }
  return visible;
}

Result<void> HeadlessWindow::reload() {
  return change([](WindowRecord& r) { ++r.reloads; });
}

Result<void> HeadlessWindow::navigate(const std::string& url) {
  return change([&url](WindowRecord& r) { r.navigations.push_back(url); });
}

Result<void> HeadlessWindow::destroy() {
  auto impl = impl_.lock();
  if (!impl) return Err{kPlatformGone};
  {
    std::lock_guard lock(impl->mutex);
    if (impl->fail_window_ops) return Err{*impl->fail_window_ops};
    // Destroying twice succeeds, unlike the other operations, which answer kDestroyed.
    if (record.destroyed) return {};
  }
  std::weak_ptr<HeadlessWindow> weak = weak_from_this();
  // Off the loop's thread, success means only that the task was queued; the record is not yet
  // marked destroyed.
  return impl->soon([weak] {
    if (auto self = weak.lock()) self->finish_destroy();
  });
}

void HeadlessWindow::finish_destroy() {
  auto impl = impl_.lock();
  if (!impl) return;
  {
    std::lock_guard lock(impl->mutex);
    // Two destroy() calls can both be queued before either runs; this check lets the core hear of
    // the window once.
    if (record.destroyed) return;
    record.destroyed = true;
    record.visible = false;
  }
  // Called after the lock is released, since a window operation made from inside this call would
  // otherwise deadlock.
  if (auto core = impl->core.lock()) core->window_destroyed(shared_from_this());
}

Result<void> HeadlessWindow::popup_menu(const Menu& menu, std::optional<LogicalPosition> at) {
  auto impl = impl_.lock();
  if (!impl) return Err{kPlatformGone};
  std::weak_ptr<HeadlessBackend::Impl> weak_impl = impl;
  std::weak_ptr<HeadlessWindow> weak = weak_from_this();
  // Off the loop's thread this blocks until the popup has run, or answers kLoopGone if it never
  // does.
  return impl->on_loop<void>([weak_impl, weak, menu, at]() -> Result<void> {
    auto impl = weak_impl.lock();
    auto self = weak.lock();
    if (!impl || !self) return Err{kPlatformGone};
    std::optional<std::string> choice;
    {
      std::lock_guard lock(impl->mutex);
      if (impl->fail_popups) return Err{*impl->fail_popups};
      if (self->record.destroyed) return Err{kDestroyed};
      impl->popups.push_back(PopupRecord{self->label_, menu, at});
      // Each recorded popup uses up one entry, and an empty entry means nothing was chosen. With
      // "open" then an empty entry queued, the first popup sends "open", the second sends nothing,
      // and a third finds the queue empty and also sends nothing.
      if (!impl->popup_choices.empty()) {
        choice = std::move(impl->popup_choices.front());
        impl->popup_choices.pop_front();
      }
    }
    // The choice is made while the menu is up; it reaches the application's
    // menu handlers before the popup returns.
    if (choice) {
      if (auto core = impl->core.lock()) core->menu_event(MenuEvent{*choice});
    }
    return {};
  });
}

Result<void> HeadlessWindow::with_platform_webview(std::function<void(PlatformWebview&)> fn) {
  auto impl = impl_.lock();
  if (!impl) return Err{kPlatformGone};
  {
    std::lock_guard lock(impl->mutex);
    if (impl->fail_webview_access) return Err{*impl->fail_webview_access};
    if (record.destroyed) return Err{kDestroyed};
  }
  std::weak_ptr<HeadlessBackend::Impl> weak_impl = impl;
  std::weak_ptr<HeadlessWindow> weak = weak_from_this();
  return impl->soon([weak_impl, weak, fn = std::move(fn)] {
    auto impl = weak_impl.lock();
    auto self = weak.lock();
    // If the window or backend went away while the task was queued, fn is dropped without a
    // report, as the caller already has its result.
    if (!impl || !self) return;
    // Lives only for this call, so fn must not keep the reference; handlers it adds stay in the
    // window's record.
    HeadlessWebview webview(impl, *self);
    fn(webview);
  });
}

}  // namespace orvo::platform::headless
