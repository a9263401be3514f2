#pragma once
// The last word of a crashing process: a handler of the faults that end it
// (fatal signals on POSIX), the return addresses on a thread's stack and
// their names, and an end that bypasses the handler.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform::os::crash {

// Runs inside the fault handler, once per process, with the fault's
// description ("fatal signal " and the signal's name here). The fault may have interrupted the
// allocator or the holder of any lock: it may make only async-signal-safe
// calls (os/signal_safe.hpp). Once it returns, the process ends as the fault
// would have ended it. A fault inside it, or on another thread while it
// runs, ends the process that way too (the other thread after a pause, so
// the report can finish).
using FaultReport = void (*)(const char* description);

// Installs the handler of the faults that end a process. Idempotent: the
// first report given stays.
void install_fault_handler(FaultReport report);

// Gives the calling thread what the handler needs when the thread's own
// stack has run out (an alternate signal stack here, kept until the thread
// ends); nothing when the thread has one already.
void prepare_thread();

// Ends the process at once (as an abort), without the fault handler.
[[noreturn]] void abort_process();

// Writes all of the text to standard error.
void write_stderr(std::string_view text);

// The return addresses on the calling thread's stack, innermost first, at
// most max of them. Loads what the first walk needs (ask for one early, not
// first inside the fault handler).
std::vector<void*> stack_addresses(std::size_t max);
// The (demangled) name of the function that the return address returns
// into; "<unknown>" when the system cannot tell.
std::string function_name(void* return_address);

}  // namespace orvo::platform::os::crash
