#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "shell/server/launch.hpp"
#include "shell/server/node_runtime.hpp"

namespace orvo::server {
namespace {

TEST(StoredServerPort, OnlyPlainIntegersInRange) {
  struct Case {
    const char* document;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {R"({"serverPort": 38480})", 38480},
      {R"({"serverPort": 1})", 1},
      {R"({"serverPort": 65535})", 65535},
      {R"({"serverPort": 0})", std::nullopt},
      {R"({"serverPort": 65536})", std::nullopt},
      {R"({"serverPort": 70000})", std::nullopt},
      {R"({"serverPort": -3})", std::nullopt},
      {R"({"serverPort": 38471.0})", std::nullopt},
      {R"({"serverPort": 38471.5})", std::nullopt},
      {R"({"serverPort": 3.8471e4})", std::nullopt},
      {R"({"serverPort": "38471"})", std::nullopt},
      {R"({"serverPort": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([38471])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_server_port(platform::Json::parse(c.document)), c.port) << c.document;
  }
}

TEST(ServerPortCandidates, StoredFirstThenFixedRange) {
  const auto plain = server_port_candidates(std::nullopt);
  ASSERT_EQ(plain.size(), 33u);
  EXPECT_EQ(plain.front(), 38471);
  EXPECT_EQ(plain[1], 38472);
  EXPECT_EQ(plain.back(), 38503);
  for (std::size_t i = 1; i < plain.size(); ++i) EXPECT_EQ(plain[i], plain[i - 1] + 1);

  const auto stored = server_port_candidates(38480);
  ASSERT_EQ(stored.size(), 34u);
  EXPECT_EQ(stored[0], 38480);
  EXPECT_EQ(stored[1], 38471);
  EXPECT_EQ(stored[2], 38472);
  // A stored port inside the range is tried twice.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), 38480), 2);
}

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
