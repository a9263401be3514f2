#pragma once
// Release versions as SemVer 2.0.0 writes them, and their precedence.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace orvo::platform::components::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // after "+", ignored by precedence
};

// "MAJOR.MINOR.PATCH[-pre][+build]": numbers without leading zeros,
// identifiers of [0-9A-Za-z-], numeric pre-release identifiers without
// leading zeros. Err names what is wrong.
Result<Version> parse_version(std::string_view text);

// Precedence: <0 when a comes before b, 0 when equal (build ignored), >0
// after. A pre-release comes before its release; identifiers are compared
// left to right, numeric ones as numbers and below alphanumeric ones; a
// shorter list that is a prefix of the other comes first.
int compare_versions(const Version& a, const Version& b);

}  // namespace orvo::platform::components::updater
