/*
 * Turns the host part of a URL into its normal written form or an error. parse_host picks the
 * route: brackets mean IPv6, an opaque host is only checked and percent-encoded, and other input
 * becomes an ASCII domain that is read as IPv4 when its last part looks like a number. Addresses
 * are parsed to integers and written out again, so different spellings of one address give the
 * same text.
 */
#include "platform/url/host.hpp"

#include <climits>
#include <cstdio>

#include "platform/url/idna.hpp"
#include "platform/url/percent_encode.hpp"

namespace orvo::platform::url {
namespace {

constexpr const char* kIpv4Error = "invalid IPv4 address";
constexpr const char* kIpv6Error = "invalid IPv6 address";

// The percent sign is not in this list, so an opaque host may contain escapes; the stricter domain
// check below refuses it.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One part of an IPv4 address. Values past 2^32 saturate: they are refused later
// anyway, and saturating keeps long digit strings from overflowing.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x10" is 16, "010" is 8 and "08" fails because 8 is no octal
  // digit. A lone "0" stays decimal, and "0x" with nothing after it gives 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    const int d = hex_digit(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // The cap stays above 2^32, the largest limit parse_ipv4 tests, and multiplying it by 16 on
    // the next round still fits in 64 bits.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return Err{"invalid host character"};
    }
  }
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;  // "." alone: one empty part
  }
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  // Digits alone are enough, even where parse_ipv4_number refuses them: "a.09" counts as ending in
  // a number, so parse_host reports a bad IPv4 address instead of accepting a domain.
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && c >= '0' && c <= '9';
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::string_view input) {
  std::string_view parts[4];
  size_t count = 0;
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t dot = input.find('.', start);
    // Checked before the store, so a fifth part fails instead of writing past the array.
    if (count == 4) return Err{kIpv4Error};
    parts[count++] = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  uint64_t numbers[4] = {};
  for (size_t i = 0; i < count; ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) return Err{kIpv4Error};
    numbers[i] = *n;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return Err{kIpv4Error};
  }
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return Err{kIpv4Error};
  uint64_t address = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece after the "::", or -1 while none has been seen.
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return Err{kIpv6Error};
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return Err{kIpv6Error};
    // The separator after a piece is consumed below, so a colon here is the second one of a "::".
    // Only one such gap is allowed, since two would leave their lengths ambiguous.
    if (at(p) == ':') {
      if (compress != -1) return Err{kIpv6Error};
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_digit(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return Err{kIpv6Error};
      // The digits were read as hex but belong to a dotted IPv4 tail, so step back and read them
      // again as decimal. The tail fills two pieces, hence the limit of 6 on the next line.
      p -= static_cast<size_t>(length);
      if (piece > 6) return Err{kIpv6Error};
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return Err{kIpv6Error};
          }
        }
        if (at(p) < '0' || at(p) > '9') return Err{kIpv6Error};
        while (at(p) >= '0' && at(p) <= '9') {
          const int digit = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = digit;
          } else if (ipv4_piece == 0) {
            // A further digit after a leading zero is refused, so "01" fails here although
            // parse_ipv4 accepts it as octal.
            return Err{kIpv6Error};
          } else {
            ipv4_piece = ipv4_piece * 10 + digit;
          }
          if (ipv4_piece > 255) return Err{kIpv6Error};
          ++p;
        }
        // Two numbers share a piece: 192 then 168 gives 0xC0, then 0xC0A8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return Err{kIpv6Error};
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address; in "1::" another colon follows, so that passes.
      if (at(p) == -1) return Err{kIpv6Error};
    } else if (at(p) != -1) {
      return Err{kIpv6Error};
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after the gap to the end, last one first, leaving zeros in between.
    // For "::1" compress is 1 and piece is 2, so one swap carries address[1] to address[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return Err{kIpv6Error};
  }
  return address;
}

std::string serialise_ipv4(uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned n = (address >> shift) & 0xFF;
    if (n >= 100) out += static_cast<char>('0' + n / 100);
    // Tests n rather than the tens digit, so 105 keeps its middle zero.
    if (n >= 10) out += static_cast<char>('0' + n / 10 % 10);
    out += static_cast<char>('0' + n % 10);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialise_ipv6(const std::array<uint16_t, 8>& address) {
  int best_start = -1;
  int best_len = 1;  // a single zero piece is not compressed
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly longer, so the first of two equal runs of zeros is the one compressed.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A piece before the run has already written one colon, so a single one completes the "::";
      // at index 0 both are needed. Pieces 1, six zeros, 1 give "[1::1]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    const int len = std::snprintf(buf, sizeof buf, "%x", address[i]);
    out.append(buf, static_cast<size_t>(len));
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_host(std::string_view input, bool opaque) {
  // Comes before the opaque test, so bracketed addresses are handled alike for both kinds of host.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Err{kIpv6Error};
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Err{address.error()};
    return serialise_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(input);
  if (input.empty()) return Err{"empty host"};
  if (input.size() > INT32_MAX / 4) return Err{"invalid international domain name"};
  const bool has_percent = input.find('%') != std::string_view::npos;
  auto ascii = has_percent ? domain_to_ascii(percent_decode(input)) : domain_to_ascii(input);
  if (!ascii) return ascii;
  // Runs on the converted text, so it also covers characters that entered through
  // percent-decoding, as "%2F" does.
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return Err{"invalid domain character"};
    }
  }
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return Err{v4.error()};
    return serialise_ipv4(*v4);
  }
  return ascii;
}

}  // namespace orvo::platform::url
