/*
 * Checks how a release manifest becomes either the release for one target or an error text, along
 * with the update decision and the date-time check. Most tests copy one valid document, change it,
 * turn it back into text and pass that text to `read_manifest`, so a failure points at the edit.
 * The rejection and version tests are tables whose rows carry the input and the expected outcome.
 * No test changes shared state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/components/updater/manifest.hpp"
#include "platform/json.hpp"
#include "support/update_fixtures.hpp"

namespace orvo::platform::components::updater {
namespace {

// Held in base64 as the manifest carries it; the first test expects the decoded two-line text
// back, so the decoding is part of what `read_manifest` does.
const std::string kSignature = test_support::base64_of("untrusted comment: x\nAAAA\n");

// Returns a new document on each call, so a test can edit its copy freely. A braced list of pairs
// that start with a string becomes a JSON object; that is why the single target needs an extra
// pair of braces, without which it would become a two-element array.
Json good_manifest() {
  return Json{{"version", "0.5.0"},
              {"notes", "Faster start"},
              {"pub_date", "2026-12-20T10:00:00Z"},
              {"platforms",
               {{"linux-x86_64",
                 {{"url", "https://updates.example/orvo-0.5.0-linux-x86_64.tar.gz"},
                  {"signature", kSignature},
                  {"length", 98765432}}}}}};
}

TEST(Manifest, ReadsTheEntryOfTheTarget) {
  auto release = read_manifest(good_manifest().dump(), "linux-x86_64");
  ASSERT_TRUE(release.ok()) << release.error();
  EXPECT_EQ(release->version, "0.5.0");
  EXPECT_EQ(release->notes, "Faster start");
  EXPECT_EQ(release->pub_date, "2026-12-20T10:00:00Z");
  EXPECT_EQ(release->url, "https://updates.example/orvo-0.5.0-linux-x86_64.tar.gz");
  EXPECT_EQ(release->signature, "untrusted comment: x\nAAAA\n");
  EXPECT_EQ(release->length, 98765432u);
}

TEST(Manifest, IgnoresUnknownMembersAndLeavesNotesOptional) {
  Json manifest = good_manifest();
  manifest.erase("notes");
  manifest["channel"] = "beta";
  manifest["platforms"]["linux-x86_64"]["sha256"] = "abc";
  // The entry of another target is a bare number here, yet reading succeeds: the entry of the
  // requested target is the one that has to be well formed.
  manifest["platforms"]["windows-x86_64"] = 7;
  auto release = read_manifest(manifest.dump(), "linux-x86_64");
  ASSERT_TRUE(release.ok()) << release.error();
  // Missing notes read as an empty string. Notes that are present but not a string are refused, as
  // the rejection table shows.
  EXPECT_EQ(release->notes, "");
}

TEST(Manifest, TheBuildTargetNamesThisMachine) {
  // Ties the test to a Linux x86_64 build; on another platform the expected text has to change.
  EXPECT_EQ(build_target(), "linux-x86_64");
}

TEST(Manifest, Rejections) {
  struct Case {
    const char* what;
    std::string text;
    // A part of the expected error, looked up with `find`, so a row may leave out the common
    // prefix or the offending value.
    const char* error;
  };
  auto with = [](auto edit) {
    Json manifest = good_manifest();
    edit(manifest);
    return manifest.dump();
  };
  // The explicit `Json&` matters: a plain `auto` return would copy the entry, and the edits would
  // be lost.
  auto entry = [](Json& m) -> Json& { return m["platforms"]["linux-x86_64"]; };
  // Rows should break one rule at a time. The row over the cap adds 65536 spaces to a valid
  // document: trailing spaces are legal JSON, so size alone refuses it. February 30 has the right
  // shape and fails on the calendar.
  const Case cases[] = {
      {"not JSON", "{\"version\": ", "invalid release manifest: "},
      {"trailing text", good_manifest().dump() + " x", "invalid release manifest: "},
      {"not UTF-8", "{\"version\":\"\xff\"}",
       "invalid release manifest: the document is not valid UTF-8"},
      {"over the cap", good_manifest().dump() + std::string(kManifestMaxBytes, ' '),
       "invalid release manifest: larger than 65536 bytes"},
      {"not an object", "[]", "invalid release manifest: not a JSON object"},
      {"no version", with([](Json& m) { m.erase("version"); }),
       "invalid release manifest: `version` is missing"},
      {"version a number", with([](Json& m) { m["version"] = 5; }),
       "invalid release manifest: `version` is not a string"},
      {"bad version", with([](Json& m) { m["version"] = "0.5"; }),
       "invalid release manifest: `version` 0.5: expected MAJOR.MINOR.PATCH"},
      {"notes not text", with([](Json& m) { m["notes"] = Json::array(); }),
       "invalid release manifest: `notes` is not a string"},
      {"no pub_date", with([](Json& m) { m.erase("pub_date"); }),
       "invalid release manifest: `pub_date` is missing"},
      {"pub_date not RFC 3339", with([](Json& m) { m["pub_date"] = "2026-12-20 10:00"; }),
       "invalid release manifest: `pub_date` 2026-12-20 10:00 is not an RFC 3339 date-time"},
      {"pub_date without zone", with([](Json& m) { m["pub_date"] = "2026-12-20T10:00:00"; }),
       "is not an RFC 3339 date-time"},
      {"pub_date on Feb 30", with([](Json& m) { m["pub_date"] = "2026-02-30T10:00:00Z"; }),
       "is not an RFC 3339 date-time"},
      {"no platforms", with([](Json& m) { m.erase("platforms"); }),
       "invalid release manifest: `platforms` is missing or not an object"},
      {"no entry for the target", with([](Json& m) { m["platforms"].erase("linux-x86_64"); }),
       "the release manifest has no package for linux-x86_64"},
      {"http url", with([&](Json& m) { entry(m)["url"] = "http://updates.example/o.tar.gz"; }),
       "`url` http://updates.example/o.tar.gz is not an https URL"},
      {"file url", with([&](Json& m) { entry(m)["url"] = "file:///etc/passwd"; }),
       "is not an https URL"},
      {"relative url", with([&](Json& m) { entry(m)["url"] = "/o.tar.gz"; }),
       "`url` does not parse"},
      {"no url", with([&](Json& m) { entry(m).erase("url"); }),
       "invalid release manifest: `platforms.linux-x86_64`: `url` is missing"},
      {"no signature", with([&](Json& m) { entry(m).erase("signature"); }),
       "`signature` is missing"},
      {"signature not base64", with([&](Json& m) { entry(m)["signature"] = "%%%"; }),
       "`signature` is not base64"},
      {"no length", with([&](Json& m) { entry(m).erase("length"); }), "`length` is missing"},
      {"length zero", with([&](Json& m) { entry(m)["length"] = 0; }),
       "`length` is not a positive integer"},
      {"length negative", with([&](Json& m) { entry(m)["length"] = -5; }),
       "`length` is not a positive integer"},
      {"length fractional", with([&](Json& m) { entry(m)["length"] = 1.5; }),
       "`length` is not a positive integer"},
      {"length text", with([&](Json& m) { entry(m)["length"] = "100"; }),
       "`length` is not a positive integer"},
  };
  for (const Case& c : cases) {
    auto release = read_manifest(c.text, "linux-x86_64");
    // Has to stop the test when a row is accepted, because the next line reads the error.
    ASSERT_FALSE(release.ok()) << c.what;
    EXPECT_NE(release.error().find(c.error), std::string::npos)
        << c.what << ": " << release.error();
  }
}

TEST(Manifest, OnlyAStrictlyNewerVersionIsAnUpdate) {
  // Offers measured against 0.4.0. Build metadata does not count, so 0.4.0+build.2 is equal and no
  // update; 0.4.0-rc.1 comes before 0.4.0; 0.4.1-rc.1 is a pre-release too, but its higher patch
  // number puts it ahead.
  struct Case {
    const char* offered;
    bool update;
  } cases[] = {{"0.5.0", true},  {"0.4.1", true},          {"1.0.0-alpha", true},
               {"0.4.0", false}, {"0.4.0+build.2", false}, {"0.4.0-rc.1", false},
               {"0.3.9", false}, {"0.0.1", false},         {"0.4.1-rc.1", true}};
  auto current = parse_version("0.4.0");
  ASSERT_TRUE(current.ok());
  for (const Case& c : cases) {
    Json manifest = good_manifest();
    manifest["version"] = c.offered;
    auto release = read_manifest(manifest.dump(), "linux-x86_64");
    ASSERT_TRUE(release.ok()) << c.offered;
    EXPECT_EQ(is_update(*release, *current), c.update) << c.offered;
  }
}

TEST(Manifest, Rfc3339DateTimes) {
  // Lower-case `t` and `z`, a fraction and numeric offsets are valid. Second 60 passes on a day
  // that had no leap second, so there is no lookup of real ones.
  for (const char* good : {"2026-12-20T10:00:00Z", "2026-12-20t10:00:00z", "2024-02-29T23:59:60Z",
                           "2026-12-20T10:00:00.123+01:00", "2026-12-20T10:00:00-08:30"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // 2025 has no February 29, hour 24 is out of range, a dot needs digits after it, and an offset
  // needs its colon. The trailing space shows that the whole text has to match.
  for (const char* bad :
       {"", "2026-12-20", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-12-20T24:00:00Z",
        "2026-12-20T10:00:00.Z", "2026-12-20T10:00:00+0100", "2026-12-20T10:00:00Z ",
        "20261220T100000Z"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvo::platform::components::updater
