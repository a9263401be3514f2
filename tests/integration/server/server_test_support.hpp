#pragma once
// Shared pieces of the supervisor's integration tests: real node processes
// running the sample server or tests/scripts/server_fake.cjs. Neutral: the
// Windows build runs them too (what only POSIX can tell is in
// posix_process.hpp).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"
#include "platform/os/socket.hpp"
#include "platform/os/system.hpp"
#include "shell/core/identity_probe.hpp"
#include "shell/native_prefs/prefs.hpp"
#include "support/test_app.hpp"

namespace orvo::server_test {

namespace fs = std::filesystem;

// Fresh for every test process, so a test never accepts a server that a
// test running beside it started.
inline std::string make_instance_id() {
  std::random_device random;
  std::string id;
  while (id.size() < 64) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    id += part;
  }
  return id;
}
inline const std::string kInstanceId = make_instance_id();
inline const std::string kToken = "tok-0123456789abcdef0123456789abcdef";

// The node the tests start (ORVO_TEST_NODE); empty when this build has none.
inline fs::path node_program() {
  return fs::path(ORVO_TEST_NODE);
}

inline fs::path sample_server_dir() {
  return fs::path(ORVO_SOURCE_DIR) / "resources/server";
}
inline fs::path fake_script() {
  return fs::path(ORVO_SOURCE_DIR) / "tests/scripts/server_fake.cjs";
}

inline std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Polls until pred holds; false after the time-out. Bounds a wait, never
// judges speed.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A port that was free a moment ago.
inline std::uint16_t free_port() {
  auto listener = platform::os::TcpListener::bind_loopback(0);
  EXPECT_TRUE(listener.ok());
  return listener->local_port().value();
}

// A private folder for one test case.
class ScratchDir {
 public:
  ScratchDir() {
    path_ = fs::temp_directory_path() /
            ("orvo-server-test-" + std::to_string(platform::os::current_pid()) + "-" +
             std::to_string(counter()++));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  fs::path path_;
};

// Where a server started without the launch writes, as the launch has it
// write: server.log in the folder (the Windows layer cannot hand a child
// this test's own output pipe under Wine).
inline platform::os::Handle server_log_in(const fs::path& dir) {
  auto log = platform::os::open_append(dir / "server.log");
  EXPECT_TRUE(log.ok()) << (log.ok() ? "" : log.error());
  return log.ok() ? std::move(log.value()) : platform::os::Handle();
}

// Starts the fake server script directly (without the launch) on a port.
inline platform::os::Child start_fake(const std::string& mode, std::uint16_t port,
                                      const fs::path& dir) {
  const platform::os::Handle log = server_log_in(dir);
  platform::os::ProcessOptions options;
  options.stdout_to = platform::os::StdioTarget::to(log);
  options.stderr_to = platform::os::StdioTarget::to(log);
  options.program = node_program();
  options.args = {fake_script().string()};
  options.env = {{"PORT", std::to_string(port)},
                 {"VEXO_DESKTOP_INSTANCE_ID", kInstanceId},
                 {"ORVO_FAKE_MODE", mode},
                 {"ORVO_FAKE_DIR", dir.string()}};
  options.own_tree = true;
  auto child = platform::os::spawn(options);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  return std::move(child.value());
}

inline core::ServerAddress loopback(std::uint16_t port) {
  core::ServerAddress address;
  address.port = port;
  return address;
}

// Waits until something accepts connections on the port.
inline bool wait_listening(std::uint16_t port) {
  return eventually([&] {
    return platform::os::TcpStream::connect(0x7f000001, port, std::chrono::milliseconds(200)).ok();
  });
}

// A headless application whose resources folder holds a server script, with
// VEXO_DESKTOP_NODE pointing at the tests' node.
class LaunchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (node_program().empty()) GTEST_SKIP() << "no node for this build's tests";
    ASSERT_EQ(setenv("VEXO_DESKTOP_NODE", node_program().string().c_str(), 1), 0);
    ASSERT_EQ(setenv("ORVO_FAKE_DIR", scratch_.path().string().c_str(), 1), 0);
    server_dir_ = app_.folders().resource / "resources/server";
    fs::create_directories(server_dir_);
    // A stored system-assigned port keeps tests that run side by side off
    // each other's fixed candidates.
    platform::Json prefs = platform::Json::object();
    prefs["serverPort"] = free_port();
    ASSERT_TRUE(native_prefs::write_ui_prefs(app_.app(), prefs).ok());
  }

  void use_sample_server() {
    fs::copy(sample_server_dir(), server_dir_,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void use_fake(const std::string& mode) {
    fs::copy_file(fake_script(), server_dir_ / "desktop-server.cjs",
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(setenv("ORVO_FAKE_MODE", mode.c_str(), 1), 0);
  }

  fs::path log_path() const { return app_.folders().log / "server.log"; }
  std::string desktop_log() const { return read_text(app_.folders().log / "desktop.log"); }
  std::uint32_t fake_pid() const {
    return static_cast<std::uint32_t>(std::stoul(read_text(scratch_.path() / "pid")));
  }

  test_support::TestApp app_;
  ScratchDir scratch_;
  fs::path server_dir_;
};

// The launch's tests, in more than one file (one test suite, one fixture).
class Launch : public LaunchFixture {};

}  // namespace orvo::server_test
