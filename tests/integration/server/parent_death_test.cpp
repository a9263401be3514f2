// A server learns of the shell's death directly: SIGKILL of the shell ends
// the server even while the dead shell is left unreaped (its pid still
// exists, so watching the pid alone would see nothing).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"
#include "process_state.hpp"
#include "server_test_support.hpp"

namespace orvo::server_test {
namespace {

namespace os = platform::os;

struct StartedShell {
  os::Child shell;
  std::uint32_t child_pid = 0;
};

// Starts the stand-in shell with the program; answers it with its child's
// pid once printed.
StartedShell start_shell(const std::vector<std::string>& args, const fs::path& dir,
                         std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  StartedShell started;
  auto out = os::open_append(dir / "standin.out");
  EXPECT_TRUE(out.ok());
  const os::Handle fd(std::move(out.value()));
  os::ProcessOptions options;
  options.program = fs::path(ORVO_BINARY_DIR) / "tools/shell_standin";
  options.args = args;
  options.env = std::move(env);
  options.stdout_to = os::StdioTarget::to(fd);
  auto shell = os::spawn(options);
  EXPECT_TRUE(shell.ok()) << (shell.ok() ? "" : shell.error());
  if (!shell) return started;
  started.shell = std::move(shell.value());
  EXPECT_TRUE(
      eventually([&] { return read_text(dir / "standin.out").find('\n') != std::string::npos; }));
  const std::string text = read_text(dir / "standin.out");
  if (!text.empty()) started.child_pid = static_cast<std::uint32_t>(std::stoul(text));
  return started;
}

// The shell is killed and deliberately not reaped: it stays a zombie while
// the test waits, bounded, for its child to end.
void expect_child_ends_with_the_shell(StartedShell& started) {
  ASSERT_TRUE(started.shell.kill().ok());
  ASSERT_TRUE(eventually([&] {
    auto status = started.shell.try_wait();  // WNOWAIT: the zombie stays
    return status.ok() && status->has_value();
  }));
  EXPECT_TRUE(
      eventually([&] { return process_ended(started.child_pid); }, std::chrono::seconds(10)));
  if (!process_ended(started.child_pid)) ::kill(static_cast<pid_t>(started.child_pid), SIGKILL);
  (void)started.shell.wait();
}

// Whichever thread spawns it: a spawn from a thread that ends at once (as
// the server's launch thread does) outlives that thread and still ends with
// the shell.
TEST(ParentDeath, ChildThatWatchesNothingIsKilledWithTheShell) {
  for (const bool from_thread : {false, true}) {
    SCOPED_TRACE(from_thread ? "spawned from a short-lived thread" : "spawned from main");
    ScratchDir dir;
    std::vector<std::string> args = {"/bin/sleep", "600"};
    if (from_thread) args.insert(args.begin(), "--from-thread");
    StartedShell started = start_shell(args, dir.path());
    ASSERT_NE(started.child_pid, 0u);
    ASSERT_FALSE(process_ended(started.child_pid));
    expect_child_ends_with_the_shell(started);
  }
}

// Without the parent-death signal the sample server still ends through its
// lifeline.
TEST(ParentDeath, SampleServerEndsThroughItsLifeline) {
  ScratchDir dir;
  const std::uint16_t port = free_port();
  StartedShell started =
      start_shell({"--from-thread", "--lifeline-only", "/usr/bin/node",
                   (sample_server_dir() / "desktop-server.cjs").string()},
                  dir.path(), {{"PORT", std::to_string(port)}, {"VEXO_WEB_PARENT_PID", "1"}});
  ASSERT_NE(started.child_pid, 0u);
  ASSERT_TRUE(wait_listening(port));
  expect_child_ends_with_the_shell(started);
}

// The lifeline is descriptor 3, named in the variable, and reads
// end-of-file once the handle is released.
TEST(ParentDeath, LifelineIsDescriptorThreeAndEndsWithTheHandle) {
  ScratchDir dir;
  auto out = os::open_append(dir.path() / "out");
  ASSERT_TRUE(out.ok());
  const os::Handle fd(std::move(out.value()));
  os::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "printf '%s|' \"$LIFE\"; cat <&3; echo closed"};
  options.lifeline_env = "LIFE";
  options.stdout_to = os::StdioTarget::to(fd);
  auto child = os::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  const auto pid = static_cast<pid_t>(child->pid());
  ASSERT_TRUE(eventually([&] { return read_text(dir.path() / "out") == "3|"; }));
  { os::Child released = std::move(child.value()); }
  EXPECT_TRUE(eventually([&] { return read_text(dir.path() / "out") == "3|closed\n"; }));
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace orvo::server_test
