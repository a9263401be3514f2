// Every case of the web platform's URL test data, with its base where it has one.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/url/url.hpp"
#include "testdata.hpp"

namespace orvo::platform::url {
namespace {

using nlohmann::json;

std::string describe(const json& c) {
  return "input " + json(c["input"]).dump() + " base " + json(c.value("base", json())).dump();
}

TEST(UrlConformance, EveryCaseOfTheWebPlatformData) {
  auto data = testing::load_testdata("urltestdata.json");
  if (!data) return;
  const json differences = testing::known_differences("urltestdata.json");
  size_t cases = 0;
  std::set<std::string> differing;
  for (const json& c : *data) {
    if (!c.is_object()) continue;  // comments
    ++cases;
    const std::string input = c["input"].get<std::string>();
    Result<Url> base_url = Err{"no base"};
    const bool has_base = c.contains("base") && c["base"].is_string();
    if (has_base) {
      base_url = parse(c["base"].get<std::string>());
      ASSERT_TRUE(base_url.ok()) << "base does not parse: " << describe(c);
    }
    auto url = parse(input, has_base ? &*base_url : nullptr);
    if (differences.contains(input)) {
      const Result<std::string> href =
          url ? Result<std::string>(url->href()) : Result<std::string>(Err{url.error()});
      testing::expect_known_difference(differences, input, href, differing);
      continue;
    }
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << describe(c) << " parsed as " << (url ? url->href() : "");
      continue;
    }
    ASSERT_TRUE(url.ok()) << describe(c) << " failed: " << url.error();
    EXPECT_EQ(url->href(), c["href"]) << describe(c);
    EXPECT_EQ(url->protocol(), c["protocol"]) << describe(c);
    EXPECT_EQ(url->username(), c["username"]) << describe(c);
    EXPECT_EQ(url->password(), c["password"]) << describe(c);
    EXPECT_EQ(url->host(), c["host"]) << describe(c);
    EXPECT_EQ(url->hostname(), c["hostname"]) << describe(c);
    const std::string port = url->port() ? std::to_string(*url->port()) : "";
    EXPECT_EQ(port, c["port"]) << describe(c);
    EXPECT_EQ(url->pathname(), c["pathname"]) << describe(c);
    EXPECT_EQ(url->search(), c["search"]) << describe(c);
    EXPECT_EQ(url->hash(), c["hash"]) << describe(c);
    if (c.contains("origin")) {
      EXPECT_EQ(url->origin(), c["origin"]) << describe(c);
    }
    // The serialisation is a fixed point of the parser.
    auto again = parse(url->href());
    ASSERT_TRUE(again.ok()) << describe(c);
    EXPECT_EQ(again->href(), url->href()) << describe(c);
  }
  EXPECT_GT(cases, 500u);
  EXPECT_EQ(differing.size(), differences.size()) << "a listed difference is not in the data";
}

// A case without a base: the input alone, and parsed against itself when it works.
TEST(UrlConformance, EveryInputThatNeedsNoBaseParsesAlone) {
  auto data = testing::load_testdata("urltestdata.json");
  if (!data) return;
  const json differences = testing::known_differences("urltestdata.json");
  for (const json& c : *data) {
    if (!c.is_object() || c.value("failure", false)) continue;
    if (c.contains("base") && c["base"].is_string()) continue;
    if (differences.contains(c["input"].get<std::string>())) continue;  // checked above
    auto url = parse(c["input"].get<std::string>());
    ASSERT_TRUE(url.ok()) << describe(c);
    EXPECT_EQ(url->href(), c["href"]) << describe(c);
  }
}

}  // namespace
}  // namespace orvo::platform::url
