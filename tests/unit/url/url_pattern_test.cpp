// The grant pattern "http://127.0.0.1:*/*" and the pattern subset around it.

#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.hpp"

namespace orvo::platform::url {
namespace {

// Checks which URLs a UrlPattern accepts and which pattern texts it refuses. Each row pairs a
// pattern and a URL with the expected verdict, and one parameterised test runs the rows of both
// tables, asking for the verdict from the URL text and again from the parsed Url. The remaining
// tests cover the two refusal errors and backslash escapes.
struct Match {
  const char* pattern;
  const char* url;
  bool matches;
};

class PatternMatch : public ::testing::TestWithParam<Match> {};

TEST_P(PatternMatch, Decides) {
  const Match& m = GetParam();
  auto pattern = UrlPattern::parse(m.pattern);
  // Every pattern in the tables has to be valid; a refusal ends this row before the pattern is
  // dereferenced.
  ASSERT_TRUE(pattern.ok()) << m.pattern << ": " << pattern.error();
  EXPECT_EQ(pattern->matches(std::string_view(m.url)), m.matches) << m.pattern << " " << m.url;
  auto url = parse(m.url);
  // Text that does not parse, such as "not a url", has no Url to pass to the second overload, so
  // only the text verdict is checked and it must be false.
  if (url) {
    EXPECT_EQ(pattern->matches(*url), m.matches);
  }
}

constexpr const char* kGrant = "http://127.0.0.1:*/*";

// The wildcard port covers an absent port, the default 80 and 65535 alike. Query, fragment and
// user info do not prevent a match, since the pattern names none of them. Scheme and host must
// still agree: https, ws and localhost are refused, and 127.0.0.1.example shows that the host is
// compared whole, not as a prefix.
INSTANTIATE_TEST_SUITE_P(
    RemoteGrant, PatternMatch,
    ::testing::Values(Match{kGrant, "http://127.0.0.1:38471/", true},
                      Match{kGrant, "http://127.0.0.1:38471", true},
                      Match{kGrant, "http://127.0.0.1:1/a/b?c=d#e", true},
                      Match{kGrant, "http://127.0.0.1:38471/settings?tab=2#top", true},
                      Match{kGrant, "http://127.0.0.1/", true},
                      Match{kGrant, "http://127.0.0.1:80/x", true},
                      Match{kGrant, "HTTP://127.0.0.1:65535/", true},
                      Match{kGrant, "http://user:pw@127.0.0.1:5/", true},
                      Match{kGrant, "https://127.0.0.1:38471/", false},
                      Match{kGrant, "http://localhost:38471/", false},
                      Match{kGrant, "http://127.0.0.2:38471/", false},
                      Match{kGrant, "http://127.0.0.1.example/", false},
                      Match{kGrant, "ws://127.0.0.1:38471/", false},
                      Match{kGrant, "about:blank", false}, Match{kGrant, "not a url", false}));

INSTANTIATE_TEST_SUITE_P(Subset, PatternMatch,
                         ::testing::Values(
                             // An empty path or "/" stands for any path.
                             Match{"http://127.0.0.1:*", "http://127.0.0.1:9/deep/path?q", true},
                             Match{"http://127.0.0.1:*/", "http://127.0.0.1:9/deep/path", true},
                             // A literal port only matches itself; none means the default port.
                             Match{"http://127.0.0.1:38471/*", "http://127.0.0.1:38471/x", true},
                             Match{"http://127.0.0.1:38471/*", "http://127.0.0.1:38472/x", false},
                             Match{"http://127.0.0.1/*", "http://127.0.0.1:80/x", true},
                             Match{"http://127.0.0.1/*", "http://127.0.0.1:81/x", false},
                             Match{"https://*.example.com/*", "https://a.b.example.com/", true},
                             Match{"https://*.example.com/*", "https://example.com/", false},
                             Match{"https://Example.COM/api/*", "https://example.com/api/v1", true},
                             Match{"https://example.com/api/*", "https://example.com/apix", false},
                             Match{"https://example.com/a/*/c", "https://example.com/a/b/x/c",
                                   true},
                             Match{"*://example.com/*", "ftp://example.com/f", true},
                             // A pattern that names a query or fragment checks it.
                             Match{"https://example.com/*?a=*", "https://example.com/p?a=1", true},
                             Match{"https://example.com/*?a=*", "https://example.com/p?b=1", false},
                             Match{"https://example.com/*#top", "https://example.com/p#top", true},
                             Match{"https://example.com/*#top", "https://example.com/p", false}));

// The two loops separate the two messages: the first holds texts reported as invalid, such as an
// empty one, a missing scheme, a non-numeric port or an empty host. The second holds texts
// reported as unsupported syntax, such as named groups, regular expressions, braces and a scheme
// without "//".
TEST(UrlPattern, RefusesTextsOutsideTheSubset) {
  for (const char* text :
       {"", "127.0.0.1:*/*", "/*", "http://h:port/*", "ht tp://h/", "http:///*"}) {
    auto p = UrlPattern::parse(text);
    EXPECT_FALSE(p.ok()) << text;
    if (!p.ok()) {
      EXPECT_EQ(p.error(), "invalid URL pattern") << text;
    }
  }
  for (const char* text :
       {"http://h/:id", "http://h/(\\d+)", "http://h/{a}?", "http://h/*+", "mailto:*", "http:/x"}) {
    auto p = UrlPattern::parse(text);
    EXPECT_FALSE(p.ok()) << text;
    if (!p.ok()) {
      EXPECT_EQ(p.error(), "unsupported URL pattern syntax") << text;
    }
  }
}

TEST(UrlPattern, EscapedCharactersAreLiteral) {
  // The C++ literal's double backslash puts a single one in the pattern, so the first star stands
  // for itself while the last remains a wildcard. The axb URL would match if the escape were
  // ignored.
  auto p = UrlPattern::parse("https://example.com/a\\*b/*");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_TRUE(p->matches(std::string_view("https://example.com/a*b/c")));
  EXPECT_FALSE(p->matches(std::string_view("https://example.com/axb/c")));
}

}  // namespace
}  // namespace orvo::platform::url
