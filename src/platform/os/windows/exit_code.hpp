#pragma once
// How a Windows exit code reads. Pure.

#include <cstdint>
#include <string>

namespace orvo::platform::os::windows {

// "exit code: 1"; with the highest bit set (exception codes) the code is
// written as 0x and lower-case hexadecimal: "exit code: 0xc0000005".
std::string exit_status_text(std::uint32_t code);

}  // namespace orvo::platform::os::windows
