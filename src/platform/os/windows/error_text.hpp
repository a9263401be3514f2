#pragma once
// How a Windows error code reads: "{} (os error {})", the system's message
// for the code, then the code in decimal, as OS errors read on every platform.

#include <cstdint>
#include <string>

namespace orvo::platform::os::windows {

// The system's message (FormatMessageW, the user's language, its line end
// dropped) for a Win32 or Winsock code; "Unknown error {}" when it has none.
std::string windows_error_text(std::uint32_t code);
// The same for the calling thread's GetLastError().
std::string last_windows_error_text();

}  // namespace orvo::platform::os::windows
