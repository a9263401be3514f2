// The web platform's IDNA cases, run as hosts of https URLs the way pages see them.

#include <gtest/gtest.h>

#include <string>

#include "platform/url/host.hpp"
#include "platform/url/url.hpp"
#include "testdata.hpp"

namespace orvo::platform::url {
namespace {

using nlohmann::json;

TEST(IdnaConformance, EveryCaseAsTheHostOfAnHttpsUrl) {
  auto data = testing::load_testdata("IdnaTestV2.json");
  if (!data) return;
  size_t cases = 0;
  for (const json& c : *data) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c["input"].get<std::string>();
    if (input.empty()) continue;  // "https:///x" tests the empty host, not IDNA
    ++cases;
    if (input.find_first_of("/?#\\@:") != std::string::npos) {
      // A delimiter would end the host inside a URL: these go to the host parser.
      auto host = parse_host(input, false);
      if (c["output"].is_null()) {
        EXPECT_FALSE(host.ok()) << json(input).dump() << " gave " << (host ? *host : "");
      } else {
        EXPECT_EQ(host.ok() ? *host : host.error(), c["output"].get<std::string>());
      }
      continue;
    }
    auto url = parse("https://" + input + "/x");
    if (c["output"].is_null()) {
      EXPECT_FALSE(url.ok()) << json(input).dump() << " gave " << (url ? url->href() : "");
      continue;
    }
    const std::string output = c["output"].get<std::string>();
    ASSERT_TRUE(url.ok()) << json(input).dump() << " failed: " << url.error();
    EXPECT_EQ(url->hostname(), output) << json(input).dump();
    EXPECT_EQ(url->host(), output) << json(input).dump();
    EXPECT_EQ(url->pathname(), "/x") << json(input).dump();
    EXPECT_EQ(url->href(), "https://" + output + "/x") << json(input).dump();
  }
  EXPECT_GT(cases, 1000u);
}

}  // namespace
}  // namespace orvo::platform::url
