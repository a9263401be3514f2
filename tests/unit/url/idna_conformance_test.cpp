// The web platform's IDNA cases, run as hosts of https URLs the way pages see them.

#include <gtest/gtest.h>

#include <set>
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
  const json differences = testing::known_differences("IdnaTestV2.json");
  size_t cases = 0;
  std::set<std::string> differing;
  for (const json& c : *data) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c["input"].get<std::string>();
    if (input.empty()) continue;  // "https:///x" tests the empty host, not IDNA
    ++cases;
    const bool has_delimiter = input.find_first_of("/?#\\@:") != std::string::npos;
    if (differences.contains(input)) {
      Result<std::string> host = Err{"no host"};
      if (has_delimiter) {
        host = parse_host(input, false);
      } else if (auto url = parse("https://" + input + "/x")) {
        host = url->hostname();
      } else {
        host = Err{url.error()};
      }
      testing::expect_known_difference(differences, input, host, differing);
      continue;
    }
    if (has_delimiter) {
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
  EXPECT_EQ(differing.size(), differences.size()) << "a listed difference is not in the data";
}

}  // namespace
}  // namespace orvo::platform::url
