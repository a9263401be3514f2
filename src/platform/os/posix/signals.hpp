#pragma once
// Signals, the POSIX way a process ends other than by exiting.

#include <string>

#include "platform/os/process.hpp"

namespace orvo::platform::os::posix {

// "SIGKILL" for 9; "SIG<number>" when the system has no name for it.
std::string signal_name(int signal);

// The status of a process that a signal ended: its ending reads
// "signal: {} ({})" with the number and name, e.g. "signal: 9 (SIGKILL)".
ExitStatus ended_by_signal(int signal);

}  // namespace orvo::platform::os::posix
