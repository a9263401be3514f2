#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/os/signal_safe.hpp"
#include "platform/panic.hpp"
#include "platform/thread.hpp"

// How panics and fatal POSIX signals end the process.
namespace orvo::platform {
namespace {

// The fatal paths end the process, so each runs in a child of the test.
class FatalPaths : public ::testing::Test {
 protected:
  static void install_reporting_hook() {
    install_fatal_handlers();
    set_panic_hook([](const PanicInfo& info) {
      std::fprintf(stderr, "hook saw [%s] on '%s'\n",
                   info.message ? info.message->c_str() : "(not text)",
                   current_thread_name().c_str());
    });
  }
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A signal hook that only writes (async-signal-safe), as a real one must.
void signal_hook_writes(const SignalPanicInfo& info) {
  const char* pieces[] = {"signal hook saw [", info.message, "] on '", info.thread_name, "'\n"};
  os::signal_safe::write_stderr(pieces, sizeof pieces / sizeof pieces[0]);
}

// The signal runs the signal hook and the default report, never the regular
// hook (which may lock and allocate), then ends the process by the signal.
TEST_F(FatalPaths, FatalSignalsRunTheSignalHookThenEndTheProcess) {
  const struct {
    int number;
    const char* report;
  } cases[] = {
      {SIGSEGV,
       "signal hook saw \\[fatal signal SIGSEGV\\] on 'signal-raiser'\n"
       "thread 'signal-raiser' panicked at unknown location:\nfatal signal SIGSEGV"},
      {SIGABRT, "signal hook saw \\[fatal signal SIGABRT\\] on 'signal-raiser'"},
      {SIGBUS, "signal hook saw \\[fatal signal SIGBUS\\] on 'signal-raiser'"},
      {SIGFPE, "signal hook saw \\[fatal signal SIGFPE\\] on 'signal-raiser'"},
      {SIGILL, "signal hook saw \\[fatal signal SIGILL\\] on 'signal-raiser'"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          install_reporting_hook();
          set_signal_panic_hook(signal_hook_writes);
          auto thread =
              spawn_joinable<int>({"signal-raiser", 0}, [&] { return std::raise(c.number); });
          (void)thread->join();
        },
        ::testing::KilledBySignal(c.number), c.report);
  }
}

// A crash while the crashing thread holds a lock that the regular hook
// would take (as a crash inside the allocator holds the allocator's): the
// process still ends by its signal instead of hanging. The alarm turns a
// hang into a different death.
TEST_F(FatalPaths, ACrashWhileHoldingALockTheHookWantsStillEnds) {
  static std::mutex held;
  EXPECT_EXIT(
      {
        install_fatal_handlers();
        set_panic_hook([](const PanicInfo&) {
          std::lock_guard lock(held);
          std::fputs("regular hook ran\n", stderr);
        });
        set_signal_panic_hook(signal_hook_writes);
        ::alarm(10);
        auto thread = spawn_joinable<int>({"lock-holder", 0}, [] {
          held.lock();
          return std::raise(SIGSEGV);
        });
        (void)thread->join();
      },
      ::testing::KilledBySignal(SIGSEGV),
      "signal hook saw \\[fatal signal SIGSEGV\\] on 'lock-holder'");
}

volatile bool g_keep_going = true;

__attribute__((noinline)) std::size_t recurse(std::size_t depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (!g_keep_going) return depth;
  return recurse(depth + 1) + static_cast<std::size_t>(frame[0]);
}

TEST_F(FatalPaths, AStackOverflowIsReportedOnTheAlternateStack) {
  EXPECT_EXIT(
      {
        install_reporting_hook();
        auto thread = spawn_joinable<std::size_t>({"deep", 256 * 1024}, [] { return recurse(0); });
        (void)thread->join();
      },
      ::testing::KilledBySignal(SIGSEGV),
      "thread 'deep' panicked at unknown location:\nfatal signal SIGSEGV");
}

TEST_F(FatalPaths, TerminateGoesThroughTheHook) {
  EXPECT_EXIT(
      {
        install_reporting_hook();
        mark_main_thread();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "hook saw \\[terminate called\\] on 'main'");
}

[[noreturn]] __attribute__((noinline)) void throw_runtime_error(const char* text) {
  throw std::runtime_error(text);
}
void throw_through_noexcept() noexcept {
  throw_runtime_error("escaped a noexcept function");
}

TEST_F(FatalPaths, AnExceptionEscapingToTerminateIsReportedWithItsMessage) {
  EXPECT_EXIT(
      {
        install_reporting_hook();
        throw_through_noexcept();
      },
      ::testing::KilledBySignal(SIGABRT), "hook saw \\[escaped a noexcept function\\]");
}

TEST_F(FatalPaths, AnUncaughtPanicIsReportedOnce) {
  EXPECT_EXIT(
      {
        install_reporting_hook();
        mark_main_thread();
        // Nothing catches the unwind on this thread: terminate must not
        // report it a second time.
        [&]() noexcept { panic("once only"); }();
      },
      ::testing::KilledBySignal(SIGABRT), "hook saw \\[once only\\] on 'main'\n$");
}

}  // namespace
}  // namespace orvo::platform
