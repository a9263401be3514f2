#include "platform/panic.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/os/signal_safe.hpp"
#include "platform/thread.hpp"

namespace orvo::platform {
namespace {

// The process-wide hook cell. It is never destroyed, so a panic on another
// thread while the process exits still finds it. Reports copy the pointer
// under the lock and call the hook outside it, so a hook may install another.
struct HookCell {
  std::mutex mutex;
  std::shared_ptr<const PanicHook> hook;  // null: the default report
};

HookCell& hook_cell() {
  static HookCell* cell = new HookCell;
  return *cell;
}

// How deep the calling thread is in report_panic: a panic raised inside the
// hook gets the default report only, and one inside that ends the process.
thread_local int t_report_depth = 0;

std::atomic<bool> g_fatal_handlers_installed{false};

// Ends the process without coming back through the SIGABRT handler.
[[noreturn]] void die() {
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void write_stderr(const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void call_hook(const std::shared_ptr<const PanicHook>& hook, const PanicInfo& info) {
  ++t_report_depth;
  try {
    if (hook && *hook) {
      (*hook)(info);
    } else {
      default_panic_report(info);
    }
  } catch (...) {
    // A hook that throws (a panic inside it included) must not unwind into
    // the code that reported the failure.
  }
  --t_report_depth;
}

void report(const PanicInfo& info) {
  if (t_report_depth >= 2) {
    write_stderr("thread panicked while reporting a panic; aborting\n");
    die();
  }
  if (t_report_depth == 1) {
    default_panic_report(info);
    return;
  }
  std::shared_ptr<const PanicHook> hook;
  HookCell& cell = hook_cell();
  {
    std::lock_guard lock(cell.mutex);
    hook = cell.hook;
  }
  call_hook(hook, info);
}

[[noreturn]] void on_terminate() {
  static std::atomic<bool> entered{false};
  if (entered.exchange(true)) die();
  PanicInfo info;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const PanicUnwind&) {
      // The hook already saw this panic when it was raised.
      die();
    } catch (const std::exception& error) {
      info.message = error.what();
    } catch (...) {
    }
  } else {
    info.message = "terminate called";
  }
  report(info);
  die();
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

const char* signal_name(int number) {
  switch (number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "unknown signal";
  }
}

[[noreturn]] void reraise_default(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, number);
  ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
  ::raise(number);
  // A signal that the default action does not end the process with (it
  // cannot happen for these, but be sure).
  ::_exit(128 + number);
}

std::atomic<bool> g_signal_reporting{false};
thread_local bool t_in_signal_report = false;
std::atomic<SignalPanicHook> g_signal_hook{nullptr};

void on_fatal_signal(int number, siginfo_t*, void*) {
  // Only async-signal-safe calls from here on: the signal may have come
  // inside the allocator or while some lock was held.
  if (t_in_signal_report) reraise_default(number);
  if (g_signal_reporting.exchange(true)) {
    // Another thread is reporting; give it time to finish before this one
    // ends the process.
    struct timespec pause {
      5, 0
    };
    while (::nanosleep(&pause, &pause) != 0) {
    }
    reraise_default(number);
  }
  t_in_signal_report = true;
  char message[32] = "fatal signal ";
  std::strncat(message, signal_name(number), sizeof message - std::strlen(message) - 1);
  const SignalPanicInfo info{detail::signal_safe_thread_name(), message};
  if (SignalPanicHook hook = g_signal_hook.load()) hook(info);
  const char* report[] = {"thread '", info.thread_name, "' panicked at unknown location:\n",
                          message, "\n"};
  os::signal_safe::write_stderr(report, sizeof report / sizeof report[0]);
  reraise_default(number);
}

// A per-thread alternate signal stack, released when the thread ends.
struct SignalStack {
  void* memory = nullptr;
  std::size_t size = 0;
  ~SignalStack() {
    if (memory == nullptr) return;
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
    ::munmap(memory, size);
  }
};

thread_local SignalStack t_signal_stack;

std::string symbol_name(void* address) {
  Dl_info found{};
  // A return address points past the call; look up the call itself.
  void* lookup = static_cast<char*>(address) - 1;
  if (::dladdr(lookup, &found) == 0 || found.dli_sname == nullptr) return "<unknown>";
  int status = 0;
  char* demangled = abi::__cxa_demangle(found.dli_sname, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : found.dli_sname;
  std::free(demangled);
  return name;
}

}  // namespace

void set_signal_panic_hook(SignalPanicHook hook) {
  g_signal_hook.store(hook);
}

PanicHook take_panic_hook() {
  HookCell& cell = hook_cell();
  std::shared_ptr<const PanicHook> taken;
  {
    std::lock_guard lock(cell.mutex);
    taken.swap(cell.hook);
  }
  if (!taken || !*taken) return default_panic_report;
  return *taken;
}

void set_panic_hook(PanicHook hook) {
  auto installed = std::make_shared<const PanicHook>(std::move(hook));
  HookCell& cell = hook_cell();
  {
    std::lock_guard lock(cell.mutex);
    installed.swap(cell.hook);
  }
  // The replaced hook is released here, outside the lock.
}

void default_panic_report(const PanicInfo& info) {
  std::string text = "thread '" + current_thread_name() + "' panicked at ";
  if (info.location) {
    text += info.location->file + ":" + std::to_string(info.location->line) + ":" +
            std::to_string(info.location->column);
  } else {
    text += "unknown location";
  }
  text += ":\n";
  text += info.message ? *info.message : "non-string panic payload";
  text += '\n';
  write_stderr(text);
}

void panic(std::string message, SourceLocation location) {
  PanicInfo info{message, PanicLocation{location.file, location.line, location.column}};
  report(info);
  throw PanicUnwind{std::move(message)};
}

void report_panic(const PanicInfo& info) {
  report(info);
}

void install_fatal_handlers() {
  if (g_fatal_handlers_installed.exchange(true)) return;
  // The first backtrace() loads the unwinder; do it now rather than inside a
  // signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  std::set_terminate(on_terminate);
  detail::ensure_signal_stack();
  for (int number : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
  }
}

__attribute__((noinline)) std::string capture_backtrace() {
  constexpr int kMaxFrames = 128;
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  if (count <= 0) return "unsupported backtrace";
  std::string text;
  // Frame 0 is normally this function; under a sanitizer an interceptor of
  // backtrace() may come first, so skip up to our own frame when it is named.
  int first = 1;
  for (int i = 0; i < count && i < 4; ++i) {
    if (symbol_name(frames[i]).find("capture_backtrace") != std::string::npos) {
      first = i + 1;
      break;
    }
  }
  for (int i = first; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%4d: ", i - first);
    text += number;
    text += symbol_name(frames[i]);
    text += '\n';
  }
  return text;
}

namespace detail {

void ensure_signal_stack() {
  if (!g_fatal_handlers_installed.load() || t_signal_stack.memory != nullptr) return;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
    return;  // the thread has one already (a sanitizer's, for example)
  }
  const std::size_t size = 256 * 1024;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, size);
    return;
  }
  t_signal_stack.memory = memory;
  t_signal_stack.size = size;
}

}  // namespace detail
namespace detail {

GuardedOutcome run_guarded(std::function<void()>& body) {
  GuardedOutcome outcome;
  try {
    body();
  } catch (const abi::__forced_unwind&) {
    throw;  // thread cancellation must go on unwinding
  } catch (const PanicUnwind& unwind) {
    // The hook ran when the panic was raised.
    outcome = {true, unwind.message};
  } catch (const std::exception& error) {
    report_panic(PanicInfo{error.what(), std::nullopt});
    outcome = {true, std::string(error.what())};
  } catch (...) {
    report_panic(PanicInfo{std::nullopt, std::nullopt});
    outcome = {true, std::nullopt};
  }
  try {
    body = nullptr;
  } catch (...) {
    outcome.panicked = true;
  }
  return outcome;
}

}  // namespace detail

}  // namespace orvo::platform
