/*
 * Reads only the end of a log as trimmed text; an empty result means an unreadable file or a blank
 * tail.
 */
#include "shell/server/log_tail.hpp"

#include "platform/os/fs.hpp"
#include "platform/text.hpp"

namespace orvo::server {
namespace {
constexpr std::size_t kTailBytes = 1024;
}

std::string read_log_tail(const std::filesystem::path& log_path) {
  auto bytes = platform::os::read_file_tail(log_path, kTailBytes);
  if (!bytes) return {};
  // The copy is made while the temporary text behind the trimmed view still exists.
  return std::string(platform::trim_unicode_whitespace(platform::utf8_lossy(bytes.value())));
}

}  // namespace orvo::server
