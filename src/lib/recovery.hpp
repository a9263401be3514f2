/*
 * Declares the failure watch that build_main_window attaches to the webview it has just built,
 * along with the failure handler, the pruning of the failure history and the rebuild worker.
 */
#pragma once
// Recovery from webview process failures: reload, rebuild, rate limit.

#include <chrono>
#include <deque>
#include <string>

#include "platform/app.hpp"

namespace orvo::lib {

void watch_webview_failures(const platform::App& app, platform::PlatformWebview& webview);
void on_webview_process_failed(const platform::App& app, const platform::ProcessFailure& failure);
void prune_recent_failures(std::deque<std::chrono::steady_clock::time_point>& history,
                           std::chrono::steady_clock::time_point now);
void webview_rebuild_worker(platform::App app);

bool rebuild_pending();

}  // namespace orvo::lib
