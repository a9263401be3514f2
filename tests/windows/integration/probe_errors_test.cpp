// The identity probe's failures as Windows words them: the system's text and
// its Winsock code, in the "{} (os error {})" form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "integration/server/server_test_support.hpp"

namespace orvo::server_test {
namespace {

using std::chrono::milliseconds;
using ::testing::EndsWith;
using ::testing::StartsWith;

platform::Result<void> probe(std::uint16_t port, milliseconds io) {
  return core::probe_identity(loopback(port), kInstanceId, milliseconds(1000), io);
}

TEST(IdentityProbeWindows, NothingListeningIsRefusedWithTheSystemsCode) {
  auto result = probe(free_port(), milliseconds(2000));
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("connect failed: "));
  EXPECT_THAT(result.error(), EndsWith(" (os error 10061)"));  // WSAECONNREFUSED
}

TEST(IdentityProbeWindows, SilentListenerTimesOutWithTheSystemsCode) {
  if (node_program().empty()) GTEST_SKIP() << "no node for this build's tests";
  ScratchDir dir;
  const std::uint16_t port = free_port();
  auto child = start_fake("silent", port, dir.path());
  ASSERT_TRUE(wait_listening(port));
  for (const auto& [io, words] : {std::pair{milliseconds(2000), "no response within 2s: "},
                                  std::pair{milliseconds(500), "no response within 500ms: "}}) {
    auto result = probe(port, io);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith(words));
    EXPECT_THAT(result.error(), EndsWith(" (os error 10060)"));  // WSAETIMEDOUT
  }
  (void)child.end_tree();
  (void)child.wait();
}

}  // namespace
}  // namespace orvo::server_test
