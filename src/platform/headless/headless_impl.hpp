#pragma once
// What the headless backend and its windows share: the loop's queue, the
// records tests read, and the failures they injected.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_core.hpp"
#include "platform/headless/headless.hpp"

namespace orvo::platform::headless {

class HeadlessWindow;

inline constexpr const char* kLoopGone = "the event loop is gone";

struct HeadlessBackend::Impl {
  mutable std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;
  bool closed = false;   // quit() or close_loop(): nothing runs any more
  bool running = false;  // run() was called and quit() not yet
  std::optional<int> exit_code;
  std::thread::id loop_thread = std::this_thread::get_id();

  std::weak_ptr<AppCore> core;
  std::optional<Folders> folders;

  std::optional<std::string> fail_window_builds, fail_menu_items, fail_popups, fail_tray, fail_emit,
      fail_webview_access, fail_window_ops;
  std::deque<std::optional<std::string>> popup_choices;

  std::vector<Plugin> plugins;
  std::vector<std::shared_ptr<HeadlessWindow>> windows;  // every window ever built
  std::vector<EmitRecord> emitted;
  std::vector<Launch> launches;
  std::vector<DialogRecord> dialogs;
  std::vector<PopupRecord> popups;
  std::vector<TrayConfig> trays;
  std::size_t webview_prewarms = 0;
  std::vector<std::string> host_block_events;
  std::vector<std::vector<std::string>> host_data_removals;
  std::optional<std::string> fail_host_data_removal;
  std::vector<std::string> run_events;

  bool on_loop_thread() const {
    std::lock_guard lock(mutex);
    return std::this_thread::get_id() == loop_thread;
  }

  Result<void> post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (closed) return Err{kLoopGone};
      queue.push_back(std::move(task));
    }
    posted.notify_all();
    return {};
  }

  // Ends the loop for good; the queued tasks are released on the caller's
  // thread, outside the lock (releasing one may answer a call).
  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex);
      closed = true;
      dropped.swap(queue);
    }
    posted.notify_all();
    dropped.clear();
  }

  // Runs work on the loop: at once on the loop's thread, else posted and
  // waited for. A task that never runs (the loop went away) answers kLoopGone.
  template <class T>
  Result<T> on_loop(std::function<Result<T>()> work) {
    if (on_loop_thread()) return work();
    struct Wait {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<Result<T>> result;
      void set(Result<T> value) {
        {
          std::lock_guard lock(mutex);
          if (result) return;
          result.emplace(std::move(value));
        }
        done.notify_all();
      }
    };
    struct Job {
      std::shared_ptr<Wait> wait;
      std::function<Result<T>()> work;
      Job(std::shared_ptr<Wait> w, std::function<Result<T>()> f)
          : wait(std::move(w)), work(std::move(f)) {}
      Job(const Job&) = delete;
      Job& operator=(const Job&) = delete;
      ~Job() { wait->set(Err{kLoopGone}); }
    };
    auto wait = std::make_shared<Wait>();
    auto job = std::make_shared<Job>(wait, std::move(work));
    if (auto posted_ok = post([job] { job->wait->set(job->work()); }); !posted_ok) {
      return Err{posted_ok.error()};
    }
    job.reset();
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->result.has_value(); });
    return std::move(*wait->result);
  }

  // Runs the task now on the loop's thread, else posts it without waiting.
  Result<void> soon(std::function<void()> task) {
    if (on_loop_thread()) {
      task();
      return {};
    }
    return post(std::move(task));
  }

  std::shared_ptr<HeadlessWindow> live_window(const std::string& label) const;
};

// A window of the headless backend: it only records what was asked of it.
class HeadlessWindow : public WindowImpl, public std::enable_shared_from_this<HeadlessWindow> {
 public:
  HeadlessWindow(std::weak_ptr<HeadlessBackend::Impl> impl, const WindowConfig& config);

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

  // Marks the window destroyed and tells the application (loop thread).
  void finish_destroy();

  // Guarded by the backend's mutex.
  WindowRecord record;

 private:
  // Applies change to the record unless window operations fail or the window is gone.
  Result<void> change(const std::function<void(WindowRecord&)>& apply);

  std::weak_ptr<HeadlessBackend::Impl> impl_;
  const std::string label_;
};

}  // namespace orvo::platform::headless
