// Child processes of the operating-system layer, with /bin/sh as the child.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"
#include "process_state.hpp"
#include "server_test_support.hpp"

namespace orvo::server_test {
namespace {

namespace os = platform::os;

// Runs sh -c script with its standard output in a file; answers the output.
std::string run_sh(const std::string& script, os::ProcessOptions options = {}) {
  ScratchDir dir;
  auto out = os::open_append(dir.path() / "out");
  EXPECT_TRUE(out.ok());
  const os::Handle fd(std::move(out.value()));
  options.program = "sh";
  options.args = {"-c", script};
  options.stdout_to = os::StdioTarget::to(fd);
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
  options.own_tree = true;
  auto child = os::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  auto running = child->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->end_tree().ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->code.has_value());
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

// Our direct children as /proc lists them, with their state letters.
std::string children_states() {
  std::string states;
  for (std::uint32_t pid : os::descendants(::getpid())) {
    if (os::parent_pid_of(pid) != static_cast<std::uint32_t>(::getpid())) continue;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size()) states += stat[close + 2];
  }
  return states;
}

// Before an exec, every child goes and none is left a zombie: one that has
// ended already, one that ends on SIGTERM and one that ignores it.
TEST(Process, EndChildrenLeavesNoChildAndNoZombie) {
  std::vector<os::Child> handles;
  // Every one execs, so no grandchild outlives the test holding its output.
  for (const char* script : {"exit 0", "exec sleep 600", "trap '' TERM; exec sleep 600"}) {
    os::ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    auto child = os::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    handles.push_back(std::move(child.value()));
  }
  ASSERT_TRUE(eventually([&] { return children_states().find('Z') != std::string::npos; }));
  // Give the trap a moment to be set before the signal comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(os::end_children(std::chrono::seconds(4)), 0u);
  EXPECT_EQ(children_states(), "");
  // Nothing to reap is left either.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// A detached program is not our child: it outlives end_children untouched,
// and only its short-lived intermediate was ours.
TEST(Process, DetachedProgramIsNeverOurChild) {
  ScratchDir dir;
  os::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "echo $$ > " + (dir.path() / "pid").string() + "; exec sleep 600"};
  options.detached = true;
  // The detached program must not hold the test's output open.
  const os::Handle null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  options.stdout_to = os::StdioTarget::to(null_out);
  options.stderr_to = os::StdioTarget::to(null_out);
  auto intermediate = os::spawn(options);
  ASSERT_TRUE(intermediate.ok()) << intermediate.error();
  auto status = intermediate->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->text(), "exit code: 0");
  ASSERT_TRUE(
      eventually([&] { return read_text(dir.path() / "pid").find('\n') != std::string::npos; }));
  const auto pid = static_cast<std::uint32_t>(std::stoul(read_text(dir.path() / "pid")));
  EXPECT_NE(os::parent_pid_of(pid), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(os::end_children(std::chrono::seconds(1)), 0u);
  EXPECT_FALSE(process_ended(pid));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The descriptors a program holds, by number, from `ls -l /proc/self/fd`;
// the one the listing itself opens (a link into /proc) is left out.
std::set<int> listed_descriptors(const std::string& listing) {
  std::set<int> numbers;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos || line.compare(arrow + 4, 6, "/proc/") == 0) continue;
    const std::size_t space = line.rfind(' ', arrow - 1);
    numbers.insert(std::stoi(line.substr(space + 1, arrow - space - 1)));
  }
  return numbers;
}

// A started program holds its standard descriptors and the lifeline, nothing
// else of ours: not a descriptor opened without close-on-exec (as a library
// or another thread may leave one), whichever way it is started.
TEST(Process, ChildGetsOnlyTheDescriptorsItIsNamed) {
  const os::Handle stray(::open("/dev/null", O_RDONLY));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const os::Handle stray_read(ends[0]);
  const os::Handle stray_write(ends[1]);
  ASSERT_GE(stray.raw(), 0);
  const struct {
    const char* name;
    bool lifeline;
    bool detached;
    bool from_thread;
    std::set<int> expected;
  } cases[] = {
      {"plain", false, false, false, {0, 1, 2}},
      {"with a lifeline", true, false, false, {0, 1, 2, 3}},
      {"tied, from another thread", true, false, true, {0, 1, 2, 3}},
      {"detached", false, true, false, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto out = os::open_append(dir.path() / "out");
    ASSERT_TRUE(out.ok());
    const os::Handle fd(std::move(out.value()));
    os::ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "ls -l /proc/self/fd; echo done"};
    options.stdout_to = os::StdioTarget::to(fd);
    if (c.lifeline) options.lifeline_env = "LIFE";
    options.ends_with_us = c.from_thread;
    options.detached = c.detached;
    std::optional<platform::Result<os::Child>> child;
    if (c.from_thread) {
      std::thread([&] { child.emplace(os::spawn(options)); }).join();
    } else {
      child.emplace(os::spawn(options));
    }
    ASSERT_TRUE(child->ok()) << child->error();
    ASSERT_TRUE(eventually([&] { return read_text(dir.path() / "out").ends_with("done\n"); }));
    (void)child->value().wait();
    const std::string listing = read_text(dir.path() / "out");
    EXPECT_EQ(listed_descriptors(listing), c.expected) << listing;
  }
}

// A watch on another thread sees the exit the moment it happens, while the
// child stays unreaped: its status is still there to read afterwards.
TEST(Process, ExitWatchWakesAtTheExitWithoutReaping) {
  os::ProcessOptions options;
  options.program = "sleep";
  options.args = {"30"};
  auto child = os::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  auto watch = child->exit_watch();
  ASSERT_TRUE(watch.ok()) << watch.error();
  auto early = watch->wait_exited(std::chrono::milliseconds(50));
  ASSERT_TRUE(early.ok()) << early.error();
  EXPECT_FALSE(early.value());

  std::thread watcher([&] {
    // Bounded: the wait ends at the exit, long before this.
    auto exited = watch->wait_exited(std::chrono::seconds(20));
    ASSERT_TRUE(exited.ok()) << exited.error();
    EXPECT_TRUE(exited.value());
  });
  ASSERT_TRUE(child->kill().ok());
  watcher.join();
  auto status = child->try_wait();
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ(status.value()->text(), "signal: 9 (SIGKILL)");
  // Still our zombie: the watch keeps answering at once.
  auto again = watch->wait_exited(std::chrono::seconds(20));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value());
  ASSERT_TRUE(child->wait().ok());
  EXPECT_FALSE(child->exit_watch().ok());
}

}  // namespace
}  // namespace orvo::server_test
