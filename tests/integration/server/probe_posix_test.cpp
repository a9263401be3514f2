#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "server_test_support.hpp"

// The probe's and the wait's failures where their texts are POSIX's: errno's
// words and numbers, and the end by a signal.
namespace orvo::server_test {
namespace {

using std::chrono::milliseconds;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

platform::Result<void> probe(std::uint16_t port, milliseconds io = milliseconds(2000)) {
  return core::probe_identity(loopback(port), kInstanceId, milliseconds(1000), io);
}

void stop(platform::os::Child& child) {
  (void)child.end_tree();
  (void)child.wait();
}

TEST(IdentityProbe, SilentListenerTimesOut) {
  ScratchDir dir;
  const std::uint16_t port = free_port();
  auto child = start_fake("silent", port, dir.path());
  ASSERT_TRUE(wait_listening(port));
  auto startup = probe(port);
  ASSERT_FALSE(startup.ok());
  EXPECT_EQ(startup.error(),
            "no response within 2s: Resource temporarily unavailable (os error 11)");
  auto monitor = probe(port, milliseconds(500));
  ASSERT_FALSE(monitor.ok());
  EXPECT_EQ(monitor.error(),
            "no response within 500ms: Resource temporarily unavailable (os error 11)");
  stop(child);
}

TEST(IdentityProbe, NothingListening) {
  auto result = probe(free_port());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "connect failed: Connection refused (os error 111)");
}

TEST(WaitForServer, DeadlineCountsProbesAndKeepsTheLastFailure) {
  ScratchDir dir;
  const std::uint16_t port = free_port();
  auto child = start_fake("never-listen", port, dir.path());
  const auto log = dir.path() / "server.log";
  auto waited = core::wait_for_server(child, loopback(port), kInstanceId, log, 1);
  ASSERT_FALSE(waited.ok());
  EXPECT_THAT(waited.error(),
              MatchesRegex("orvo server did not start within 1 seconds \\([1-9][0-9]* probes, "
                           "last: connect failed: Connection refused \\(os error 111\\)\\); see " +
                           log.string()));
  stop(child);
}

TEST(WaitForServer, SignalledExitReadsAsSignal) {
  ScratchDir dir;
  const std::uint16_t port = free_port();
  auto child = start_fake("never-listen", port, dir.path());
  ASSERT_TRUE(child.kill().ok());
  ASSERT_TRUE(eventually([&] {
    auto status = child.try_wait();
    return status.ok() && status->has_value();
  }));
  auto waited = core::wait_for_server(child, loopback(port), kInstanceId, dir.path() / "s.log", 60);
  ASSERT_FALSE(waited.ok());
  EXPECT_THAT(waited.error(),
              StartsWith("orvo server exited early with signal: 9 (SIGKILL); see "));
  (void)child.wait();
}

}  // namespace
}  // namespace orvo::server_test
