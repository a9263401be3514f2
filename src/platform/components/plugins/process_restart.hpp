#pragma once
// The `process` plugin's restart: the running executable replaced by a fresh
// start of itself.

#include <filesystem>

#include "platform/result.hpp"

namespace orvo::platform::components::plugins {

// The path of the running executable.
Result<std::filesystem::path> running_executable();

// Replaces the process with a fresh start of `executable` (same arguments;
// the environment gets back what the start took out of it); returns only
// when that failed, after saying so on stderr. The server and
// the webview's processes are ended and reaped first.
void restart_executable(const std::filesystem::path& executable);

}  // namespace orvo::platform::components::plugins
