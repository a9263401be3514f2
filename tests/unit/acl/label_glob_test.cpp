// The label globs of grants, on every platform.

#include <gtest/gtest.h>

#include <string>

#include "platform/acl/label_glob.hpp"

namespace orvo::platform::acl {
namespace {

struct GlobCase {
  std::string pattern;
  std::string label;
  bool matches;
};

TEST(LabelGlob, Table) {
  const GlobCase cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "any/thing.x", true},
      {"*", ".hidden", true},
      {"panel-*", "panel-7", true},
      {"panel-*", "panel-", true},
      {"panel-*", "panel", false},
      {"*-7", "panel-7", true},
      {"a*b*c", "a-b-x-c", true},
      {"a*b*c", "a-c-b", false},
      {"**", "x", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"panel-?", "panel-10", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[!abc]", "d", true},
      {"[^abc]", "a", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[[:digit:]]", "7", true},
      {"[[:digit:]]", "x", false},
      {"[[:alpha:][:digit:]]", "q", true},
      {"[[:upper:]]", "q", false},
      {"[[:nonsense:]]", "n", false},
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\?", "?", true},
      {"a\\", "a\\", false},
      {"[\\]]", "]", true},
      // characters are code points: "?" takes all of "é", a range compares code points
      {"caf?", "caf\xc3\xa9", true},
      {"caf??", "caf\xc3\xa9", false},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
      {"[\xc3\xa0-\xc3\xbf]", "e", false},
      {"*\xc3\xa9", "caf\xc3\xa9", true},
      // a byte outside any sequence is one character of its own
      {"?", "\xff", true},
      {"a?b", "a\xc3\x62", true},  // a cut-short sequence before "b"
      {"\xff", "\xfe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_glob_matches(c.pattern, c.label), c.matches)
        << "pattern " << c.pattern << " label " << c.label;
  }
}

}  // namespace
}  // namespace orvo::platform::acl
