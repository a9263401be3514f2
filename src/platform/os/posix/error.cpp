#include "platform/os/error.hpp"

#include <cerrno>
#include <cstring>

namespace orvo::platform::os {

std::string os_error_text(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = ::strerror_r(errno_value, buffer, sizeof buffer);
  std::string out = text != nullptr ? text : "Unknown error";
  out += " (os error ";
  out += std::to_string(errno_value);
  out += ')';
  return out;
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace orvo::platform::os
