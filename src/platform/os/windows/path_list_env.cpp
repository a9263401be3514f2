// The neutral PATH list on Windows, with the rule of os/windows/path_list.

#include "platform/os/path_list.hpp"

#include <vector>

#include "platform/os/windows/path_list.hpp"

namespace orvo::platform::os {

std::optional<std::string> prepend_path_list(const std::string& folder,
                                             const std::optional<std::string>& inherited) {
  if (folder.empty()) return std::nullopt;
  std::vector<std::string> entries{folder};
  // An empty inherited value adds nothing: no empty entry is written.
  if (inherited && !inherited->empty()) {
    for (std::string& entry : windows::split_paths(*inherited)) entries.push_back(std::move(entry));
  }
  // nullopt when the folder holds a double quote, which cannot be written.
  return windows::join_paths(entries);
}

}  // namespace orvo::platform::os
