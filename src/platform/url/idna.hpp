#pragma once
// Domain to ASCII: UTS #46 processing with the options the URL rules fix.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvo::platform::url {

// Maps a UTF-8 domain to its ASCII form (lower case, "xn--" labels for non-ASCII
// ones). Non-transitional, with the bidi and joiner checks; hyphen placement and
// DNS lengths are not checked. Fails with "invalid international domain name".
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace orvo::platform::url
