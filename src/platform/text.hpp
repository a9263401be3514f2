#pragma once
// UTF-8 text helpers shared by the shell.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::platform {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// Cuts Unicode White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// The first max_chars Unicode scalar values of valid UTF-8 text, never
// splitting a character.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace orvo::platform
