#pragma once
// The end of server.log, for the start-up failure message.

#include <filesystem>
#include <string>

namespace orvo::server {

// The last 1024 bytes of the file as UTF-8 (invalid sequences, such as a
// character cut at the start, become U+FFFD), trimmed; "" when the file
// cannot be opened or positioned.
std::string read_log_tail(const std::filesystem::path& log_path);

}  // namespace orvo::server
