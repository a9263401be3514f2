#pragma once
// Showing, revealing and closing the main window; quitting; second starts.

#include <chrono>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace orvo::core {

inline constexpr const char* kMainWindowLabel = "main";

// An explicit show: always acts, sets main_window_revealed.
void show_main_window(const platform::App& app);
// The automatic first appearance: once per process, never under --autostart.
void reveal_main_window(const platform::App& app, const std::string& reason);
// Starts a "reveal-main-window" thread that reveals after the delay.
void schedule_reveal(const platform::App& app, std::chrono::nanoseconds delay,
                     const std::string& reason);
// Posts the reveal for app_ready to the main thread; reason is the whole
// logged reason, already formatted "ui ready ({})" by the command.
platform::Result<void> post_ui_ready_reveal(const platform::App& app, std::string reason);
// Posts show_main_window to the main thread.
platform::Result<void> post_show_main_window(const platform::App& app);

void on_main_window_event(const platform::App& app, const platform::Window& window,
                          const platform::WindowEvent& event);
// Stops the server (when registered), then asks to exit with code 0.
void stop_server_and_exit(const platform::App& app);
void on_second_instance(const platform::App& app, std::vector<std::string> args, std::string cwd);

bool main_window_revealed();

}  // namespace orvo::core
