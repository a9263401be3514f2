#pragma once
// The setup routine and the run-event handler.

#include <chrono>
#include <string>

#include "platform/app.hpp"
#include "shell/core/main_window.hpp"
#include "shell/server/launch.hpp"

namespace orvo::core {

// A start-up failure, recorded by setup_app for on_run_event; absent when the
// start succeeded.
struct StartupError {
  std::string text;
};

struct SetupOptions {
  // How long after the window's build the deadline reveal waits.
  std::chrono::nanoseconds reveal_deadline = std::chrono::seconds(6);
  server::LaunchOptions launch;  // the server's start-up wait
  MainWindowOptions window;      // the page-load fallback delay
};

platform::Result<void> setup_app(const platform::App& app, const std::string& token,
                                 const std::string& instance_id, const SetupOptions& options = {});
// After a version change: removes the Cache folder of every webview profile.
void purge_webview_http_caches(const platform::App& app);

void on_run_event(const platform::App& app, const platform::RunEvent& event);
// The start-up failure dialog's close callback: exits with code 1.
void on_startup_dialog_closed(const platform::App& app, bool answer);

}  // namespace orvo::core
