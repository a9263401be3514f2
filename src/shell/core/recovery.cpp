#include "shell/core/recovery.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/guarded.hpp"
#include "shell/core/log.hpp"
#include "shell/core/main_window.hpp"
#include "shell/core/window_reveal.hpp"

namespace orvo::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRepairsPerWindow = 3;
constexpr auto kRepairWindow = std::chrono::seconds(60);

// rebuild_pending covers the code-less exit request that destroying the
// last window causes; was_visible tells the rebuilt window whether to show.
std::atomic<std::uint8_t> g_rebuild_pending{0};
std::atomic<std::uint8_t> g_was_visible{0};

// WebviewFailureHistory: the instants of accepted repairs.
platform::Guarded<std::deque<Clock::time_point>>& failure_history() {
  static platform::Guarded<std::deque<Clock::time_point>> history;
  return history;
}

// Accepts a repair unless three were accepted within the last minute.
bool accept_repair() {
  auto guard = failure_history().lock();
  if (guard.poisoned()) return false;
  const auto now = Clock::now();
  prune_recent_failures(*guard, now);
  if (guard->size() >= kMaxRepairsPerWindow) return false;
  guard->push_back(now);
  return true;
}

const char* action_text(RecoveryMode mode) {
  switch (mode) {
    case RecoveryMode::Reload:
      return "reloading the page";
    case RecoveryMode::Rebuild:
      return "rebuilding the window";
    case RecoveryMode::NoAction:
      break;
  }
  return "no action";
}

}  // namespace

bool rebuild_pending() {
  return g_rebuild_pending.load() != 0;
}
bool was_visible() {
  return g_was_visible.load() != 0;
}

std::string process_failure_kind_text(std::int32_t kind) {
  switch (kind) {
    case 0:
      return "browser process exited";
    case 1:
      return "render process exited";
    case 2:
      return "render process unresponsive";
    case 3:
      return "frame render process exited";
    case 4:
      return "utility process exited";
    case 5:
      return "sandbox helper process exited";
    case 6:
      return "GPU process exited";
    case 7:
      return "PPAPI plugin process exited";
    case 8:
      return "PPAPI broker process exited";
    case 9:
      return "unknown process exited";
    default:
      return "unrecognised process failure";
  }
}

RecoveryMode recovery_mode_for_kind(std::int32_t kind) {
  switch (kind) {
    case 0:
      return RecoveryMode::Rebuild;
    case 1:
    case 2:
    case 6:
      return RecoveryMode::Reload;
    default:
      return RecoveryMode::NoAction;
  }
}

std::string process_failure_reason_text(std::int32_t reason) {
  switch (reason) {
    case 0:
      return "unexpected";
    case 1:
      return "unresponsive";
    case 2:
      return "terminated";
    case 3:
      return "crashed";
    case 4:
      return "launch failed";
    case 5:
      return "out of memory";
    case 6:
      return "profile deleted";
    default:
      return "unknown";
  }
}

std::string process_failure_message(const platform::ProcessFailure& failure) {
  std::string message = "webview " + process_failure_kind_text(failure.kind) + " (kind " +
                        std::to_string(failure.kind);
  if (failure.details) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(failure.details->exit_code));
    message +=
        ", reason " + process_failure_reason_text(failure.details->reason) + ", exit code " + code;
  }
  message += ")";
  return message;
}

void prune_recent_failures(std::deque<Clock::time_point>& history, Clock::time_point now) {
  std::erase_if(history, [now](Clock::time_point instant) {
    return instant <= now && now - instant >= kRepairWindow;
  });
}

void watch_webview_failures(const platform::App& app, platform::PlatformWebview& webview) {
  // WebKit keeps the handler for the webview's whole life; a weak handle
  // keeps the webview from holding the application that holds the webview.
  std::weak_ptr<platform::AppCore> weak = app.core_ptr();
  auto added = webview.add_process_failed_handler([weak](const platform::ProcessFailure& failure) {
    if (auto core = weak.lock()) on_webview_process_failed(platform::App(std::move(core)), failure);
  });
  if (!added) {
    log_line(app, "webview recovery: could not watch process failures: " + added.error());
  }
}

void on_webview_process_failed(const platform::App& app, const platform::ProcessFailure& failure) {
  const RecoveryMode mode = recovery_mode_for_kind(failure.kind);
  const bool refused = mode != RecoveryMode::NoAction && !accept_repair();
  const std::string action =
      refused ? "not recovering: too many failures in the last minute" : action_text(mode);
  log_line(app, process_failure_message(failure) + "; " + action);
  if (refused) return;

  // The reload or destroy runs after the engine's callback has returned.
  std::weak_ptr<platform::AppCore> weak = app.core_ptr();
  (void)app.run_on_main_thread([weak, mode] {
    if (auto core = weak.lock()) webview_recovery_task(platform::App(std::move(core)), mode);
  });
}

void webview_recovery_task(const platform::App& app, RecoveryMode mode) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  switch (mode) {
    case RecoveryMode::Reload:
      if (auto reloaded = window->reload(); !reloaded) {
        log_line(app, "webview recovery: reload failed: " + reloaded.error());
      }
      return;
    case RecoveryMode::Rebuild: {
      auto visible = window->is_visible();
      g_was_visible.exchange(visible.ok() && visible.value() ? 1 : 0);
      g_rebuild_pending.exchange(1);
      if (auto destroyed = window->destroy(); !destroyed) {
        g_rebuild_pending.exchange(0);
        log_line(app, "webview recovery: destroy failed: " + destroyed.error());
      }
      return;
    }
    case RecoveryMode::NoAction:
      return;
  }
}

void webview_rebuild_worker(platform::App app) {
  std::optional<platform::url::Url> url = main_window_url();
  if (!url) {
    log_line(app, "webview recovery: rebuild skipped, no window URL");
  } else if (auto window = build_main_window(app, std::move(*url)); !window) {
    log_line(app, "webview recovery: rebuild failed: " + window.error());
  } else {
    log_line(app, "webview recovery: main window rebuilt");
    if (was_visible()) (void)post_show_main_window(app);
  }
  g_rebuild_pending.exchange(0);
}

}  // namespace orvo::core
