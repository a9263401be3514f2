/*
 * Checks version parsing and ordering against the rules of Semantic Versioning. The ordering tests
 * pass pairs of texts through `order`, which parses both and returns the sign of the comparison;
 * the others call the parser directly.
 */
#include <gtest/gtest.h>

#include "platform/components/updater/semver.hpp"

namespace orvo::platform::components::updater {
namespace {

int order(const char* a, const char* b) {
  auto left = parse_version(a);
  auto right = parse_version(b);
  EXPECT_TRUE(left.ok()) << a;
  EXPECT_TRUE(right.ok()) << b;
  // Avoids reading a failed parse. The EXPECTs above have already failed the test, so 99 is just a
  // filler.
  if (!left || !right) return 99;
  return compare_versions(*left, *right);
}

TEST(SemVer, PrecedenceFollowsTheStandardsChain) {
  // Each one comes before the next.
  const char* chain[] = {"1.0.0-alpha",
                         "1.0.0-alpha.1",
                         "1.0.0-alpha.beta",
                         "1.0.0-beta",
                         "1.0.0-beta.2",
                         "1.0.0-beta.11",
                         "1.0.0-rc.1",
                         "1.0.0",
                         "1.0.1",
                         "1.1.0",
                         "1.10.0",
                         "2.0.0",
                         "18446744073709551615.0.0"};
  // Compares neighbours in both directions, 12 pairs for 13 entries, so a new entry must go in at
  // its sorted place.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(order(chain[i], chain[i + 1]), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(order(chain[i + 1], chain[i]), 0) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVer, EqualPrecedence) {
  // Build metadata has no weight, and a hyphen inside a pre-release is an ordinary character.
  struct Case {
    const char *a, *b;
  } cases[] = {{"1.2.3", "1.2.3"},
               {"1.2.3+build.5", "1.2.3"},
               {"1.2.3-rc.1+a", "1.2.3-rc.1+b"},
               {"0.5.0-x-y.7", "0.5.0-x-y.7"}};
  for (const Case& c : cases) EXPECT_EQ(order(c.a, c.b), 0) << c.a << " = " << c.b;
}

TEST(SemVer, NumericIdentifiersCompareAsNumbersBelowAlphanumericOnes) {
  // As text, "10" would sort before "2".
  EXPECT_LT(order("1.0.0-2", "1.0.0-10"), 0);
  EXPECT_LT(order("1.0.0-999", "1.0.0-a"), 0);
  EXPECT_LT(order("1.0.0-Z", "1.0.0-a"), 0);  // ASCII order
  EXPECT_LT(order("1.0.0-a.1", "1.0.0-a.1.0"), 0);
}

TEST(SemVer, Rejections) {
  // The last entry is 2^64, one more than the largest number the chain above accepts.
  const char* bad[] = {"",
                       "1",
                       "1.2",
                       "1.2.3.4",
                       "01.2.3",
                       "1.02.3",
                       "1.2.03",
                       "v1.2.3",
                       "1.2.3-",
                       "1.2.3-01",
                       "1.2.3+",
                       "1.2.3-a..b",
                       "1.2.3-a_b",
                       "1.2.3+a..b",
                       " 1.2.3",
                       "1.2.3 ",
                       "-1.2.3",
                       "1.2.x",
                       "18446744073709551616.0.0"};
  for (const char* text : bad) EXPECT_FALSE(parse_version(text).ok()) << '"' << text << '"';
}

TEST(SemVer, KeepsThePartsItRead) {
  auto version = parse_version("10.20.30-rc.1.x+build.9");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->major, 10u);
  EXPECT_EQ(version->minor, 20u);
  EXPECT_EQ(version->patch, 30u);
  // Pre-release identifiers are split at the dots and stay text, even "1"; the build part stays
  // whole.
  EXPECT_EQ(version->pre, (std::vector<std::string>{"rc", "1", "x"}));
  EXPECT_EQ(version->build, "build.9");
}

}  // namespace
}  // namespace orvo::platform::components::updater
