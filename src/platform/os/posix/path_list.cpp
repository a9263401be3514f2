#include "platform/os/path_list.hpp"

namespace orvo::platform::os {

std::optional<std::string> prepend_path_list(const std::string& folder,
                                             const std::optional<std::string>& inherited) {
  // An entry cannot hold the separator: nothing escapes it.
  if (folder.empty() || folder.find(':') != std::string::npos) return std::nullopt;
  // An empty inherited value adds nothing: an empty entry would put the
  // current folder on the search path.
  if (!inherited || inherited->empty()) return folder;
  return folder + ":" + *inherited;
}

}  // namespace orvo::platform::os
