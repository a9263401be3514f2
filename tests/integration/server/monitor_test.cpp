// The health monitor against a server whose behaviour the test switches
// through flag files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "server_test_support.hpp"
#include "shell/core/main_window.hpp"
#include "shell/core/server_lockdown.hpp"
#include "shell/native_prefs/server_end_marker.hpp"
#include "shell/server/launch.hpp"
#include "shell/server/server_process.hpp"

namespace orvo::server_test {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// ECMAScript regular expressions on every platform (GoogleTest's own are
// POSIX ones on Linux and a small subset without bracket classes on Windows).
bool contains_match(const std::string& text, const char* pattern) {
  return std::regex_search(text, std::regex(pattern));
}

constexpr const char* kNotAnswering = "server process is alive but not answering";
constexpr const char* kAnsweringAgain = "server answering again after";

class Monitor : public LaunchFixture {
 protected:
  // Launches the flaky fake, registers it, and starts the monitor with the
  // given pause.
  void start(milliseconds pause) {
    use_fake("flaky");
    auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
    ASSERT_TRUE(launched.ok()) << launched.error();
    port_ = launched->port;
    ASSERT_TRUE(app_.app().manage<server::ServerProcess>(std::move(launched->child)));
    server::WatchdogTimings timings;
    timings.pause = pause;
    pause_ = pause;
    thread_ = std::thread(server::server_health_watchdog, app_.app(), kInstanceId, loopback(port_),
                          timings);
  }
  void set_flag(const std::string& name, bool on) {
    const auto path = scratch_.path() / name;
    if (on) {
      std::ofstream(path) << "1";
    } else {
      fs::remove(path);
    }
  }
  bool log_has(const std::string& text) {
    return eventually([&] { return desktop_log().find(text) != std::string::npos; });
  }
  // Makes the server exit with code 3, which ends the monitor.
  void finish() {
    set_flag("exit", true);
    if (thread_.joinable()) thread_.join();
  }
  void TearDown() override { finish(); }

  std::uint16_t port_ = 0;
  milliseconds pause_{0};
  std::thread thread_;
};

TEST_F(Monitor, UnexpectedExitIsLoggedAndEndsTheMonitor) {
  start(milliseconds(100));
  finish();
  EXPECT_THAT(desktop_log(),
              HasSubstr("server process exited unexpectedly (exit code: 3); see server.log"));
  EXPECT_THAT(desktop_log(), Not(HasSubstr(kNotAnswering)));
}

// The exit cuts the pause short: with checks a minute apart, the lockdown
// and the line come at once, the block first.
TEST_F(Monitor, ExitIsNoticedTheMomentItHappens) {
  start(std::chrono::minutes(1));
  core::arm_server_lockdown(app_.app(), port_);
  set_flag("exit", true);
  ASSERT_TRUE(log_has("server process exited unexpectedly (exit code: 3); see server.log"));
  thread_.join();
  const std::string endpoints =
      "127.0.0.1:" + std::to_string(port_) + ",localhost:" + std::to_string(port_);
  EXPECT_THAT(app_.backend().host_block_events(),
              ::testing::ElementsAre("lift", "prepare " + endpoints, "block " + endpoints));
  EXPECT_TRUE(core::server_has_exited(app_.app()));
  EXPECT_TRUE(native_prefs::server_end_marker_present(app_.app()));
}

// A server the shell stops itself is no unexpected end: nothing is blocked
// or recorded, and the monitor goes on with its pause.
TEST_F(Monitor, StopByTheShellLocksNothingDown) {
  start(milliseconds(100));
  core::arm_server_lockdown(app_.app(), port_);
  server::kill_server(*app_.app().try_state<server::ServerProcess>());
  ASSERT_TRUE(log_has(kNotAnswering));
  EXPECT_THAT(app_.backend().host_block_events(), ::testing::SizeIs(2));
  EXPECT_FALSE(native_prefs::server_end_marker_present(app_.app()));
  EXPECT_THAT(desktop_log(), Not(HasSubstr("exited unexpectedly")));
  thread_.detach();
}

TEST_F(Monitor, TwoFailedProbesLogOnceThenRecoveryLogs) {
  start(milliseconds(100));
  set_flag("silent", true);
  ASSERT_TRUE(log_has(kNotAnswering));
  // The streak goes on; nothing more is logged for it.
  std::this_thread::sleep_for(pause_ * 6);
  const std::string during = desktop_log();
  EXPECT_EQ(count_of(during, kNotAnswering), 1u);
  EXPECT_TRUE(contains_match(during, "not answering \\(2 probes failed over [0-9]+\\.[0-9]s\\)"))
      << during;
  EXPECT_THAT(during, Not(HasSubstr(kAnsweringAgain)));

  set_flag("silent", false);
  ASSERT_TRUE(log_has(kAnsweringAgain));
  EXPECT_TRUE(contains_match(desktop_log(), "server answering again after [0-9]+\\.[0-9]s"))
      << desktop_log();
  EXPECT_EQ(count_of(desktop_log(), kNotAnswering), 1u);
}

TEST_F(Monitor, HealthyServerAndASingleFailureLogNothing) {
  start(milliseconds(300));
  std::this_thread::sleep_for(pause_ * 3);
  EXPECT_EQ(desktop_log().find("server "), std::string::npos) << desktop_log();

  // Exactly one refused probe: the fake records each refusal.
  set_flag("silent", true);
  ASSERT_TRUE(eventually([&] { return fs::exists(scratch_.path() / "refused"); }));
  set_flag("silent", false);
  std::this_thread::sleep_for(pause_ * 4);
  EXPECT_EQ(count_of(read_text(scratch_.path() / "refused"), "x"), 1u);
  EXPECT_THAT(desktop_log(), Not(HasSubstr(kNotAnswering)));
  EXPECT_THAT(desktop_log(), Not(HasSubstr(kAnsweringAgain)));
}

TEST_F(Monitor, StoppedServerIsReportedAsNotAnswering) {
  start(milliseconds(100));
  server::kill_server(*app_.app().try_state<server::ServerProcess>());
  ASSERT_TRUE(log_has(kNotAnswering));
  std::this_thread::sleep_for(pause_ * 4);
  EXPECT_EQ(count_of(desktop_log(), kNotAnswering), 1u);
  // The monitor keeps probing an empty slot for as long as the process
  // lives; leave it to the end of the test process.
  thread_.detach();
}

}  // namespace
}  // namespace orvo::server_test
