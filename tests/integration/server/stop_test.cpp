// Stopping the server's whole process tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "process_state.hpp"
#include "server_test_support.hpp"
#include "shell/server/launch.hpp"
#include "shell/server/server_process.hpp"

namespace orvo::server_test {
namespace {

class Stop : public LaunchFixture {
 protected:
  // The pids the tree fake recorded: two in the server's group, two in a
  // session of their own.
  std::vector<std::uint32_t> tree_pids() {
    std::vector<std::uint32_t> pids;
    std::istringstream lines(read_text(scratch_.path() / "tree-pids"));
    for (std::uint32_t pid = 0; lines >> pid;) pids.push_back(pid);
    return pids;
  }
  server::LaunchedServer launch_tree() {
    use_fake("tree");
    auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
    EXPECT_TRUE(launched.ok()) << (launched.ok() ? "" : launched.error());
    return std::move(launched.value());
  }
};

TEST_F(Stop, EndsServerChildrenAndGrandchildren) {
  auto launched = launch_tree();
  const std::uint32_t server_pid = launched.child.pid();
  const auto tree = tree_pids();
  ASSERT_EQ(tree.size(), 4u);
  for (std::uint32_t pid : tree) ASSERT_FALSE(process_ended(pid)) << pid;
  const auto found = platform::os::descendants(server_pid);
  for (std::uint32_t pid : tree) {
    EXPECT_NE(std::find(found.begin(), found.end(), pid), found.end()) << pid;
  }

  server::ServerProcess process(std::move(launched.child));
  server::kill_server(process);
  // The descendants were waited for inside the stop; the server is reaped on
  // a thread of its own.
  for (std::uint32_t pid : tree) EXPECT_TRUE(process_ended(pid)) << pid;
  EXPECT_TRUE(eventually([&] { return process_ended(server_pid); }));

  // A second stop finds the slot empty and does nothing.
  server::kill_server(process);
  EXPECT_FALSE(process.slot().lock()->has_value());
}

TEST_F(Stop, ReleasingTheServerProcessStopsIt) {
  auto launched = launch_tree();
  const std::uint32_t server_pid = launched.child.pid();
  const auto tree = tree_pids();
  { server::ServerProcess process(std::move(launched.child)); }
  for (std::uint32_t pid : tree) EXPECT_TRUE(process_ended(pid)) << pid;
  EXPECT_TRUE(eventually([&] { return process_ended(server_pid); }));
}

TEST_F(Stop, PoisonedLockLeavesTheServerRunning) {
  auto launched = launch_tree();
  const std::uint32_t server_pid = launched.child.pid();
  auto process = std::make_unique<server::ServerProcess>(std::move(launched.child));
  try {
    auto guard = process->slot().lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(process->slot().is_poisoned());
  server::kill_server(*process);
  process.reset();  // the release closes our handles only
  EXPECT_FALSE(process_ended(server_pid));
  // Generous time-outs: the point is that the server still answers, even on a
  // machine loaded by tests running beside this one.
  EXPECT_TRUE(core::probe_identity(loopback(launched.port), kInstanceId,
                                   std::chrono::milliseconds(2000), std::chrono::milliseconds(2000))
                  .ok());
  // Clean up by hand: the shell no longer holds the server.
  end_process(server_pid);
  for (std::uint32_t pid : tree_pids()) end_process(pid);
}

TEST_F(Stop, EmptySlotDoesNothing) {
  server::ServerProcess empty(std::nullopt);
  server::kill_server(empty);
  EXPECT_FALSE(empty.slot().lock()->has_value());
}

}  // namespace
}  // namespace orvo::server_test
