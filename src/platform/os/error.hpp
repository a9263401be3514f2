#pragma once
#include <string>

namespace orvo::platform::os {

// "{} (os error {})": strerror's text for the code, then the code in decimal.
std::string os_error_text(int errno_value);
// The same for the calling thread's current errno.
std::string last_os_error_text();

}  // namespace orvo::platform::os
