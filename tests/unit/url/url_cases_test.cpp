// The URLs the shell itself handles: server URL, navigation guard, external links,
// and the error texts its callers show.

#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.hpp"

namespace orvo::platform::url {
namespace {

// An input that must parse, with its expected serialised forms. An origin of "null" is the text
// that an opaque origin gives, not a null pointer.
struct Case {
  const char* input;
  const char* href;
  const char* origin;
};

class UrlParsesTo : public ::testing::TestWithParam<Case> {};

TEST_P(UrlParsesTo, HrefAndOrigin) {
  const Case& c = GetParam();
  auto url = parse(c.input);
  // Stops here on a failed parse, since the lines below read the URL.
  ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->origin(), c.origin);
}

// Some hosts are numbers in disguise: in 0x7f.1 the last part fills the remaining three bytes,
// 2130706433 is 127 * 2^24 + 1, and 0177 is octal for 127, so all three give 127.0.0.1. In
// `p@ss@h` the last @ ends the credentials and the earlier one is encoded. `%2e%2E` counts as `..`
// and removes `c`. A blob URL takes the origin of the URL inside it.
INSTANTIATE_TEST_SUITE_P(
    ShellUrls, UrlParsesTo,
    ::testing::Values(
        // The server URL gains its final slash.
        Case{"http://127.0.0.1:38471", "http://127.0.0.1:38471/", "http://127.0.0.1:38471"},
        Case{"http://127.0.0.1:38471/settings?tab=2#top",
             "http://127.0.0.1:38471/settings?tab=2#top", "http://127.0.0.1:38471"},
        // The default port is elided, so an explicit :80 is the same origin.
        Case{"http://127.0.0.1:80/", "http://127.0.0.1/", "http://127.0.0.1"},
        Case{"https://example.com:443/a", "https://example.com/a", "https://example.com"},
        // External links hand on the normalised form.
        Case{"HTTPS://Example.COM", "https://example.com/", "https://example.com"},
        Case{"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f",
             "https://example.com"},
        Case{"mailto:someone@example.com?subject=Hi there",
             "mailto:someone@example.com?subject=Hi%20there", "null"},
        Case{"MAILTO:a@b", "mailto:a@b", "null"}, Case{"about:blank", "about:blank", "null"},
        Case{"about:blank#x", "about:blank#x", "null"},
        Case{"about:srcdoc", "about:srcdoc", "null"},
        Case{"file:///C|/x/../y", "file:///C:/y", "null"},
        Case{"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "http://[::1]:8080"},
        Case{"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
        Case{"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1"},
        Case{"http://0177.0.0.01/", "http://127.0.0.1/", "http://127.0.0.1"},
        Case{"http://bücher.example/", "http://xn--bcher-kva.example/",
             "http://xn--bcher-kva.example"},
        Case{"http://a/b/./c/%2e%2E/d", "http://a/b/d", "http://a"},
        Case{"http://user:p@ss@h/", "http://user:p%40ss@h/", "http://h"},
        Case{"blob:http://127.0.0.1:38471/uuid", "blob:http://127.0.0.1:38471/uuid",
             "http://127.0.0.1:38471"}));

TEST(Url, AboutUrlsKeepTheirPathForTheNavigationGuard) {
  for (const char* text : {"about:blank", "about:blank#x", "about:srcdoc"}) {
    auto url = parse(text);
    ASSERT_TRUE(url.ok()) << text;
    EXPECT_EQ(url->scheme(), "about");
    // No slash follows the scheme, so the path is one opaque text and relative references have
    // nothing to resolve against.
    EXPECT_TRUE(url->cannot_be_a_base());
    EXPECT_FALSE(url->has_host());
  }
  // The path leaves out the fragment, so a check for `blank` also matches `about:blank#x`.
  EXPECT_EQ(parse("about:blank#x")->pathname(), "blank");
  EXPECT_EQ(parse("about:blank#x")->hash(), "#x");
  EXPECT_EQ(parse("about:srcdoc")->pathname(), "srcdoc");
  // Other about: pages parse just as well, so a caller must look at the path, not at whether
  // parsing succeeded.
  EXPECT_EQ(parse("about:config")->pathname(), "config");
}

TEST(Url, ComponentsOfTheServerUrl) {
  auto url = parse("http://127.0.0.1:38471/settings?tab=2#top");
  ASSERT_TRUE(url.ok());
  // The getters differ in punctuation: `protocol` keeps the colon and `scheme` drops it, `host`
  // includes the port and `hostname` does not, and `search` and `hash` keep their leading mark.
  EXPECT_EQ(url->protocol(), "http:");
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->host(), "127.0.0.1:38471");
  EXPECT_EQ(url->hostname(), "127.0.0.1");
  EXPECT_EQ(url->port(), 38471);
  EXPECT_EQ(url->effective_port(), 38471);
  EXPECT_EQ(url->pathname(), "/settings");
  EXPECT_EQ(url->search(), "?tab=2");
  EXPECT_EQ(url->hash(), "#top");
  EXPECT_TRUE(url->has_host());
}

TEST(Url, EffectivePortFallsBackToTheSchemeDefault) {
  // `port` is empty when the URL names none. `effective_port` then uses the scheme's default, and
  // stays empty for mailto, which has none. An explicit port, such as 99 on the unknown scheme
  // foo, is used as given.
  EXPECT_EQ(parse("http://h/")->port(), std::nullopt);
  EXPECT_EQ(parse("http://h/")->effective_port(), 80);
  EXPECT_EQ(parse("http://h:80/")->effective_port(), 80);
  EXPECT_EQ(parse("https://h/")->effective_port(), 443);
  EXPECT_EQ(parse("ws://h/")->effective_port(), 80);
  EXPECT_EQ(parse("wss://h/")->effective_port(), 443);
  EXPECT_EQ(parse("ftp://h/")->effective_port(), 21);
  EXPECT_EQ(parse("mailto:a@b")->effective_port(), std::nullopt);
  EXPECT_EQ(parse("foo://h:99/")->effective_port(), 99);
}

TEST(Url, RelativeReferencesResolveAgainstTheBase) {
  // The base has a path, a query and a fragment, to show what each reference keeps. `c` replaces
  // the last segment `b`, `?x` keeps the path, `#y` keeps the query too, and `//other/` keeps just
  // the scheme.
  auto base = parse("http://127.0.0.1:38471/a/b?q#f");
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(parse("c", &*base)->href(), "http://127.0.0.1:38471/a/c");
  EXPECT_EQ(parse("../c", &*base)->href(), "http://127.0.0.1:38471/c");
  EXPECT_EQ(parse("?x", &*base)->href(), "http://127.0.0.1:38471/a/b?x");
  EXPECT_EQ(parse("#y", &*base)->href(), "http://127.0.0.1:38471/a/b?q#y");
  EXPECT_EQ(parse("//other/", &*base)->href(), "http://other/");
  // This form takes the base as text and parses it itself.
  EXPECT_EQ(parse("/settings", "http://127.0.0.1:38471/")->href(),
            "http://127.0.0.1:38471/settings");
}

// An input that must be refused, with the complete error text; it is compared whole, so a change
// of wording shows up here.
struct Failure {
  const char* input;
  const char* error;
};

class UrlFails : public ::testing::TestWithParam<Failure> {};

TEST_P(UrlFails, WithItsText) {
  auto url = parse(GetParam().input);
  // The message reads `url->href()` only when the assertion fails, which is when there is a URL to
  // read.
  ASSERT_FALSE(url.ok()) << GetParam().input << " gave " << url->href();
  EXPECT_EQ(url.error(), GetParam().error);
}

// Several rows sit just past a limit: port 65536, an IPv4 part of 256, 0x100000000 which is 2^32,
// and nine IPv6 groups. `a%25b` decodes to `a%b`, and the percent sign is then refused. The same
// `a<b` gives another text under foo, whose hosts are not treated as domains.
INSTANTIATE_TEST_SUITE_P(
    Errors, UrlFails,
    ::testing::Values(Failure{"example.com/page", "relative URL without a base"},
                      Failure{"", "relative URL without a base"},
                      Failure{"/settings", "relative URL without a base"},
                      Failure{"http://h:65536/", "invalid port number"},
                      Failure{"http://h:8x/", "invalid port number"},
                      Failure{"http:///", "empty host"}, Failure{"http://user@/", "empty host"},
                      Failure{"http://xn--a.com/", "invalid international domain name"},
                      Failure{"http://\xE2\x80\x8D.com/", "invalid international domain name"},
                      Failure{"http://1.2.3.256/", "invalid IPv4 address"},
                      Failure{"http://0x100000000/", "invalid IPv4 address"},
                      Failure{"http://[::1/", "invalid IPv6 address"},
                      Failure{"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
                      Failure{"http://a<b/", "invalid domain character"},
                      Failure{"http://a%25b/", "invalid domain character"},
                      Failure{"foo://a<b/", "invalid host character"}));

TEST(Url, ABaseThatDoesNotParseGivesItsOwnError) {
  // "no base" has no scheme, so it fails as a relative URL itself, and that error is what comes
  // back.
  auto url = parse("x", "no base");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "relative URL without a base");
  EXPECT_FALSE(parse("x", "mailto:a@b").ok());  // an opaque path is no base
}

TEST(Url, AnyBytesGiveAUrlOrAnError) {
  // Invalid UTF-8 reads as U+FFFD, which a path percent-encodes and a host refuses.
  auto path = parse("http://h/\xFF\xC3");
  ASSERT_TRUE(path.ok());
  // Two bad bytes give two replacement characters, each encoded as %EF%BF%BD.
  EXPECT_EQ(path->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("http://\xFF/").ok());
  // The explicit length, 9 characters plus the NUL and `x`, is needed because a plain C string
  // would end at the NUL.
  const std::string nul("http://h/\0x", 11);
  EXPECT_EQ(parse(nul)->pathname(), "/%00x");
}

}  // namespace
}  // namespace orvo::platform::url
