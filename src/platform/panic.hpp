#pragma once
// Unrecoverable failures ("panics"). Every fatal path goes through one routine:
// an explicit panic(), an exception escaping a thread body, std::terminate and
// (best effort) fatal signals. The installed hook sees the failure first; a
// hook usually calls the one it replaced afterwards.

#include <cstdint>
#include <functional>
#include <optional>
#if !defined(__clang__)
#include <source_location>
#endif
#include <string>

namespace orvo::platform {

// Where a panic was raised. std::source_location needs a compiler builtin
// that clang 14 lacks, so clang takes the location from its own builtins.
struct SourceLocation {
  const char* file = "";
  std::uint32_t line = 0;
  std::uint32_t column = 0;
#if defined(__clang__)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint32_t line = __builtin_LINE(),
                                          std::uint32_t column = __builtin_COLUMN()) {
    return SourceLocation{file, line, column};
  }
#else
  static constexpr SourceLocation current(
      std::source_location location = std::source_location::current()) {
    return SourceLocation{location.file_name(), location.line(), location.column()};
  }
#endif
};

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

// What a fatal signal reports; the texts are fixed or thread-local, nothing
// is allocated.
struct SignalPanicInfo {
  const char* thread_name = "";  // as current_thread_name() gives it
  const char* message = "";      // "fatal signal SIGSEGV"
};

// Runs inside the fatal-signal handler, which may have interrupted the
// allocator or the holder of any lock: it may make only async-signal-safe
// calls (platform/os/signal_safe.hpp), never allocate and never lock.
using SignalPanicHook = void (*)(const SignalPanicInfo&);

// The hook of fatal signals (nullptr: none). A fatal signal runs only this
// hook, never the one of set_panic_hook, then writes the default report
// with write(2) and ends the process.
void set_signal_panic_hook(SignalPanicHook hook);

// Takes the installed hook out (the default report to standard error when
// none was installed) and leaves the default in its place.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// Writes the default report: "thread '{}' panicked at {}:\n{}" to stderr.
void default_panic_report(const PanicInfo& info);

// Thrown by panic() after the hook ran, so that the thread unwinds; thread
// bodies started through platform/thread.hpp catch it and end that thread.
// It carries the panic's message for those that report the failure on (the
// blocking pool's join text).
struct PanicUnwind {
  std::string message;
};

// Runs the hook, then unwinds the calling thread.
[[noreturn]] void panic(std::string message, SourceLocation location = SourceLocation::current());

// Runs the hook for a failure that did not come through panic() (an escaped
// exception, terminate, a signal). Safe to call on any thread.
void report_panic(const PanicInfo& info);

// Installs the std::terminate handler, which routes through the hook, and
// the handlers for SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL, which run the
// signal hook. Idempotent.
void install_fatal_handlers();

// The calling thread's stack as text: one "{:>4}: {}\n" line per frame, then
// "             at {}:{}\n" when the file is known; "unsupported backtrace"
// when no trace can be taken. Frames of the capture itself are left out.
std::string capture_backtrace();

namespace detail {
// Runs a thread body or task under the panic routine: a PanicUnwind ends it
// quietly (the hook already ran), any other exception is reported. The body
// is released inside the guard too.
struct GuardedOutcome {
  bool panicked = false;
  std::optional<std::string> message;  // the panic's text, when it had one
};
GuardedOutcome run_guarded(std::function<void()>& body);

// Gives the calling thread an alternate signal stack once the fatal handlers
// are installed, so that a stack overflow can still be reported. The stack is
// released when the thread ends. Threads of platform/thread.hpp call it.
void ensure_signal_stack();
}  // namespace detail

}  // namespace orvo::platform
