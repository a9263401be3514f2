/*
 * Encodes text for a chosen URL part and decodes %XX sequences. Encoding looks each byte up in a
 * table built at compile time, where one bit stands for membership in one encode set; decoding
 * needs no table and reads the two hex digits directly. The percent sign belongs to no set, so
 * sequences already present in the input pass through the encoder unchanged.
 */
#include "platform/url/percent_encode.hpp"

#include <array>
#include <cstdint>

namespace orvo::platform::url {
namespace {

// One bit per encode set for every byte, so a lookup costs one load.
constexpr std::array<uint8_t, 256> build_table() {
  std::array<uint8_t, 256> t{};
  auto bit = [](EncodeSet s) { return static_cast<uint8_t>(1u << static_cast<unsigned>(s)); };
  // The enumerator's value is the bit position, so an 8-bit entry has room for sets numbered 0 to
  // 7.
  const uint8_t all = bit(EncodeSet::kC0Control) | bit(EncodeSet::kFragment) |
                      bit(EncodeSet::kQuery) | bit(EncodeSet::kSpecialQuery) |
                      bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo);
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) t[c] = all;
  }
  auto add = [&](std::string_view chars, uint8_t bits) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
  };
  const uint8_t query = bit(EncodeSet::kQuery) | bit(EncodeSet::kSpecialQuery) |
                        bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo);
  add(" \"<>", query | bit(EncodeSet::kFragment));
  // No fragment bit here: a further "#" inside a fragment is kept as it is.
  add("#", query);
  add("`", bit(EncodeSet::kFragment) | bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo));
  add("'", bit(EncodeSet::kSpecialQuery));
  add("?{}", bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo));
  add("/:;=@[\\]^|", bit(EncodeSet::kUserinfo));
  return t;
}

constexpr std::array<uint8_t, 256> kTable = build_table();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  return (kTable[byte] >> static_cast<unsigned>(set)) & 1u;
}

// Unencoded bytes are copied as runs: "a b" for a query appends "a", then "%20", then "b". The
// input must not view `out`, whose buffer may move while it grows.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const unsigned shift = static_cast<unsigned>(set);
  size_t run = 0;  // start of the pending run of bytes that need no encoding
  for (size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if ((kTable[b] >> shift) & 1u) {
      out.append(input.data() + run, i - run);
      const char enc[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
      out.append(enc, 3);
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Both digits must lie inside the input, so a trailing "%4" is copied literally.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

}  // namespace orvo::platform::url
