#include "platform/acl/label_glob.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvo::platform::acl {
namespace {

// A byte that starts no valid UTF-8 sequence stands for itself, kept apart
// from every code point.
constexpr std::uint32_t kLoneByte = 0x110000;

struct Char {
  std::uint32_t value = 0;
  std::size_t size = 0;  // bytes taken
};

// The character at pos (pos < text.size()).
Char char_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t size = 0;
  std::uint32_t value = 0;
  std::uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {kLoneByte + lead, 1};
  }
  if (pos + size > text.size()) return {kLoneByte + lead, 1};
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {kLoneByte + lead, 1};
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {kLoneByte + lead, 1};
  }
  return {value, size};
}

bool in_class(std::string_view name, std::uint32_t c) {
  if (c >= 0x80) return false;
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool print = c >= 0x20 && c < 0x7F;
  const bool space = c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "alpha") return upper || lower;
  if (name == "digit") return digit;
  if (name == "alnum") return upper || lower || digit;
  if (name == "upper") return upper;
  if (name == "lower") return lower;
  if (name == "space") return space;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "punct") return print && c != ' ' && !upper && !lower && !digit;
  if (name == "print") return print;
  if (name == "graph") return print && c != ' ';
  if (name == "cntrl") return c < 0x20 || c == 0x7F;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}

struct SetMatch {
  bool matched = false;
  std::size_t end = 0;          // just past the closing "]"
  bool spoils_pattern = false;  // a range cut short by the pattern's end
};

// The set that starts at pattern[pos] == '['; nullopt when it has no "]",
// and the "[" is then an ordinary character. A "-" that the pattern's end
// follows inside a set leaves the whole pattern matching nothing, unless the
// set holds a "[" before it (glibc's fnmatch then only finds no "]").
std::optional<SetMatch> match_set(std::string_view pattern, std::size_t pos, std::uint32_t c) {
  std::size_t i = pos + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  bool holds_bracket = false;
  while (i < pattern.size()) {
    if (pattern[i] == ']' && !first) return SetMatch{matched != negated, i + 1};
    first = false;
    if (pattern.compare(i, 2, "[:") == 0) {
      const std::size_t close = pattern.find(":]", i + 2);
      if (close != std::string_view::npos) {
        matched = matched || in_class(pattern.substr(i + 2, close - i - 2), c);
        i = close + 2;
        continue;
      }
    }
    if (pattern[i] == '\\') {
      if (++i == pattern.size()) return std::nullopt;
    }
    const Char low = char_at(pattern, i);
    i += low.size;
    std::uint32_t high = low.value;
    holds_bracket = holds_bracket || low.value == '[';
    if (i + 1 == pattern.size() && pattern[i] == '-' && !holds_bracket) {
      return SetMatch{false, i + 1, true};
    }
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      if (pattern[i] == '\\' && ++i == pattern.size()) return std::nullopt;
      const Char end = char_at(pattern, i);
      i += end.size;
      high = end.value;
    }
    matched = matched || (c >= low.value && c <= high);
  }
  return std::nullopt;
}

}  // namespace

bool label_glob_matches(std::string_view pattern, std::string_view label) {
  std::size_t p = 0;
  std::size_t t = 0;
  // Where the last "*" was, and where in the label its run ends for now: on
  // a mismatch the run grows by one character and matching resumes.
  std::optional<std::size_t> star_pattern;
  std::size_t star_label = 0;
  while (t < label.size()) {
    const Char c = char_at(label, t);
    bool advanced = false;
    if (p < pattern.size()) {
      const char token = pattern[p];
      if (token == '*') {
        star_pattern = ++p;
        star_label = t;
        continue;
      }
      if (token == '?') {
        ++p;
        advanced = true;
      } else if (token == '[') {
        if (const auto set = match_set(pattern, p, c.value)) {
          if (set->spoils_pattern) return false;
          if (set->matched) {
            p = set->end;
            advanced = true;
          }
        } else if (c.value == '[') {
          ++p;
          advanced = true;
        }
      } else {
        std::size_t at = p;
        if (token == '\\') ++at;
        if (at < pattern.size()) {
          const Char want = char_at(pattern, at);
          if (want.value == c.value) {
            p = at + want.size;
            advanced = true;
          }
        }
      }
    }
    if (advanced) {
      t += c.size;
      continue;
    }
    if (!star_pattern) return false;
    star_label += char_at(label, star_label).size;
    t = star_label;
    p = *star_pattern;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace orvo::platform::acl
