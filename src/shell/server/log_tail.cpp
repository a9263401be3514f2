#include "shell/server/log_tail.hpp"

#include <fstream>

#include "platform/text.hpp"

namespace orvo::server {
namespace {
constexpr std::streamoff kTailBytes = 1024;
}

std::string read_log_tail(const std::filesystem::path& log_path) {
  std::ifstream file(log_path, std::ios::binary);
  if (!file) return {};
  std::streamoff length = 0;
  if (file.seekg(0, std::ios::end)) {
    const std::streamoff end = file.tellg();
    if (end > 0) length = end;
  }
  file.clear();
  const std::streamoff start = length > kTailBytes ? length - kTailBytes : 0;
  if (!file.seekg(start, std::ios::beg)) return {};
  std::string bytes;
  char chunk[1024];
  // Reads to the end of the file as it is now; a read error keeps what came before.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(file.gcount()));
    if (!file) break;
  }
  return std::string(platform::trim_unicode_whitespace(platform::utf8_lossy(bytes)));
}

}  // namespace orvo::server
