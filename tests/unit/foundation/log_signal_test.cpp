#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "config/context.hpp"
#include "platform/app.hpp"
#include "platform/headless/headless.hpp"
#include "platform/panic.hpp"
#include "platform/thread.hpp"
#include "shell/core/log.hpp"
#include "support/files.hpp"

// The log entry of a fatal POSIX signal.
namespace orvo::core {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// A fatal signal's entry is written by the signal hook with plain system
// calls: the timestamp, the panic line with the thread's name and the
// signal, and "unsupported backtrace" since no stack can be taken safely.
// The child is forked before any thread exists and builds the application
// itself: forked from a process whose runtime workers run, it could inherit
// an allocator lock that one of them held and hang.
TEST(LogFileSignal, FatalSignalEntryIsWrittenBySignalSafeCalls) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this folder
  platform::headless::TempFolders temp;
  const fs::path log = temp.folders().log / "desktop.log";
  EXPECT_EXIT(
      {
        auto backend = std::make_shared<platform::headless::HeadlessBackend>();
        backend->set_folders(temp.folders());
        auto app = platform::Builder(backend).build(
            config::build_generated_context(config::embedded_assets()));
        if (!app) std::_Exit(3);
        log_line(app.value(), "startup");
        platform::install_fatal_handlers();
        platform::set_signal_panic_hook(signal_panic_entry);
        auto thread = platform::spawn_joinable<int>({"server-monitor", 0},
                                                    [] { return std::raise(SIGSEGV); });
        (void)thread->join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::string text = read_file(log);
  EXPECT_TRUE(std::regex_search(
      text, std::regex("startup\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                       "PANIC v0\\.4\\.0 on thread 'server-monitor' at unknown location: "
                       "fatal signal SIGSEGV\nunsupported backtrace\n$")))
      << text;
}

}  // namespace
}  // namespace orvo::core
