#pragma once
// What the supervisor's tests ask of POSIX about a process.

#include <cstdint>
#include <string>

#include "server_test_support.hpp"

namespace orvo::server_test {

// Gone, or ended and waiting to be reaped by whoever adopted it.
inline bool process_ended(std::uint32_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace orvo::server_test
