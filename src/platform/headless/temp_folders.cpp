/*
 * Makes a uniquely named folder under the system's temporary directory, hands out application
 * paths inside it, and deletes the whole tree on destruction.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/headless/headless.hpp"

namespace orvo::platform::headless {

TempFolders::TempFolders() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("cannot make a temporary folder: ") +
                             std::strerror(errno) + " (os error " + std::to_string(errno) + ")");
  }
  root_ = pattern;
}

TempFolders::~TempFolders() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the program.
  std::filesystem::remove_all(root_, ignored);
}

// Only the root exists; the folders inside come into being as the code under
// test makes them.
Folders TempFolders::folders() const {
  Folders folders;
  folders.config = root_ / "config" / "io.orvo.app";
  folders.local_data = root_ / "data" / "io.orvo.app";
  folders.cache = root_ / "cache" / "io.orvo.app";
  folders.log = folders.local_data / "logs";
  folders.resource = root_ / "bin";
  return folders;
}

}  // namespace orvo::platform::headless
