#pragma once
// Random bytes, clocks, environment, process identity, folders.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace orvo::platform::os {

// Fills the buffer from the system's random source; panics never.
Result<void> random_bytes(std::uint8_t* data, std::size_t size);

// Milliseconds since 1970-01-01T00:00:00Z from the system's wall clock; a
// reading before 1970 gives 0.
std::uint64_t utc_now_millis();

using MonotonicClock = std::chrono::steady_clock;

// The variable's value when set and valid UTF-8; nullopt otherwise.
std::optional<std::string> env_utf8(const char* name);
// The same, and the variable leaves this process's environment whatever its
// value, so that no child started from now on inherits it; replace_image
// gives it back, as it was set, to the new image of this process only. The
// environment is not safe to change while other threads run: call it
// before they start.
std::optional<std::string> take_env_utf8(const char* name);

std::uint32_t current_pid();

// The process's arguments, the program path first.
std::vector<std::string> process_arguments();

// Replaces this process's image with the program, keeping the pid: the new
// image gets args (the program's name first), this process's environment and
// every variable take_env_utf8 took out of it. Returns only when the exec
// failed, with the os error text.
Result<void> replace_image(const std::filesystem::path& program, std::vector<std::string> args);

// The running executable, as the system names it.
Result<std::filesystem::path> executable_path();
// Its folder.
Result<std::filesystem::path> executable_dir();

// XDG base folders: the variable when it holds an absolute path, else the
// default below $HOME. Err when neither can be found. On Windows they are the
// user's known folders: settings in the roaming application data folder,
// data and caches both in the local one, and no runtime folder (nullopt).
Result<std::filesystem::path> xdg_config_home();  // ~/.config; Windows: RoamingAppData
Result<std::filesystem::path> xdg_data_home();    // ~/.local/share; Windows: LocalAppData
Result<std::filesystem::path> xdg_cache_home();   // ~/.cache; Windows: LocalAppData
std::optional<std::filesystem::path> xdg_runtime_dir();

}  // namespace orvo::platform::os
