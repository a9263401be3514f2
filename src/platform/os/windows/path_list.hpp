#pragma once
// The Windows PATH list: split and join with ';' and double quotes, and the
// server's PATH built from it. Pure text functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform::os::windows {

// Entries separated by ';' outside double quotes; the quotes are removed.
// Always at least one entry: "" gives one empty entry.
std::vector<std::string> split_paths(std::string_view value);

// Joined with ';', an entry holding ';' wrapped in double quotes; nullopt
// when an entry holds a double quote, which cannot be written.
std::optional<std::string> join_paths(const std::vector<std::string>& entries);

// The path without its last component ("\" and "/" separate, only "\" in a
// verbatim path); nullopt for a root or an empty path. A bare name gives "".
std::optional<std::string> parent_folder(std::string_view path);

// The folder of node_path, then the entries of the inherited PATH (when
// present and not empty), joined; nullopt when the folder is missing or the
// join fails. With no inherited PATH the answer ends with a single ';'.
std::optional<std::string> node_path_env(std::string_view node_path,
                                         const std::optional<std::string>& inherited_path);

}  // namespace orvo::platform::os::windows
