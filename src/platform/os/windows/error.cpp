#include "platform/os/error.hpp"

#include <windows.h>

#include "platform/os/windows/error_text.hpp"

namespace orvo::platform::os {

// The code is the system error code (GetLastError, which Winsock's
// WSAGetLastError reads too).
std::string OsError::text() const {
  return windows::windows_error_text(static_cast<std::uint32_t>(code));
}

OsError last_os_error() {
  return OsError{static_cast<int>(::GetLastError())};
}

std::string os_error_text(int code) {
  return OsError{code}.text();
}

std::string last_os_error_text() {
  return last_os_error().text();
}

}  // namespace orvo::platform::os
