#pragma once
// Every entry below a folder with its type, permission bits and bytes, to
// compare a tree before and after.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/files.hpp"

namespace orvo::test_support {

using TreeSnapshot = std::map<std::string, std::string>;

inline TreeSnapshot snapshot_tree(const std::filesystem::path& root) {
  TreeSnapshot entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) value += read_file(it->path());
    entries[std::filesystem::relative(it->path(), root).string()] = value;
  }
  return entries;
}

}  // namespace orvo::test_support
