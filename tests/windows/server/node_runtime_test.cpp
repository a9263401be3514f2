// Where the shell finds node on Windows: VEXO_DESKTOP_NODE when set (it must
// be a file), else node.exe in resources\node beside the executable, else
// the first node.exe of PATH's absolute folders, separated by ';'.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/os/system.hpp"
#include "shell/server/node_runtime.hpp"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;

class NodeRuntimeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("orvo-node-runtime-" + std::to_string(platform::os::current_pid()));
    fs::create_directories(root_ / "bin");
    fs::create_directories(resources() / "resources/node");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path resources() const { return root_ / "resources"; }
  static void make_file(const fs::path& path) { std::ofstream(path) << "MZ"; }
  fs::path root_;
};

TEST_F(NodeRuntimeWindows, OverrideWinsAndMustBeAFile) {
  make_file(root_ / "bin/node.exe");
  make_file(resources() / "resources/node/node.exe");
  auto chosen = find_node_runtime(resources(), (root_ / "bin/node.exe").string());
  EXPECT_TRUE(chosen.found);
  EXPECT_EQ(chosen.path, root_ / "bin/node.exe");
  auto folder = find_node_runtime(resources(), (root_ / "bin").string());
  EXPECT_FALSE(folder.found);
  EXPECT_EQ(folder.path, root_ / "bin");
}

TEST_F(NodeRuntimeWindows, BundledNodeExeThenPathWithSemicolons) {
  make_file(root_ / "bin/node.exe");
  const std::string path = "relative;" + (root_ / "empty").string() + ";;" +
                           (root_ / "bin").string() + ";C:\\windows\\system32";
  ASSERT_EQ(setenv("PATH", path.c_str(), 1), 0);
  auto from_path = find_node_runtime(resources(), std::nullopt);
  EXPECT_TRUE(from_path.found);
  EXPECT_EQ(from_path.path, root_ / "bin/node.exe");

  make_file(resources() / "resources/node/node.exe");
  auto bundled = find_node_runtime(resources(), std::string());  // empty override: unset
  EXPECT_TRUE(bundled.found);
  EXPECT_EQ(bundled.path, resources() / "resources/node/node.exe");
}

TEST_F(NodeRuntimeWindows, MissingNamesThePathTriedLast) {
  ASSERT_EQ(setenv("PATH", (root_ / "empty-a").string().c_str(), 1), 0);
  auto none = find_node_runtime(resources(), std::nullopt);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.path, root_ / "empty-a/node.exe");
  ASSERT_EQ(unsetenv("PATH"), 0);
  none = find_node_runtime(resources(), std::nullopt);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.path, resources() / "resources/node/node.exe");
}

}  // namespace
}  // namespace orvo::server
