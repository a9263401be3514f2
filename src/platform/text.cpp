/*
 * Walks UTF-8 text one sequence at a time to validate, repair, trim or shorten it. The public
 * functions share one strict decoder step, whose result of 0 marks malformed input, and each picks
 * its own way past such bytes. That step reads the first byte unchecked, so the loops call it only
 * while input remains.
 */
#include "platform/text.hpp"

#include <cstdint>

namespace orvo::platform {
namespace {

// Length of the valid UTF-8 sequence at the start of bytes, or 0.
std::size_t valid_sequence_length(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte has narrower bounds after some lead bytes: E0 and F0 raise the minimum to
  // refuse overlong forms, ED lowers the maximum to refuse surrogates, and F4 lowers it to stop at
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return 0;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
  }
  return length;
}

// How many bytes of the maximal invalid subpart at the start to replace.
std::size_t invalid_prefix_length(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  std::size_t expect = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    expect = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    expect = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    expect = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // Stops before the first byte that cannot continue the sequence: for E2 82 41 the result is 2,
  // and 41 is then read afresh as a letter. The result is at least 1, so utf8_lossy moves forward
  // on every pass.
  std::size_t i = 1;
  for (; i < expect && i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) break;
  }
  return i;
}

char32_t decode_at(std::string_view text, std::size_t pos, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (length == 1) return b0;
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
  // 82 AC gives 2, then 0x82, then 0x20AC.
  char32_t cp = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  return cp;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = valid_sequence_length(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = valid_sequence_length(bytes);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(invalid_prefix_length(bytes));
      continue;
    }
    out.append(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = 0;  // end of the last non-white character
  bool seen = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t sequence = valid_sequence_length(text.substr(pos));
    // A malformed byte counts as one non-white character, so it is kept and stops the trimming.
    const std::size_t length = sequence == 0 ? 1 : sequence;
    const bool white = sequence != 0 && is_white_space(decode_at(text, pos, length));
    if (!white) {
      if (!seen) start = pos;
      seen = true;
      end = pos + length;
    }
    pos += length;
  }
  // Text that is all white yields an empty view at its end, still pointing into the caller's
  // buffer.
  if (!seen) return text.substr(text.size());
  return text.substr(start, end - start);
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
    std::size_t length = valid_sequence_length(text.substr(pos));
    pos += length == 0 ? 1 : length;
  }
  return text.substr(0, pos);
}

}  // namespace orvo::platform
