// Child processes of the operating-system layer, with /bin/sh as the child.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"
#include "server_test_support.hpp"

namespace orvo::server_test {
namespace {

namespace os = platform::os;

// Runs sh -c script with its standard output in a file; answers the output.
std::string run_sh(const std::string& script, os::ProcessOptions options = {}) {
  ScratchDir dir;
  auto out = os::open_append(dir.path() / "out");
  EXPECT_TRUE(out.ok());
  const os::Fd fd(out.value());
  options.program = "sh";
  options.args = {"-c", script};
  options.stdout_fd = fd.get();
  auto child = os::spawn(options);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  auto status = child->wait();
  EXPECT_TRUE(status.ok());
  return read_text(dir.path() / "out");
}

TEST(Process, ExitStatusAndReap) {
  os::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "exit 7"};
  auto child = os::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->text(), "exit code: 7");
  auto again = child->try_wait();
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ(again.value()->code, 7);
  // Reaped: the pid may belong to someone else now, so nothing is sent.
  auto killed = child->kill();
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "No such process (os error 3)");
}

TEST(Process, RunningThenKilled) {
  os::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "sleep 30"};
  options.own_process_group = true;
  auto child = os::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  auto running = child->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->kill_group().ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
}

TEST(Process, EnvironmentFolderAndNullInput) {
  ASSERT_EQ(setenv("ORVO_INHERITED", "kept", 1), 0);
  ASSERT_EQ(setenv("ORVO_REMOVED", "gone", 1), 0);
  os::ProcessOptions options;
  options.env = {{"ORVO_SET", "first"}, {"ORVO_SET", "second"}, {"ORVO_REMOVED", std::nullopt}};
  EXPECT_EQ(run_sh("printf '%s|%s|%s' \"$ORVO_INHERITED\" \"$ORVO_SET\" \"${ORVO_REMOVED-unset}\"",
                   options),
            "kept|second|unset");
  options = {};
  options.cwd = "/";
  EXPECT_EQ(run_sh("pwd", options), "/\n");
  // Standard input is the null device: cat ends at once with nothing.
  EXPECT_EQ(run_sh("cat; echo end"), "end\n");
}

TEST(Process, ProgramSearchSkipsRelativeEntries) {
  ScratchDir dir;
  const auto program = dir.path() / "orvo-probe-program";
  { std::ofstream(program) << "#!/bin/sh\n"; }
  ::chmod(program.c_str(), 0755);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ASSERT_EQ(setenv("PATH", ".::relative", 1), 0);
  auto missing = os::find_program("orvo-probe-program");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "program not found");
  os::ProcessOptions options;
  options.program = "orvo-probe-program";
  auto spawned = os::spawn(options);
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error(), "program not found");

  ASSERT_EQ(setenv("PATH", (".:" + dir.path().string()).c_str(), 1), 0);
  auto found = os::find_program("orvo-probe-program");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), program);
}

TEST(Process, MissingProgramIsAnOsError) {
  os::ProcessOptions options;
  options.program = "/nonexistent/orvo-program";
  auto spawned = os::spawn(options);
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvo::server_test
