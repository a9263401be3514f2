#pragma once
// Loads the URL conformance data kept in tests/data/url.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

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

}  // namespace orvo::platform::url::testing
