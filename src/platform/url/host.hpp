#pragma once
// Host parsing: domains (through IDNA), IPv4 and IPv6 addresses, opaque hosts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvo::platform::url {

// Parses a host as it appears in a URL (still percent-encoded) and returns its
// serialisation: a lower-case ASCII domain, a dotted IPv4 address, "[v6]", or,
// when `opaque` (non-special schemes), the opaque host percent-encoded.
Result<std::string> parse_host(std::string_view input, bool opaque);

// IPv4 in every form the URL rules accept (decimal, octal, hex, 1 to 4 parts).
Result<uint32_t> parse_ipv4(std::string_view input);
// The text between the brackets of an IPv6 host.
Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);

std::string serialise_ipv4(uint32_t address);
// The shortest form: the first longest run of two or more zero pieces becomes "::".
std::string serialise_ipv6(const std::array<uint16_t, 8>& address);

// True when the last label (ignoring one trailing dot) is a number, which makes
// the whole host an IPv4 address.
bool ends_in_a_number(std::string_view domain);

}  // namespace orvo::platform::url
