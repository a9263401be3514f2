#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "shell/server/server_env.hpp"

// The server's environment where variables are bytes and PATH is a list
// separated by ':'.
namespace orvo::server {
namespace {

TEST(NoProxyFallback, UpperCaseThatIsNotUtf8ReadsAbsent) {
  ASSERT_EQ(setenv("NO_PROXY", "bad\xff", 1), 0);
  EXPECT_EQ(no_proxy_fallback(std::nullopt), std::nullopt);
  ASSERT_EQ(unsetenv("NO_PROXY"), 0);
}

struct PathCase {
  std::string node;
  std::optional<std::string> inherited;
  std::optional<std::string> expected;
};

TEST(NodePathEnv, LinuxTable) {
  const PathCase cases[] = {
      {"/opt/orvo/resources/node/node", "/usr/bin:/bin", "/opt/orvo/resources/node:/usr/bin:/bin"},
      {"/usr/bin/node", std::nullopt, "/usr/bin"},
      {"/usr/bin/node", "", "/usr/bin"},
      {"/node", "/bin", "/:/bin"},
      {"/odd:dir/node", "/bin", std::nullopt},  // a ':' cannot be written into PATH
      {"node", "/bin", std::nullopt},           // no folder
      {"/", "/bin", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(node_path_env(c.node, c.inherited), c.expected) << c.node;
  }
}

TEST(NodePathEnv, ReadsInheritedPath) {
  ASSERT_EQ(setenv("PATH", "/usr/local/bin:/usr/bin", 1), 0);
  EXPECT_EQ(node_path_env("/x/node"), "/x:/usr/local/bin:/usr/bin");
  ASSERT_EQ(unsetenv("PATH"), 0);
  EXPECT_EQ(node_path_env("/x/node"), "/x");
}

}  // namespace
}  // namespace orvo::server
