#include "platform/os/windows/exit_code.hpp"

#include <cstdio>

namespace orvo::platform::os::windows {

std::string exit_status_text(std::uint32_t code) {
  if ((code & 0x80000000u) == 0) return "exit code: " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
  return std::string("exit code: 0x") + hex;
}

}  // namespace orvo::platform::os::windows
