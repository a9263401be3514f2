#pragma once
// How a Windows child's command line is written: CreateProcess takes one text,
// and the child's C runtime splits it back into arguments. Pure functions, so
// the rules stay tested on every platform.

#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform::os::windows {

// One argument under the usual convention: enclosed in double quotes when it
// is empty or holds a blank or a tab; an embedded double quote is escaped with
// a backslash, and the backslashes in front of a double quote (or in front of
// the closing quote) are doubled. Other backslashes stay as they are.
std::string quote_windows_argument(std::string_view argument);

// The whole command line: the program in double quotes (a program path holds
// no double quote), then each argument quoted as above, separated by one blank.
std::string join_windows_command_line(std::string_view program,
                                      const std::vector<std::string>& arguments);

}  // namespace orvo::platform::os::windows
