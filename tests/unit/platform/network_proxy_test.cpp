// The web engine's proxy rule from the environment.

#include "platform/network_proxy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace orvo::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using Mode = ProxyPlan::Mode;

ProxyPlan plan_for(const std::map<std::string, std::string>& variables) {
  return proxy_plan_from_environment([&](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
}

TEST(NetworkProxy, WithoutAProxyTheDesktopDecides) {
  for (const auto& variables : std::vector<std::map<std::string, std::string>>{
           {}, {{"no_proxy", "example.com"}}, {{"http_proxy", "  "}, {"ALL_PROXY", ""}}}) {
    EXPECT_EQ(plan_for(variables).mode, Mode::System);
  }
}

TEST(NetworkProxy, TheEnvironmentsProxiesServeOtherHostsNeverLoopback) {
  const ProxyPlan plan = plan_for({{"http_proxy", "http://proxy.lan:3128"},
                                   {"HTTPS_PROXY", "proxy.lan:3129"},
                                   {"all_proxy", "socks5://proxy.lan:1080"}});
  EXPECT_EQ(plan.mode, Mode::Custom);
  EXPECT_EQ(plan.default_proxy, "socks5://proxy.lan:1080");
  EXPECT_THAT(plan.schemes, ElementsAre(Pair("http", "http://proxy.lan:3128"),
                                        Pair("https", "http://proxy.lan:3129")));
  EXPECT_THAT(plan.ignore_hosts, ElementsAre("127.0.0.1", "localhost", "::1"));
}

TEST(NetworkProxy, LowerCaseNamesWinAndUpperCaseOnesStandIn) {
  const ProxyPlan both =
      plan_for({{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:2"}});
  EXPECT_THAT(both.schemes, ElementsAre(Pair("http", "http://lower:1")));
  const ProxyPlan upper = plan_for({{"HTTP_PROXY", "http://upper:2"}});
  EXPECT_THAT(upper.schemes, ElementsAre(Pair("http", "http://upper:2")));
  EXPECT_FALSE(upper.default_proxy.has_value());
}

TEST(NetworkProxy, ExceptionsCoverTheirSubdomainsBeforeTheLoopbackHosts) {
  const ProxyPlan plan =
      plan_for({{"all_proxy", "http://p:1"},
                {"no_proxy", " Intranet , .corp.example,,*.lan,10.0.0.0/8,fe80::1, LOCALHOST"},
                {"NO_PROXY", "ignored.example"}});
  EXPECT_THAT(plan.ignore_hosts,
              ElementsAre("intranet", "*.intranet", "corp.example", "*.corp.example", "*.lan",
                          "10.0.0.0/8", "fe80::1", "localhost", "*.localhost", "127.0.0.1", "::1"));
}

TEST(NetworkProxy, AnExceptionForEveryHostMeansNoProxy) {
  EXPECT_EQ(plan_for({{"http_proxy", "http://p:1"}, {"NO_PROXY", "a.example, *"}}).mode,
            Mode::None);
}

}  // namespace
}  // namespace orvo::platform
