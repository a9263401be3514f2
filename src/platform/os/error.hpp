#pragma once
// Errors the operating system reports, as the text the log and the page see.

#include <string>

namespace orvo::platform::os {

// An error as the system reported it: the platform's own code (the C
// library's error number on POSIX, the system error code on Windows) and its
// text.
struct OsError {
  int code = 0;
  // "{} (os error {})": the system's message for the code, then the code in
  // decimal, built by the platform.
  std::string text() const;
};

// The error the calling thread's last failed system call left.
OsError last_os_error();

// OsError{code}.text().
std::string os_error_text(int code);
// last_os_error().text().
std::string last_os_error_text();

}  // namespace orvo::platform::os
