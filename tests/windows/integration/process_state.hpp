#pragma once
// What the supervisor's tests ask of Windows about a process they know only
// by its id (a grandchild, a server started by another program). The Linux
// build has a file of the same name and use
// (tests/integration/server/posix/process_state.hpp).

#include <windows.h>

#include <cstdint>

namespace orvo::server_test {

// Gone, or ended (a handle someone still holds keeps an ended process's
// id from being reused, so an ended process answers as ended).
inline bool process_ended(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Ends the process from outside, as the task manager would, with the code.
inline bool end_from_outside(std::uint32_t pid, UINT code) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr) return false;
  const bool ended = ::TerminateProcess(process, code) != 0;
  ::CloseHandle(process);
  return ended;
}

// Ends the process from outside at once (a clean-up after a failed check).
inline void end_process(std::uint32_t pid) {
  end_from_outside(pid, 1);
}

}  // namespace orvo::server_test
