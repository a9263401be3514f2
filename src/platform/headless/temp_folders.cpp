#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform/headless/headless.hpp"
#include "platform/os/fs.hpp"

namespace orvo::platform::headless {

TempFolders::TempFolders() {
  auto made = os::create_temp_dir(std::filesystem::temp_directory_path(), "orvo-test-");
  if (!made) throw std::runtime_error("cannot make a temporary folder: " + made.error());
  root_ = std::move(made.value());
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
