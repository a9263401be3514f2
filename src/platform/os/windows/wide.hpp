#pragma once
// UTF-8 text to the UTF-16 that Windows takes, and back.

#include <optional>
#include <string>
#include <string_view>

namespace orvo::platform::os::windows {

// nullopt when the text is not valid UTF-8.
std::optional<std::wstring> to_wide(std::string_view text);
// nullopt when the text is not valid UTF-16 (a lone surrogate).
std::optional<std::string> to_utf8(std::wstring_view text);

}  // namespace orvo::platform::os::windows
