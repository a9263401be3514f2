#include "platform/components/updater/semver.hpp"

#include <algorithm>
#include <limits>

namespace orvo::platform::components::updater {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (!all_digits(text)) return Err{std::string(what) + " is not a number"};
  if (text.size() > 1 && text[0] == '0') return Err{std::string(what) + " has a leading zero"};
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return Err{std::string(what) + " is too large"};
    }
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers, none empty, each of [0-9A-Za-z-].
Result<std::vector<std::string>> split_identifiers(std::string_view text, std::string_view what) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return Err{std::string(what) + " has an empty identifier"};
    if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return Err{std::string(what) + " has a character other than [0-9A-Za-z-]"};
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Validated without leading zeros: the longer one is the larger number.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_numeric) return -1;
  if (b_numeric) return 1;
  const int order = a.compare(b);  // ASCII order
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version version;
  std::string_view rest = text;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = split_identifiers(rest.substr(plus + 1), "the build metadata");
    if (!build) return Err{build.error()};
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = split_identifiers(rest.substr(dash + 1), "the pre-release");
    if (!pre) return Err{pre.error()};
    for (const std::string& part : *pre) {
      if (all_digits(part) && part.size() > 1 && part[0] == '0') {
        return Err{"the pre-release identifier " + part + " has a leading zero"};
      }
    }
    version.pre = std::move(pre.value());
    rest = rest.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"the major version", "the minor version", "the patch version"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return Err{"expected MAJOR.MINOR.PATCH"};
    }
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return Err{number.error()};
    *fields[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return version;
}

int compare_versions(const Version& a, const Version& b) {
  if (int c = compare_numbers(a.major, b.major); c != 0) return c;
  if (int c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (int c = compare_numbers(a.patch, b.patch); c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;  // the release follows its pre-releases
  }
  const std::size_t common = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (int c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  }
  return compare_numbers(a.pre.size(), b.pre.size());
}

}  // namespace orvo::platform::components::updater
