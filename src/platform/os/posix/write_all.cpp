#include <unistd.h>

#include <cerrno>

#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"

namespace orvo::platform::os {

Result<void> write_all(const Handle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.raw(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Err{last_os_error_text()};
    }
    if (written == 0) return Err{"write returned no progress"};
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace orvo::platform::os
