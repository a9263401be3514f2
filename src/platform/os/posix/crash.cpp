#include "platform/os/crash.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace orvo::platform::os::crash {
namespace {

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

std::atomic<bool> g_installed{false};
std::atomic<FaultReport> g_report{nullptr};
std::atomic<bool> g_reporting{false};
thread_local bool t_in_report = false;

void on_fatal_signal(int number, siginfo_t*, void*) {
  // Only async-signal-safe calls from here on: the signal may have come
  // inside the allocator or while some lock was held.
  if (t_in_report) reraise_default(number);
  if (g_reporting.exchange(true)) {
    // Another thread is reporting; give it time to finish before this one
    // ends the process.
    struct timespec pause {
      5, 0
    };
    while (::nanosleep(&pause, &pause) != 0) {
    }
    reraise_default(number);
  }
  t_in_report = true;
  char description[32] = "fatal signal ";
  std::strncat(description, signal_name(number), sizeof description - std::strlen(description) - 1);
  if (FaultReport report = g_report.load()) report(description);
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

}  // namespace

void install_fault_handler(FaultReport report) {
  if (g_installed.exchange(true)) return;
  g_report.store(report);
  // The first backtrace() loads the unwinder; do it now rather than inside a
  // signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  prepare_thread();
  for (int number : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
  }
}

void prepare_thread() {
  if (!g_installed.load() || t_signal_stack.memory != nullptr) return;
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

void abort_process() {
  // Not back through the handler of SIGABRT.
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void write_stderr(std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

std::vector<void*> stack_addresses(std::size_t max) {
  std::vector<void*> frames(max);
  const int count = ::backtrace(frames.data(), static_cast<int>(max));
  frames.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return frames;
}

std::string function_name(void* return_address) {
  Dl_info found{};
  // A return address points past the call; look up the call itself.
  void* lookup = static_cast<char*>(return_address) - 1;
  if (::dladdr(lookup, &found) == 0 || found.dli_sname == nullptr) return "<unknown>";
  int status = 0;
  char* demangled = abi::__cxa_demangle(found.dli_sname, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : found.dli_sname;
  std::free(demangled);
  return name;
}

}  // namespace orvo::platform::os::crash
