#pragma once
// server-ended.json in the configuration folder: the server process ended
// while the shell still relied on it. Whatever answered on its port after
// that may have left service workers or cached responses in the webview's
// profile; the next start removes them before its first page load.

#include <cstdint>
#include <filesystem>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace orvo::native_prefs {

platform::Result<std::filesystem::path> server_end_marker_path(const platform::App& app);

// Written through a temporary file and a rename, so it is either there whole
// or not at all; holds the port the server had.
platform::Result<void> write_server_end_marker(const platform::App& app, std::uint16_t port);
bool server_end_marker_present(const platform::App& app);
// Gone already counts as removed.
platform::Result<void> remove_server_end_marker(const platform::App& app);

}  // namespace orvo::native_prefs
