#pragma once
// Windows verbatim paths (\\?\C:\...) and how resource paths are built on
// Windows. Pure text functions: paths are UTF-8 text of the wide path.

#include <string>
#include <string_view>

namespace orvo::platform::os::windows {

// True for "\\?\" followed by a drive letter and a colon.
bool is_verbatim_disk_path(std::string_view path);

// Drops the "\\?\" of a verbatim disk path when the path means the same
// without it: a root right after the drive, then only plain names (no "." or
// "..", each valid Unicode, at most 255 UTF-16 units, no control character and
// none of "*/:<>?\|, not ending in a blank or a point, no reserved device
// stem such as CON or LPT1), and at most 260 UTF-16 units in all. Any other
// path is answered unchanged.
std::string strip_verbatim_prefix(std::string_view path);

// folder + part as the launch builds its paths: a backslash goes between
// unless the folder already ends with a separator; in a verbatim folder the
// slashes of part become backslashes.
std::string join_path(std::string_view folder, std::string_view part);

}  // namespace orvo::platform::os::windows
