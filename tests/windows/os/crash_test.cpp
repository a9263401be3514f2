// The crash handler on Windows, seen from outside: a child copy of this test
// program installs it and faults; the report reaches its standard error and
// a log file, and the child ends with the exception's own code.

#include "platform/os/crash.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/os/fs.hpp"
#include "platform/os/signal_safe.hpp"
#include "platform/os/system.hpp"
#include "platform/os/windows/command_line.hpp"
#include "platform/os/windows/wide.hpp"
#include "windows/support/test_folder.hpp"

namespace orvo::platform::os {
namespace {

namespace fs = std::filesystem;

// The log file a child reports to, named by its parent (set before the fault:
// the report itself only reads it).
char g_log_path[1024];

void report_to_log_and_stderr(const char* description) {
  const char* line[] = {"crash report: ", description, "\n"};
  signal_safe::write_stderr(line, 3);
  signal_safe::LogFile log;
  log.path = g_log_path;
  signal_safe::append_line(log, line, 3);
}

void report_then_fault(const char* description) {
  const char* line[] = {"report begins: ", description, "\n"};
  signal_safe::write_stderr(line, 3);
  *static_cast<volatile int*>(nullptr) = 1;  // a fault inside the report
}

void install(crash::FaultReport report) {
  const auto log = env_utf8("ORVO_TEST_CRASH_LOG");
  if (log) std::snprintf(g_log_path, sizeof g_log_path, "%s", log->c_str());
  crash::install_fault_handler(report);
  crash::install_fault_handler(report_then_fault);  // the first report stays
}

volatile int g_zero = 0;

// The children, run only by the test below (DISABLED_ keeps them out of a
// normal run).
TEST(CrashChild, DISABLED_AccessViolation) {
  install(report_to_log_and_stderr);
  *static_cast<volatile int*>(nullptr) = 1;
}

TEST(CrashChild, DISABLED_IntegerDivisionByZero) {
  install(report_to_log_and_stderr);
  volatile int one = 1;
  one = one / g_zero;
}

TEST(CrashChild, DISABLED_FaultOnAnotherThread) {
  install(report_to_log_and_stderr);
  HANDLE thread = ::CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        crash::prepare_thread();
        *static_cast<volatile int*>(nullptr) = 1;
        return 0;
      },
      nullptr, 0, nullptr);
  ::WaitForSingleObject(thread, 60000);
}

volatile int g_depth_limit = 1 << 30;

// Recurses until the stack runs out (the limit is never reached).
__attribute__((noinline)) int recurse_deeply(volatile char* previous, int depth) {
  volatile char frame[4096];
  frame[0] = previous != nullptr ? previous[0] : 1;
  if (depth >= g_depth_limit) return frame[0];
  return recurse_deeply(frame, depth + 1) + frame[1];
}

TEST(CrashChild, DISABLED_StackOverflow) {
  install(report_to_log_and_stderr);
  recurse_deeply(nullptr, 0);
}

TEST(CrashChild, DISABLED_FaultInsideTheReport) {
  crash::install_fault_handler(report_then_fault);
  *static_cast<volatile int*>(nullptr) = 1;
}

TEST(CrashChild, DISABLED_AbortBypassesTheHandler) {
  install(report_to_log_and_stderr);
  crash::abort_process();
}

struct ChildRun {
  bool ended = false;
  DWORD exit_code = 0;
  std::string standard_error;
  std::string log;
};

// Runs one child case of this program with its standard error in a file.
ChildRun run_child(const std::string& test_name) {
  ChildRun run;
  test::TestFolder dir;
  const fs::path log = dir.path() / "crash.log";
  const fs::path error_file = dir.path() / "stderr.txt";
  const auto log_text = windows::to_wide(path_text(log));
  ::SetEnvironmentVariableW(L"ORVO_TEST_CRASH_LOG", log_text->c_str());

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE error = ::CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (error == INVALID_HANDLE_VALUE) return run;
  const auto program = executable_path();
  const auto command = windows::to_wide(windows::join_windows_command_line(
      path_text(*program),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=CrashChild.DISABLED_" + test_name}));
  std::wstring line = *command;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = error;
  startup.hStdError = error;
  PROCESS_INFORMATION child{};
  const BOOL started = ::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &child);
  ::CloseHandle(error);
  ::SetEnvironmentVariableW(L"ORVO_TEST_CRASH_LOG", nullptr);
  if (!started) return run;
  run.ended = ::WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0;
  if (!run.ended) ::TerminateProcess(child.hProcess, 1);
  ::GetExitCodeProcess(child.hProcess, &run.exit_code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  if (auto text = read_file(error_file)) run.standard_error = *text;
  if (auto text = read_file(log)) run.log = *text;
  return run;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(CrashHandlerWindows, TheReportNamesTheExceptionAndTheCodeEndsTheProcess) {
  const struct {
    const char* child;
    DWORD exit_code;
    const char* line;
  } cases[] = {
      {"AccessViolation", 0xC0000005u,
       "crash report: fatal exception 0xc0000005 (access violation)\n"},
      {"IntegerDivisionByZero", 0xC0000094u,
       "crash report: fatal exception 0xc0000094 (integer division by zero)\n"},
      {"FaultOnAnotherThread", 0xC0000005u,
       "crash report: fatal exception 0xc0000005 (access violation)\n"},
      // The report runs on a stack of its own, so a log line gets written
      // even though the thread's stack is gone.
      {"StackOverflow", 0xC00000FDu, "crash report: fatal exception 0xc00000fd (stack overflow)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child);
    const ChildRun run = run_child(c.child);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(count_of(run.standard_error, c.line), 1u) << run.standard_error;
    EXPECT_EQ(run.log, c.line);
  }
}

TEST(CrashHandlerWindows, AFaultInsideTheReportEndsTheProcessWithoutASecondReport) {
  const ChildRun run = run_child("FaultInsideTheReport");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0xC0000005u);
  EXPECT_EQ(count_of(run.standard_error, "report begins: "), 1u) << run.standard_error;
}

TEST(CrashHandlerWindows, AbortProcessEndsWithoutTheHandler) {
  const ChildRun run = run_child("AbortBypassesTheHandler");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 3u);
  EXPECT_EQ(run.standard_error.find("crash report"), std::string::npos) << run.standard_error;
  EXPECT_EQ(run.log, "");
}

__attribute__((noinline)) std::vector<void*> frames_of_a_named_function() {
  auto frames = crash::stack_addresses(16);
  asm volatile("" ::: "memory");  // not a tail call
  return frames;
}

TEST(CrashHandlerWindows, StackAddressesAndTheirNames) {
  const std::vector<void*> frames = frames_of_a_named_function();
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(frames.size(), 16u);
  EXPECT_EQ(crash::stack_addresses(2).size(), 2u);
  // The innermost frames are in this program.
  HMODULE module = nullptr;
  ASSERT_TRUE(::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCWSTR>(frames[0]), &module));
  EXPECT_EQ(module, ::GetModuleHandleW(nullptr));
  // Names come from what dbghelp can read: the exports of the system's own
  // modules (the thread's start routine among them) everywhere; this
  // program's functions only from debug information it reads (PDB files on
  // Windows; Wine 8's reads DWARF up to version 4, GCC 12 writes version 5).
  std::size_t named = 0;
  for (void* frame : frames) {
    EXPECT_NE(frame, nullptr);
    const std::string name = crash::function_name(frame);
    EXPECT_FALSE(name.empty());
    if (name != "<unknown>") ++named;
  }
  EXPECT_GT(named, 0u);
  EXPECT_EQ(crash::function_name(reinterpret_cast<void*>(0x11)), "<unknown>");
}

}  // namespace
}  // namespace orvo::platform::os
