#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "shell/server/launch.hpp"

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

}  // namespace
}  // namespace orvo::server
