#pragma once
// The main window: its parameters, page scripts and webview handlers.

#include <chrono>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/url/url.hpp"

namespace orvo::core {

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

// Whether the server process has exited (or was found gone before). False
// when there is no server process, e.g. once the shell itself stopped it.
bool server_has_exited(const platform::App& app);
// Once the server process is gone: the engine refuses every request for the
// server's endpoints (block_server_origin), the main window shows the
// shell's own page saying so, with the log folder, no page of the server's
// origin loads or calls any more, and the end is recorded for the next
// start. Only the first call does anything. Any thread.
void show_server_stopped(const platform::App& app);
// The URL of that page: orvo://localhost/server-stopped.html?logs=<folder>.
std::string server_stopped_page_url(const platform::App& app);
// The call gate: a page of the server's origin may call only while the
// server process runs (a page loaded after it ended came from someone else).
bool call_admitted(const platform::App& app, const platform::Caller& caller);

std::string theme_seed_script(platform::Theme theme);
extern const char* const kDesktopMarkerScript;

}  // namespace orvo::core
