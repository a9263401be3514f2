#include "shell/server/server_env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/os/windows/environment.hpp"

namespace orvo::server {
namespace {

struct MergeCase {
  std::optional<std::string> input;
  std::string merged;
};

TEST(MergeNoProxy, Table) {
  const MergeCase cases[] = {
      {std::nullopt, "127.0.0.1,localhost"},
      {"", "127.0.0.1,localhost"},
      {" intranet , ,, LOCALHOST ", "intranet,LOCALHOST,127.0.0.1"},
      {"a.example,b.example", "a.example,b.example,127.0.0.1,localhost"},
      {"127.0.0.1", "127.0.0.1,localhost"},
      {"dup,dup", "dup,dup,127.0.0.1,localhost"},
      {"\t\u00a0x\u2003,", "x,127.0.0.1,localhost"},  // Unicode white space is trimmed
      {"LocalHost,127.0.0.1", "LocalHost,127.0.0.1"},
      {"localhost.", "localhost.,127.0.0.1,localhost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_no_proxy(c.input), c.merged) << c.input.value_or("<absent>");
  }
}

TEST(NoProxyFallback, PresentLowerCaseWinsEvenWhenEmpty) {
  ASSERT_EQ(setenv("NO_PROXY", "intranet", 1), 0);
  EXPECT_EQ(no_proxy_fallback(std::string()), "");
  EXPECT_EQ(merge_no_proxy(no_proxy_fallback(std::string())), "127.0.0.1,localhost");
  EXPECT_EQ(no_proxy_fallback(std::string("corp")), "corp");
}

TEST(NoProxyFallback, AbsentReadsUpperCase) {
  ASSERT_EQ(setenv("NO_PROXY", "intranet", 1), 0);
  EXPECT_EQ(no_proxy_fallback(std::nullopt), "intranet");
  ASSERT_EQ(unsetenv("NO_PROXY"), 0);
  EXPECT_EQ(no_proxy_fallback(std::nullopt), std::nullopt);
}

ServerEnvInputs sample_inputs() {
  ServerEnvInputs inputs;
  inputs.compile_cache = "/c/node-compile-cache";
  inputs.port = 38471;
  inputs.parent_pid = 4242;
  inputs.api_token = "token";
  inputs.instance_id = "id";
  inputs.no_proxy = "127.0.0.1,localhost";
  inputs.path = "/n:/bin";
  return inputs;
}

TEST(ServerEnvironment, OrderAndValues) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  const Vars expected = {
      {"VEXO_DESKTOP_COMPILE_CACHE_DIR", "/c/node-compile-cache"},
      {"HOSTNAME", "127.0.0.1"},
      {"PORT", "38471"},
      {"NODE_ENV", "production"},
      {"NEXT_TELEMETRY_DISABLED", "1"},
      {"VEXO_WEB_PARENT_PID", "4242"},
      {"VEXO_DESKTOP_API_TOKEN", "token"},
      {"VEXO_DESKTOP_INSTANCE_ID", "id"},
      {"NO_PROXY", "127.0.0.1,localhost"},
      {"no_proxy", "127.0.0.1,localhost"},
      {"PATH", "/n:/bin"},
  };
  EXPECT_EQ(server_environment(sample_inputs()), expected);
}

TEST(ServerEnvironment, OptionalRowsLeftOut) {
  ServerEnvInputs inputs = sample_inputs();
  inputs.compile_cache.reset();
  inputs.path.reset();
  const auto vars = server_environment(inputs);
  ASSERT_EQ(vars.size(), 9u);
  EXPECT_EQ(vars.front().first, "HOSTNAME");
  EXPECT_EQ(vars.back().first, "no_proxy");
}

// On a system whose variable names ignore case, the same table gives one
// proxy variable, spelled as inherited (NO_PROXY when nothing was inherited).
TEST(ServerEnvironment, WindowsNamesMergeProxyVariables) {
  namespace win = platform::os::windows;
  for (const std::string inherited_name : {"", "No_Proxy"}) {
    std::vector<win::EnvVar> block = {{"Path", "C:\\Windows"}};
    if (!inherited_name.empty()) block.push_back({inherited_name, "old"});
    for (auto& [name, value] : server_environment(sample_inputs()))
      win::set_env(block, name, value);
    int proxy_vars = 0;
    for (const auto& var : block) {
      if (win::env_names_equal(var.name, "NO_PROXY")) {
        ++proxy_vars;
        EXPECT_EQ(var.name, inherited_name.empty() ? "NO_PROXY" : inherited_name);
        EXPECT_EQ(var.value, "127.0.0.1,localhost");
      }
    }
    EXPECT_EQ(proxy_vars, 1);
    EXPECT_EQ(block.front().name, "Path");  // replaced in place, spelling kept
    EXPECT_EQ(block.front().value, "/n:/bin");
  }
}

}  // namespace
}  // namespace orvo::server
