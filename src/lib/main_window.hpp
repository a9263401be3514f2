#pragma once
// The main window: its parameters, page scripts and webview handlers.

#include <chrono>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/url/url.hpp"

namespace orvo::lib {

struct MainWindowOptions {
  // How long after every finished page load the fallback reveal waits.
  std::chrono::nanoseconds page_load_reveal_delay = std::chrono::milliseconds(1500);
};

platform::Result<platform::Window> build_main_window(const platform::App& app,
                                                     platform::url::Url url);
platform::Result<platform::Window> build_main_window(const platform::App& app,
                                                     platform::url::Url url,
                                                     const MainWindowOptions& options);
// The URL the main window was last built with (for rebuilds); nullopt when
// none was stored or its lock is poisoned.
std::optional<platform::url::Url> main_window_url();

// The navigation guard's rule: same scheme, host and effective port as the
// server URL, or about:blank / about:srcdoc.
bool navigation_allowed(const platform::url::Url& server, const std::string& target);

std::string theme_seed_script(platform::Theme theme);
extern const char* const kDesktopMarkerScript;

}  // namespace orvo::lib
