#include "platform/os/windows/path_list.hpp"

#include "platform/os/windows/verbatim_path.hpp"

namespace orvo::platform::os::windows {
namespace {

// Length of the drive ("C:", "\\?\C:") at the start, 0 when there is none.
std::size_t prefix_length(std::string_view path) {
  if (is_verbatim_disk_path(path)) return 6;
  if (path.starts_with("\\\\?\\")) return 4;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  return 0;
}

}  // namespace

std::vector<std::string> split_paths(std::string_view value) {
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

std::optional<std::string> join_paths(const std::vector<std::string>& entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    if (entry.find('"') != std::string::npos) return std::nullopt;
    if (i > 0) joined += ';';
    if (entry.find(';') != std::string::npos) {
      joined += '"' + entry + '"';
    } else {
      joined += entry;
    }
  }
  return joined;
}

std::optional<std::string> parent_folder(std::string_view path) {
  const bool verbatim = path.starts_with("\\\\?\\");
  auto is_separator = [verbatim](char c) { return c == '\\' || (!verbatim && c == '/'); };
  std::size_t root = prefix_length(path);
  if (root < path.size() && is_separator(path[root])) ++root;
  std::size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) --end;
  if (end == root) return std::nullopt;  // a root, a bare drive or nothing
  std::size_t cut = end;
  while (cut > root && !is_separator(path[cut - 1])) --cut;
  // Drop the separators before the last component, but never the root.
  while (cut > root && is_separator(path[cut - 1])) --cut;
  return std::string(path.substr(0, cut));
}

std::optional<std::string> node_path_env(std::string_view node_path,
                                         const std::optional<std::string>& inherited_path) {
  const std::string inherited =
      inherited_path && !inherited_path->empty() ? *inherited_path : std::string();
  auto folder = parent_folder(node_path);
  if (!folder) return std::nullopt;
  std::vector<std::string> entries{*folder};
  for (std::string& entry : split_paths(inherited)) entries.push_back(std::move(entry));
  return join_paths(entries);
}

}  // namespace orvo::platform::os::windows
