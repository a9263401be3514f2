#include "platform/os/error.hpp"

#include <cerrno>
#include <cstring>

namespace orvo::platform::os {

std::string OsError::text() const {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in buffer.
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  std::string out = message != nullptr ? message : "Unknown error";
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

OsError last_os_error() {
  return OsError{errno};
}

std::string os_error_text(int code) {
  return OsError{code}.text();
}

std::string last_os_error_text() {
  return last_os_error().text();
}

}  // namespace orvo::platform::os
