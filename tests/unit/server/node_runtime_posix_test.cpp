#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/server/node_runtime.hpp"

// Finding node on POSIX: executable bits, ':'-separated PATH, no suffix.
namespace orvo::server {
namespace {

class NodeRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("orvo-node-runtime-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "resources/resources/node");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void make_executable(const std::filesystem::path& path) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
  }
  std::filesystem::path root_;
};

TEST_F(NodeRuntimeTest, OverrideWinsAndMustBeAFile) {
  make_executable(root_ / "bin/node");
  const auto resources = root_ / "resources";
  auto chosen = find_node_runtime(resources, (root_ / "bin/node").string());
  EXPECT_TRUE(chosen.found);
  EXPECT_EQ(chosen.path, root_ / "bin/node");
  // A folder of that name is no runtime, and nothing else is tried.
  auto folder = find_node_runtime(resources, (root_ / "bin").string());
  EXPECT_FALSE(folder.found);
  EXPECT_EQ(folder.path, root_ / "bin");
}

TEST_F(NodeRuntimeTest, BundledThenPath) {
  const auto resources = root_ / "resources";
  make_executable(root_ / "bin/node");
  ASSERT_EQ(setenv("PATH", ("relative:" + (root_ / "bin").string()).c_str(), 1), 0);
  auto from_path = find_node_runtime(resources, std::string());  // empty override: unset
  EXPECT_TRUE(from_path.found);
  EXPECT_EQ(from_path.path, root_ / "bin/node");

  make_executable(resources / "resources/node/node");
  auto bundled = find_node_runtime(resources, std::nullopt);
  EXPECT_TRUE(bundled.found);
  EXPECT_EQ(bundled.path, resources / "resources/node/node");
}

TEST_F(NodeRuntimeTest, MissingNamesThePathTriedLast) {
  const auto resources = root_ / "resources";
  ASSERT_EQ(setenv("PATH", "", 1), 0);
  auto none = find_node_runtime(resources, std::nullopt);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.path, resources / "resources/node/node");
  const std::string two_empty = (root_ / "empty-a").string() + ":" + (root_ / "empty-b").string();
  ASSERT_EQ(setenv("PATH", two_empty.c_str(), 1), 0);
  none = find_node_runtime(resources, std::nullopt);
  EXPECT_EQ(none.path, root_ / "empty-b/node");
  EXPECT_EQ(node_missing_text("/x/node"),
            "Node.js runtime is missing: /x/node (Linux: set VEXO_DESKTOP_NODE or install "
            "'nodejs')");
}

}  // namespace
}  // namespace orvo::server
