// The label globs against fnmatch(3), whose rules they follow: every short
// pattern and label over the characters that mean something to either.
// fnmatch is POSIX, so this comparison runs in the Linux build only.

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/acl/label_glob.hpp"

namespace orvo::platform::acl {
namespace {

// Every text of up to max_size characters taken from alphabet.
std::vector<std::string> texts(const std::string& alphabet, size_t max_size) {
  std::vector<std::string> out{""};
  for (size_t begin = 0, size = 1; size <= max_size; ++size) {
    const size_t end = out.size();
    for (size_t i = begin; i < end; ++i) {
      for (char c : alphabet) out.push_back(out[i] + c);
    }
    begin = end;
  }
  return out;
}

TEST(LabelGlob, AgreesWithFnmatchOnShortTexts) {
  const auto patterns = texts("ab*?[]!-\\", 5);
  const auto labels = texts("ab-]\\[", 3);
  size_t differences = 0;
  for (const auto& pattern : patterns) {
    for (const auto& label : labels) {
      const bool expected = ::fnmatch(pattern.c_str(), label.c_str(), 0) == 0;
      if (label_glob_matches(pattern, label) != expected && ++differences <= 20) {
        ADD_FAILURE() << "pattern " << pattern << " label " << label << ": fnmatch says "
                      << expected;
      }
    }
  }
  EXPECT_EQ(differences, 0u);
}

TEST(LabelGlob, AgreesWithFnmatchOnClasses) {
  const char* classes[] = {"alpha", "digit", "alnum", "upper", "lower", "space",
                           "blank", "punct", "print", "graph", "cntrl", "xdigit"};
  for (const char* name : classes) {
    const std::string pattern = std::string("[[:") + name + ":]]";
    for (int c = 1; c < 0x80; ++c) {
      const std::string label(1, static_cast<char>(c));
      EXPECT_EQ(label_glob_matches(pattern, label),
                ::fnmatch(pattern.c_str(), label.c_str(), 0) == 0)
          << pattern << " " << c;
    }
  }
}

}  // namespace
}  // namespace orvo::platform::acl
