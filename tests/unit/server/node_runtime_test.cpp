#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/server/node_runtime.hpp"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;

// A relative VEXO_DESKTOP_NODE names a file of the current folder, and that
// same file is what starts: the start must never search PATH for it instead.
TEST(NodeRuntime, RelativeOverrideIsMadeAbsoluteAgainstTheCurrentFolder) {
  const fs::path dir = fs::temp_directory_path() / ("orvo-node-rt-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);

  auto missing = find_node_runtime(dir, std::string("node"));
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(missing.path, dir / "node");

  std::ofstream(dir / "node") << "#!/bin/sh\n";
  auto present = find_node_runtime(dir, std::string("node"));
  EXPECT_TRUE(present.found);
  EXPECT_EQ(present.path, dir / "node");

  fs::current_path(previous);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvo::server
