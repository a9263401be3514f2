#pragma once
// Recovery from webview process failures: reload, rebuild, rate limit.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/app.hpp"

namespace orvo::core {

// What a failure asks for: 0 reload, 1 rebuild, 2 nothing.
enum class RecoveryMode : std::uint8_t { Reload = 0, Rebuild = 1, NoAction = 2 };

// The logged text of a failure kind, and what it asks for.
std::string process_failure_kind_text(std::int32_t kind);
RecoveryMode recovery_mode_for_kind(std::int32_t kind);
std::string process_failure_reason_text(std::int32_t reason);
// "webview {} (kind {}[, reason {}, exit code 0x........])".
std::string process_failure_message(const platform::ProcessFailure& failure);

void watch_webview_failures(const platform::App& app, platform::PlatformWebview& webview);
void on_webview_process_failed(const platform::App& app, const platform::ProcessFailure& failure);
// Drops the instants 60 s old or older; keeps the order and future instants.
void prune_recent_failures(std::deque<std::chrono::steady_clock::time_point>& history,
                           std::chrono::steady_clock::time_point now);
// Main thread: reload, or destroy for a rebuild; nothing without a main window.
void webview_recovery_task(const platform::App& app, RecoveryMode mode);
// The body of the "rebuild-main-window" thread.
void webview_rebuild_worker(platform::App app);

bool rebuild_pending();
bool was_visible();

}  // namespace orvo::core
