// The identity probe and the start-up wait against real node processes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server_test_support.hpp"

namespace orvo::server_test {
namespace {

using std::chrono::milliseconds;

platform::Result<void> probe(std::uint16_t port, milliseconds io = milliseconds(2000)) {
  return core::probe_identity(loopback(port), kInstanceId, milliseconds(1000), io);
}

void stop(platform::os::Child& child) {
  (void)child.end_tree();
  (void)child.wait();
}

TEST(IdentityProbe, SampleServerBecomesReady) {
  if (node_program().empty()) GTEST_SKIP() << "no node for this build's tests";
  ScratchDir dir;
  const std::uint16_t port = free_port();
  const platform::os::Handle log = server_log_in(dir.path());
  platform::os::ProcessOptions options;
  options.stdout_to = platform::os::StdioTarget::to(log);
  options.stderr_to = platform::os::StdioTarget::to(log);
  options.program = node_program();
  options.args = {(sample_server_dir() / "desktop-server.cjs").string()};
  options.env = {{"PORT", std::to_string(port)},
                 {"VEXO_DESKTOP_INSTANCE_ID", kInstanceId},
                 {"VEXO_WEB_PARENT_PID", std::to_string(platform::os::current_pid())}};
  options.own_tree = true;
  auto child = platform::os::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();

  auto ready = core::wait_for_server(child.value(), loopback(port), kInstanceId,
                                     dir.path() / "server.log", 60);
  EXPECT_TRUE(ready.ok()) << ready.error();
  // The monitor's shorter time-outs, and another run's identifier.
  EXPECT_TRUE(
      core::probe_identity(loopback(port), kInstanceId, milliseconds(200), milliseconds(500)).ok());
  auto other = core::probe_identity(loopback(port), std::string(64, 'f'), milliseconds(200),
                                    milliseconds(500));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "unexpected response: HTTP/1.1 204 No Content");
  stop(child.value());
}

TEST(IdentityProbe, WrongAnswersGiveTheirTexts) {
  struct Case {
    std::string mode;
    std::string error;
  };
  const Case cases[] = {
      {"wrong-id", "unexpected response: HTTP/1.1 204 No Content"},
      {"status-200", "unexpected response: HTTP/1.1 200 OK"},
      {"header-in-body", "unexpected response: HTTP/1.1 204 No Content"},
      {"close", "empty response"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::uint16_t port = free_port();
    auto child = start_fake(c.mode, port, dir.path());
    ASSERT_TRUE(wait_listening(port)) << c.mode;
    auto result = probe(port);
    ASSERT_FALSE(result.ok()) << c.mode;
    EXPECT_EQ(result.error(), c.error) << c.mode;
    stop(child);
  }
}

TEST(IdentityProbe, HeadThatNeverEndsIsJudgedOnItsFirstEightKibibytes) {
  ScratchDir dir;
  const std::uint16_t port = free_port();
  auto child = start_fake("endless-head", port, dir.path());
  ASSERT_TRUE(wait_listening(port));
  // The status line and the identity header lie in the part that was read.
  auto result = probe(port);
  EXPECT_TRUE(result.ok()) << result.error();
  stop(child);
}

TEST(WaitForServer, EarlyExitNamesStatusAndLog) {
  ScratchDir dir;
  const std::uint16_t port = free_port();
  auto child = start_fake("exit1", port, dir.path());
  const auto log = dir.path() / "server.log";
  auto waited = core::wait_for_server(child, loopback(port), kInstanceId, log, 60);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), "orvo server exited early with exit code: 1; see " + log.string());
  // The wait reports the exit without reaping; the reap is still possible.
  auto status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code, 1);
}

}  // namespace
}  // namespace orvo::server_test
