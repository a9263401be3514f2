// choose_server_port against real listeners.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/os/socket.hpp"
#include "server_test_support.hpp"
#include "shell/native_prefs/prefs.hpp"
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
  // Holds the port busy; ports that someone else already listens on count as
  // busy too. Ports left in TIME_WAIT by earlier servers are taken as well.
  void hold(std::uint16_t port) {
    auto listener = TcpListener::bind_loopback(port, TcpListener::Reuse::Address);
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
    if (!TcpListener::bind_loopback(38490, TcpListener::Reuse::Address).ok()) return false;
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

// The previous run's connections wait out TIME_WAIT on the port after its
// server ended; the next start must still get that port, or the page's
// origin (and its web storage) would change with every quick restart.
TEST_F(PortChoice, StoredPortInTimeWaitKept) {
  const std::uint16_t port = free_port();
  {
    // As node does, the previous server listened with SO_REUSEADDR.
    auto listener = TcpListener::bind_loopback(port, TcpListener::Reuse::Address);
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto client =
        platform::os::TcpStream::connect(0x7f000001, port, std::chrono::milliseconds(2000));
    ASSERT_TRUE(client.ok()) << client.error();
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    // The server's side closes first, so the TIME_WAIT is on the port itself.
    { auto closing = std::move(accepted.value()); }
    char byte = 0;
    ASSERT_EQ(client->read(&byte, 1).value(), 0u);
  }
  ASSERT_FALSE(TcpListener::bind_loopback(port).ok()) << "no TIME_WAIT was left on the port";
  store(port);
  auto chosen = server::choose_server_port(app_.app());
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(chosen.value(), port);
  EXPECT_EQ(stored(), port);
}

// Reusing the address never takes a port from a live listener.
TEST_F(PortChoice, ListeningStoredPortStillRefused) {
  const std::uint16_t port = free_port();
  hold(port);
  ASSERT_FALSE(TcpListener::bind_loopback(port, TcpListener::Reuse::Address).ok());
  store(port);
  auto chosen = server::choose_server_port(app_.app());
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_NE(chosen.value(), port);
}

}  // namespace
}  // namespace orvo::server_test
