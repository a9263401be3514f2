#pragma once
// Loads the URL conformance data kept in tests/data/url.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "platform/result.hpp"

namespace orvo::platform::url::testing {

// The conformance data folder of the source tree.
inline std::string testdata_path(const std::string& name) {
  return std::string(ORVO_SOURCE_DIR) + "/tests/data/url/" + name;
}

// A page hands the URL parser scalar values only: a lone surrogate in a JSON
// escape becomes U+FFFD before the text reaches the (UTF-8) parser.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto hex_at = [&](size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const int unit = hex_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = hex_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 2);  // any other escape, kept whole
      ++i;
    }
  }
  return out;
}

// The parsed file, or nullopt after recording a failure.
inline std::optional<nlohmann::json> load_testdata(const std::string& name) {
  const std::string path = testdata_path(name);
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "test data missing: " << path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// The inputs of one data file that this build answers otherwise, each with
// its answer (tests/data/url/<ORVO_URL_DIFFERENCES>); an empty object where
// the build follows the data, as the Linux build does.
inline nlohmann::json known_differences(const std::string& data_file) {
#ifdef ORVO_URL_DIFFERENCES
  auto all = load_testdata(ORVO_URL_DIFFERENCES);
  if (all && all->contains(data_file)) return (*all)[data_file];
#else
  (void)data_file;
#endif
  return nlohmann::json::object();
}

// Checks a listed input's answer (a text, or null for a failure) and notes
// that the input was seen.
inline void expect_known_difference(const nlohmann::json& differences, const std::string& input,
                                    const Result<std::string>& answer,
                                    std::set<std::string>& seen) {
  seen.insert(input);
  const nlohmann::json expected = differences[input];
  if (expected.is_null()) {
    EXPECT_FALSE(answer.ok()) << nlohmann::json(input).dump() << " gave "
                              << (answer ? *answer : "");
  } else {
    EXPECT_EQ(answer.ok() ? *answer : answer.error(), expected.get<std::string>())
        << nlohmann::json(input).dump();
  }
}

}  // namespace orvo::platform::url::testing
