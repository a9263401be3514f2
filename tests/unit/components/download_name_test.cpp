// The names downloads are saved under.
#include "platform/components/download/download_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvo::platform::components {
namespace {

struct NameCase {
  std::string suggested;
  std::string expected;
};

TEST(DownloadName, MadeSafe) {
  const NameCase cases[] = {
      {"report.csv", "report.csv"},
      {"", "download"},
      {"...", "download"},
      {"/", "_"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"..\\secret.txt", "_secret.txt"},
      {".bashrc", "bashrc"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {"tab\there\nnew\x7f.txt", "tab_here_new_.txt"},
      {"c1\xc2\x85.txt", "c1_.txt"},     // U+0085, a control character
      {"bad\xff\xfe.txt", "bad__.txt"},  // not UTF-8
      {"cut\xe2\x82.txt", "cut__.txt"},  // a sequence cut short
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac.pdf", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.pdf"},
      {"name with spaces.tar.gz", "name with spaces.tar.gz"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
  }
}

TEST(DownloadName, LongNamesAreCutAtACharacterKeepingTheExtension) {
  // 300 bytes: a two-byte character across the cut, then the extension.
  std::string stem(249, 'a');
  for (int i = 0; i < 20; ++i) stem += "\xc3\xa9";
  const std::string name = safe_download_name(stem + ".json");
  EXPECT_LE(name.size(), kMaxFileNameBytes);
  EXPECT_EQ(name, std::string(249, 'a') + ".json");  // "é" would not fit whole

  std::string odd(249, 'b');
  odd += "\xc3\xa9\xc3\xa9\xc3\xa9.txt";
  EXPECT_EQ(safe_download_name(odd), std::string(249, 'b') + "\xc3\xa9.txt");

  // No extension worth keeping: the name itself is cut.
  const std::string plain(300, 'x');
  EXPECT_EQ(safe_download_name(plain), std::string(255, 'x'));
  const std::string long_extension = "a." + std::string(298, 'e');
  EXPECT_EQ(safe_download_name(long_extension), long_extension.substr(0, 255));
}

TEST(DownloadName, NumberedAndPartialNamesStayWithinTheLimit) {
  EXPECT_EQ(numbered_download_name("report.csv", 1), "report (1).csv");
  EXPECT_EQ(numbered_download_name("README", 12), "README (12)");
  const std::string full = std::string(251, 'n') + ".txt";
  EXPECT_EQ(numbered_download_name(full, 3), std::string(247, 'n') + " (3).txt");
  EXPECT_EQ(partial_download_name("report.csv"), "report.csv.part");
  const std::string partial = partial_download_name(full);
  EXPECT_LT(partial.size(), kMaxFileNameBytes - 10);
  EXPECT_EQ(partial, full.substr(0, partial.size() - 5) + ".part");
}

TEST(DownloadName, AnExistingFileIsNeverChosen) {
  std::set<std::string> existing{"data.json", "data (1).json", "data (3).json"};
  const auto taken = [&](const std::string& name) { return existing.count(name) > 0; };
  EXPECT_EQ(free_download_name("data.json", taken), "data (2).json");
  EXPECT_EQ(free_download_name("other.json", taken), "other.json");
  const auto all_taken = [](const std::string&) { return true; };
  EXPECT_EQ(free_download_name("data.json", all_taken), std::nullopt);
}

TEST(DownloadName, CutKeepsWholeCharacters) {
  EXPECT_EQ(cut_utf8("abc", 5), "abc");
  EXPECT_EQ(cut_utf8("ab\xe2\x82\xac", 4), "ab");
  EXPECT_EQ(cut_utf8("ab\xe2\x82\xac", 5), "ab\xe2\x82\xac");
  EXPECT_EQ(cut_utf8("\xf0\x9f\x98\x80", 3), "");
}

}  // namespace
}  // namespace orvo::platform::components
