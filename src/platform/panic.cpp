#include "platform/panic.hpp"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/crash.hpp"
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

// Ends the process without coming back through the fault handler.
[[noreturn]] void die() {
  os::crash::abort_process();
}

void write_stderr(const std::string& text) {
  os::crash::write_stderr(text);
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

std::atomic<SignalPanicHook> g_signal_hook{nullptr};

// What the fault handler reports: the signal hook's entry, then the default
// report on standard error.
void report_fatal_signal(const char* message) {
  const SignalPanicInfo info{detail::signal_safe_thread_name(), message};
  if (SignalPanicHook hook = g_signal_hook.load()) hook(info);
  const char* report[] = {"thread '", info.thread_name, "' panicked at unknown location:\n",
                          message, "\n"};
  os::signal_safe::write_stderr(report, sizeof report / sizeof report[0]);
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
  std::set_terminate(on_terminate);
  os::crash::install_fault_handler(report_fatal_signal);
}

__attribute__((noinline)) std::string capture_backtrace() {
  constexpr int kMaxFrames = 128;
  const std::vector<void*> frames = os::crash::stack_addresses(kMaxFrames);
  const int count = static_cast<int>(frames.size());
  if (count <= 0) return "unsupported backtrace";
  std::string text;
  // Frame 0 is normally this function; under a sanitizer an interceptor of
  // backtrace() may come first, so skip up to our own frame when it is named.
  int first = 1;
  for (int i = 0; i < count && i < 4; ++i) {
    if (os::crash::function_name(frames[i]).find("capture_backtrace") != std::string::npos) {
      first = i + 1;
      break;
    }
  }
  for (int i = first; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%4d: ", i - first);
    text += number;
    text += os::crash::function_name(frames[i]);
    text += '\n';
  }
  return text;
}

namespace detail {

void ensure_signal_stack() {
  if (!g_fatal_handlers_installed.load()) return;
  os::crash::prepare_thread();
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
