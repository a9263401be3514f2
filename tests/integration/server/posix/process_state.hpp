#pragma once
// What the supervisor's tests ask of POSIX about a process they know only by
// its id. The Windows build has a file of the same name and use
// (tests/windows/integration/process_state.hpp).

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "integration/server/server_test_support.hpp"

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

// Ends the process from outside at once (a clean-up after a failed check).
inline void end_process(std::uint32_t pid) {
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace orvo::server_test
