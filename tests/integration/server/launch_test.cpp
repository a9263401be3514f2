// launch_server end to end with a headless application and real node.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "process_state.hpp"
#include "server_test_support.hpp"
#include "shell/native_prefs/prefs.hpp"
#include "shell/server/launch.hpp"
#include "shell/server/server_process.hpp"

namespace orvo::server_test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(Launch, SampleServerStartsAnswersAndStops) {
  use_sample_server();
  auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
  ASSERT_TRUE(launched.ok()) << launched.error();
  const std::uint16_t port = launched->port;
  const std::uint32_t pid = launched->child.pid();

  EXPECT_TRUE(core::probe_identity(loopback(port), kInstanceId, std::chrono::milliseconds(2000),
                                   std::chrono::milliseconds(2000))
                  .ok());
  EXPECT_EQ(server::stored_server_port(native_prefs::read_ui_prefs(app_.app())), port);
  ASSERT_TRUE(eventually([&] {
    return read_text(log_path()).find("listening on " + std::to_string(port) + " after ") !=
           std::string::npos;
  }));

  server::ServerProcess process(std::move(launched->child));
  server::kill_server(process);
  EXPECT_FALSE(process.slot().lock()->has_value());
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
}

TEST_F(Launch, EarlyExitIsLoggedWithTheTailAndStopped) {
  use_fake("exit1");
  auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
  ASSERT_FALSE(launched.ok());
  const std::string expected =
      "orvo server exited early with exit code: 1; see " + log_path().string();
  EXPECT_EQ(launched.error(), expected);
  EXPECT_THAT(desktop_log(), HasSubstr("server start failed: " + expected +
                                       "\nserver.log tail:\nfake server fails at once"));
  // The port is still free: nothing to gain from another launch.
  EXPECT_THAT(desktop_log(), Not(HasSubstr("launching again")));
  const std::uint32_t pid = fake_pid();
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
}

// Another process takes the chosen port before the server listens on it (a
// second copy starting in the same moment): the server fails to listen and
// ends; the launch goes on once more with the next free candidate, saying
// why in one line. A second loss on the new port fails the start as before.
class PortTaken : public Launch {
 protected:
  void TearDown() override {
    std::istringstream pids(read_text(scratch_.path() / "holder-pids"));
    for (std::string pid; std::getline(pids, pid);) end_process(std::stoul(pid));
  }
  std::vector<std::string> relaunch_lines() const {
    std::vector<std::string> lines;
    std::istringstream log(desktop_log());
    for (std::string line; std::getline(log, line);) {
      if (line.find("launching again") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  std::uint16_t stored() const {
    return server::stored_server_port(native_prefs::read_ui_prefs(app_.app())).value_or(0);
  }
};

TEST_F(PortTaken, ServerLaunchedAgainOnTheNextFreeCandidate) {
  use_fake("take-port-once");
  const std::uint16_t first = stored();
  auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
  ASSERT_TRUE(launched.ok()) << launched.error() << desktop_log();
  server::ServerProcess process(std::move(launched->child));
  EXPECT_NE(launched->port, first);
  EXPECT_EQ(stored(), launched->port);
  EXPECT_TRUE(core::probe_identity(loopback(launched->port), kInstanceId,
                                   std::chrono::milliseconds(2000), std::chrono::milliseconds(2000))
                  .ok());
  const std::vector<std::string> lines = relaunch_lines();
  ASSERT_EQ(lines.size(), 1u) << desktop_log();
  EXPECT_THAT(lines[0],
              HasSubstr("server exited before it answered and port " + std::to_string(first) +
                        " is now held by another process; launching again on port " +
                        std::to_string(launched->port)));
  EXPECT_THAT(desktop_log(), Not(HasSubstr("server start failed")));
  // Both launches wrote to the one server.log.
  EXPECT_THAT(read_text(log_path()), HasSubstr("EADDRINUSE"));
  EXPECT_THAT(read_text(log_path()),
              HasSubstr("fake take-port-once listening on " + std::to_string(launched->port)));
  server::kill_server(process);
}

TEST_F(PortTaken, SecondLossFailsTheStartWithTheEarlyExit) {
  use_fake("take-port");
  auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
  ASSERT_FALSE(launched.ok());
  const std::string expected =
      "orvo server exited early with exit code: 1; see " + log_path().string();
  EXPECT_EQ(launched.error(), expected);
  EXPECT_EQ(relaunch_lines().size(), 1u) << desktop_log();
  EXPECT_EQ(count_of(desktop_log(), "server start failed: " + expected), 1u) << desktop_log();
  const std::uint32_t pid = fake_pid();
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
}

TEST_F(Launch, RuntimeThatIsAFolderIsMissing) {
  use_sample_server();
  const auto folder = scratch_.path() / "node";
  fs::create_directories(folder);
  ASSERT_EQ(setenv("VEXO_DESKTOP_NODE", folder.string().c_str(), 1), 0);
  auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(), "Node.js runtime is missing: " + folder.string() +
                                  " (Linux: set VEXO_DESKTOP_NODE or install 'nodejs')");
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(Launch, ScriptMissing) {
  auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(),
            "Bundled Next.js server is missing: " + (server_dir_ / "desktop-server.cjs").string());
  EXPECT_FALSE(fs::exists(log_path()));
}

// server.log follows desktop.log's rotation at every launch: past 262,144
// bytes the old file becomes server.log.1 and the server writes a new one;
// at exactly the limit it is appended to.
TEST_F(Launch, ServerLogRotatedOnceAtLaunch) {
  for (const std::size_t size : {std::size_t{262'145}, std::size_t{262'144}}) {
    SCOPED_TRACE(size);
    use_fake("ok");
    fs::create_directories(log_path().parent_path());
    fs::path rotated = log_path();
    rotated += ".1";
    { std::ofstream(rotated, std::ios::binary) << "older generation\n"; }
    { std::ofstream(log_path()) << std::string(size, 'x'); }

    auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
    ASSERT_TRUE(launched.ok()) << launched.error();
    server::ServerProcess process(std::move(launched->child));
    if (size > 262'144) {
      EXPECT_EQ(fs::file_size(rotated), size);
      EXPECT_LT(fs::file_size(log_path()), 4096u);
    } else {
      EXPECT_EQ(read_text(rotated), "older generation\n");
      EXPECT_GE(fs::file_size(log_path()), size);
    }
    server::kill_server(process);
    fs::remove(rotated);
    fs::remove(log_path());
  }
}

// Sends one raw request with the given Host line; answers the status line.
std::string status_for_host(std::uint16_t port, const std::string& host_line) {
  auto stream = platform::os::TcpStream::connect(0x7f000001, port, std::chrono::milliseconds(2000));
  if (!stream) return "connect: " + stream.error();
  (void)stream->set_read_timeout(std::chrono::milliseconds(5000));
  (void)stream->write_all("GET / HTTP/1.1\r\n" + host_line + "Connection: close\r\n\r\n");
  std::string received;
  char buffer[4096];
  while (received.find("\r\n") == std::string::npos) {
    auto got = stream->read(buffer, sizeof buffer);
    if (!got || got.value() == 0) break;
    received.append(buffer, got.value());
  }
  return received.substr(0, received.find("\r\n"));
}

// The sample server answers only its own loopback names, so a page of
// another site whose name was rebound to 127.0.0.1 reads nothing from it.
TEST_F(Launch, SampleServerAnswersOnlyItsOwnHost) {
  use_sample_server();
  auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
  ASSERT_TRUE(launched.ok()) << launched.error();
  server::ServerProcess process(std::move(launched->child));
  const std::string port = std::to_string(launched->port);
  const struct {
    std::string host_line;
    std::string status;
  } cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"Host: LOCALHOST:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"Host: rebound.example:" + port + "\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: 127.0.0.1\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: 127.0.0.1:1" + port + "\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_for_host(launched->port, c.host_line), c.status) << c.host_line;
  }
  server::kill_server(process);
}

}  // namespace
}  // namespace orvo::server_test
