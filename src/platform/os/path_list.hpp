#pragma once
// Lists of folders in one environment value (PATH), with this platform's
// rule: ':' between entries on POSIX, ';' and double quotes on Windows
// (os/windows/path_list).

#include <optional>
#include <string>

namespace orvo::platform::os {

// The folder first, then the entries of the inherited list (when present and
// not empty), joined; nullopt when the folder is empty or cannot be written
// as an entry of the list (on POSIX: it holds ':').
std::optional<std::string> prepend_path_list(const std::string& folder,
                                             const std::optional<std::string>& inherited);

}  // namespace orvo::platform::os
