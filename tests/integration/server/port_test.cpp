// choose_server_port against real listeners.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "native_prefs/prefs.hpp"
#include "platform/os/socket.hpp"
#include "server_test_support.hpp"
#include "shell/server/launch.hpp"

namespace orvo::server_test {
namespace {

using platform::os::TcpListener;

class PortChoice : public LaunchFixture {
 protected:
  void store(std::uint16_t port) {
    platform::Json prefs = platform::Json::object();
    prefs["serverPort"] = port;
    ASSERT_TRUE(native_prefs::write_ui_prefs(app_.app(), prefs).ok());
  }
  std::optional<std::uint16_t> stored() {
    return server::stored_server_port(native_prefs::read_ui_prefs(app_.app()));
  }
  // Holds the port busy; ports that someone else already holds count as busy too.
  void hold(std::uint16_t port) {
    auto listener = TcpListener::bind_loopback(port);
    if (listener) held_.push_back(std::move(listener.value()));
  }
  std::vector<TcpListener> held_;
};

TEST_F(PortChoice, StoredPortUsedAndWrittenBack) {
  const std::uint16_t port = free_port();
  store(port);
  auto chosen = server::choose_server_port(app_.app());
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(chosen.value(), port);
  EXPECT_EQ(stored(), port);
}

TEST_F(PortChoice, BusyPortsSkippedInOrder) {
  const std::uint16_t busy_stored = free_port();
  hold(busy_stored);
  store(busy_stored);
  // Everything before 38490 is busy; 38490 is the first free candidate.
  for (std::uint16_t port = 38471; port < 38490; ++port) hold(port);
  // A test running beside this one may hold the whole range for a moment
  // (AllCandidatesBusy does); try again until 38490 was free for the choice.
  std::optional<std::uint16_t> chosen;
  ASSERT_TRUE(eventually([&] {
    store(busy_stored);
    if (!TcpListener::bind_loopback(38490).ok()) return false;
    auto port = server::choose_server_port(app_.app());
    if (!port.ok()) return false;
    chosen = port.value();
    return chosen == 38490;
  })) << "38490 never came free; last choice "
      << chosen.value_or(0);
  EXPECT_EQ(stored(), 38490);
}

TEST_F(PortChoice, AllCandidatesBusyGivesAStoredSystemPort) {
  for (std::uint16_t port = 38471; port <= 38503; ++port) hold(port);
  auto chosen = server::choose_server_port(app_.app());
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_TRUE(chosen.value() < 38471 || chosen.value() > 38503);
  EXPECT_EQ(stored(), chosen.value());
  // Next time the stored system port heads the list and is kept.
  EXPECT_EQ(server::server_port_candidates(stored()).front(), chosen.value());
  auto again = server::choose_server_port(app_.app());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), chosen.value());
}

}  // namespace
}  // namespace orvo::server_test
