#pragma once
// The UTS #46 step of domain_to_ascii, one implementation per platform: ICU
// where it is built (Linux), the system's IDN conversion on Windows.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvo::platform::url::detail {

// "invalid international domain name", the one failure of domain_to_ascii.
inline constexpr const char* kIdnaError = "invalid international domain name";

// Maps a UTF-8 domain that holds a non-ASCII code point or an "xn--" label:
// non-transitional, with the bidi and joiner checks, hyphen placement and DNS
// lengths not checked, empty labels allowed. Fails with kIdnaError.
Result<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace orvo::platform::url::detail
