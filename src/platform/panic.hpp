#pragma once
// Unrecoverable failures ("panics"). Every fatal path goes through one routine:
// an explicit panic(), an exception escaping a thread body, std::terminate and
// (best effort) fatal signals. The installed hook sees the failure first; a
// hook usually calls the one it replaced afterwards.

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace orvo::platform {

struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct PanicInfo {
  std::optional<std::string> message;  // nullopt: the payload was not text
  std::optional<PanicLocation> location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Takes the installed hook out (the default report to standard error when
// none was installed) and leaves the default in its place.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// Writes the default report: "thread '{}' panicked at {}:\n{}" to stderr.
void default_panic_report(const PanicInfo& info);

// Thrown by panic() after the hook ran, so that the thread unwinds; thread
// bodies started through platform/thread.hpp catch it and end that thread.
struct PanicUnwind {};

// Runs the hook, then unwinds the calling thread.
[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

// Runs the hook for a failure that did not come through panic() (an escaped
// exception, terminate, a signal). Safe to call on any thread.
void report_panic(const PanicInfo& info);

// Installs the std::terminate handler and the handlers for SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE and SIGILL that route through the hook. Idempotent.
void install_fatal_handlers();

// The calling thread's stack as text: one "{:>4}: {}\n" line per frame, then
// "             at {}:{}\n" when the file is known; "unsupported backtrace"
// when no trace can be taken. Frames of the capture itself are left out.
std::string capture_backtrace();

}  // namespace orvo::platform
