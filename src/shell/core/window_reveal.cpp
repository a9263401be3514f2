/*
 * Decides when the main window appears, hides or takes the application down with it. Automatic
 * reveals, from the deadline thread or the ui-ready command, and explicit shows share one flag, so
 * that only the first reveal acts while an explicit show works at any time. Requests from other
 * threads are posted to the main thread through post_with_app, where the window is touched.
 * Closing the window either hides it or stops the server and exits, depending on CloseQuits.
 */
#include "shell/core/window_reveal.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/thread.hpp"
#include "shell/core/log.hpp"
#include "shell/core/recovery.hpp"
#include "shell/core/start.hpp"
#include "shell/server/server_process.hpp"
#include "shell/server/state.hpp"

namespace orvo::core {
namespace {

// main_window_revealed: set by every explicit show and by the first reveal;
// never cleared, so a window that was once on screen is not revealed again.
std::atomic<std::uint8_t> g_main_window_revealed{0};

// A task waiting in the loop's queue holds the application weakly: the queue
// belongs to the application, and a task that never runs must not keep it.
void post_with_app(const platform::App& app, std::function<void(const platform::App&)> task,
                   platform::Result<void>* posted = nullptr) {
  std::weak_ptr<platform::AppCore> weak = app.core_ptr();
  auto result = app.run_on_main_thread([weak, task = std::move(task)] {
    if (auto core = weak.lock()) task(platform::App(std::move(core)));
  });
  // Tells only whether the task was queued. It is written before this function returns, so callers
  // can pass a local variable.
  if (posted != nullptr) *posted = std::move(result);
}

void show_main_window_task(const platform::App& app) {
  show_main_window(app);
}

void reveal_main_window_fallback(platform::App app, std::chrono::nanoseconds delay,
                                 std::string reason) {
  platform::sleep_for(delay);
  // Merely saves a needless post; the flag may still change before the task runs, so
  // reveal_main_window checks it again.
  if (g_main_window_revealed.load() != 0) return;
  post_with_app(app, [reason = std::move(reason)](const platform::App& owner) {
    reveal_main_window(owner, reason);
  });
}

}  // namespace

bool main_window_revealed() {
  return g_main_window_revealed.load() != 0;
}

void show_main_window(const platform::App& app) {
  // Set before the window is looked up: even when there is no window, a pending automatic reveal
  // is cancelled.
  g_main_window_revealed.exchange(1);
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void reveal_main_window(const platform::App& app, const std::string& reason) {
  // Tested before the exchange, so under --autostart the flag stays 0 until an explicit show.
  if (launched_with_autostart()) return;
  // The exchange returns the old value: of two competing reveals one reads 0 and goes on, the
  // other reads 1 and leaves.
  if (g_main_window_revealed.exchange(1) != 0) return;
  log_line(app, "main window revealed by " + reason + " (+" + std::to_string(millis_since_start()) +
                    "ms)");
  show_main_window(app);
}

void schedule_reveal(const platform::App& app, std::chrono::nanoseconds delay,
                     const std::string& reason) {
  (void)platform::spawn_detached({"reveal-main-window", 0}, [app, delay, reason] {
    reveal_main_window_fallback(app, delay, reason);
  });
}

platform::Result<void> post_ui_ready_reveal(const platform::App& app, std::string reason) {
  platform::Result<void> posted;
  post_with_app(
      app,
      [reason = std::move(reason)](const platform::App& owner) {
        reveal_main_window(owner, reason);
      },
      &posted);
  return posted;
}

platform::Result<void> post_show_main_window(const platform::App& app) {
  platform::Result<void> posted;
  post_with_app(app, show_main_window_task, &posted);
  return posted;
}

void on_main_window_event(const platform::App& app, const platform::Window& window,
                          const platform::WindowEvent& event) {
  if (window.label() != kMainWindowLabel) return;
  switch (event.kind()) {
    case platform::WindowEventKind::CloseRequested: {
      bool quits = false;
      if (auto* close_quits = app.try_state<server::CloseQuits>()) {
        auto guard = close_quits->lock();
        // A missing state or a poisoned lock counts as false, so in doubt the window is hidden and
        // the application keeps running.
        quits = !guard.poisoned() && *guard;
      }
      if (quits) {
        stop_server_and_exit(app);
        return;
      }
      event.prevent_close();
      (void)window.hide();
      return;
    }
    // The replacement window is built from a thread of its own; meanwhile on_run_event prevents
    // the exit request that has no code.
    case platform::WindowEventKind::Destroyed:
      if (rebuild_pending()) {
        (void)platform::spawn_detached({"rebuild-main-window", 0},
                                       [app] { webview_rebuild_worker(app); });
      }
      return;
    case platform::WindowEventKind::Other:
      return;
  }
}

void stop_server_and_exit(const platform::App& app) {
  if (auto* server = app.try_state<server::ServerProcess>()) server::kill_server(*server);
  app.exit(0);
}

// The arguments are ignored, so a second start shows the window even if it carries --autostart.
void on_second_instance(const platform::App& app, std::vector<std::string> args, std::string cwd) {
  (void)args;
  (void)cwd;
  (void)post_show_main_window(app);
}

}  // namespace orvo::core
