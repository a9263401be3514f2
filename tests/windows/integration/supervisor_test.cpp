// The server supervisor on Windows with the Windows build of Node.js: the
// health monitor, the lifeline, the node beside the executable, and the log
// folder under the user's known folder.

#include <windows.h>
// windows.h first: the shell's headers build on its types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/context.hpp"
#include "integration/server/server_test_support.hpp"
#include "platform/app.hpp"
#include "platform/headless/headless.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/process.hpp"
#include "platform/os/system.hpp"
#include "process_state.hpp"
#include "shell/core/log.hpp"
#include "shell/server/launch.hpp"
#include "shell/server/server_process.hpp"

namespace orvo::server_test {
namespace {

namespace os = platform::os;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

class Supervisor : public LaunchFixture {
 protected:
  server::LaunchedServer launch() {
    auto launched = server::launch_server(app_.app(), kToken, kInstanceId);
    EXPECT_TRUE(launched.ok()) << (launched.ok() ? "" : launched.error());
    return launched.ok() ? std::move(launched.value()) : server::LaunchedServer{};
  }
};

// The launch, the identity probe, the early exit and the tree's end are the
// tests of tests/integration/server, which run here too; these are what
// Windows shows its own way.
// Ended from outside with a code of its choosing, the server's end is
// noticed at once, logged with that code, and ends the monitor.
TEST_F(Supervisor, ServerEndedFromOutsideIsLoggedWithItsExitCode) {
  use_sample_server();
  server::LaunchedServer launched = launch();
  ASSERT_NE(launched.port, 0);
  const std::uint32_t pid = launched.child.pid();
  const std::uint16_t port = launched.port;
  ASSERT_TRUE(app_.app().manage<server::ServerProcess>(std::move(launched.child)));
  server::WatchdogTimings timings;
  timings.pause = std::chrono::minutes(1);
  std::thread monitor(server::server_health_watchdog, app_.app(), kInstanceId, loopback(port),
                      timings);
  ASSERT_TRUE(end_from_outside(pid, 7));
  EXPECT_TRUE(eventually([&] {
    return desktop_log().find(
               "server process exited unexpectedly (exit code: 7); see server.log") !=
           std::string::npos;
  }));
  monitor.join();
}

// node.exe in resources\node beside the executable is the one that runs
// when VEXO_DESKTOP_NODE is not set.
TEST_F(Supervisor, BundledNodeBesideTheExecutableIsUsed) {
  use_sample_server();
  const fs::path bundled = app_.folders().resource / "resources/node/node.exe";
  fs::create_directories(bundled.parent_path());
  std::error_code linked;
  fs::create_hard_link(node_program(), bundled, linked);
  if (linked) fs::copy_file(node_program(), bundled);
  ASSERT_EQ(unsetenv("VEXO_DESKTOP_NODE"), 0);
  // PATH holds no node: only the bundled one can start.
  ASSERT_EQ(setenv("PATH", "C:\\windows\\system32", 1), 0);
  server::LaunchedServer launched = launch();
  ASSERT_NE(launched.port, 0);
  const std::uint32_t pid = launched.child.pid();
  server::ServerProcess process(std::move(launched.child));
  server::kill_server(process);
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
}

// The sample server ends when the process that holds the other end of its
// lifeline ends, though nothing else ties it to that process (its parent's
// id is ours, and we stay).
TEST(Lifeline, SampleServerEndsWhenItsHolderEnds) {
  if (node_program().empty()) GTEST_SKIP() << "no node for this build's tests";
  ScratchDir dir;
  auto out = os::open_append(dir.path() / "holder.out");
  ASSERT_TRUE(out.ok()) << out.error();
  const os::Handle holder_out(std::move(out.value()));
  const std::uint16_t port = free_port();
  os::ProcessOptions options;
  options.program = fs::path(ORVO_WINDOWS_HELPERS) / "lifeline_holder.exe";
  options.args = {node_program().string(), (sample_server_dir() / "desktop-server.cjs").string()};
  options.env = {{"PORT", std::to_string(port)},
                 {"VEXO_DESKTOP_INSTANCE_ID", kInstanceId},
                 {"VEXO_WEB_PARENT_PID", std::to_string(os::current_pid())}};
  options.stdout_to = os::StdioTarget::to(holder_out);
  options.stderr_to = os::StdioTarget::to(holder_out);
  auto holder = os::spawn(options);
  ASSERT_TRUE(holder.ok()) << holder.error();
  ASSERT_TRUE(eventually(
      [&] { return read_text(dir.path() / "holder.out").find('\n') != std::string::npos; }));
  const std::uint32_t server_pid =
      static_cast<std::uint32_t>(std::stoul(read_text(dir.path() / "holder.out")));
  ASSERT_TRUE(wait_listening(port));
  EXPECT_TRUE(
      core::probe_identity(loopback(port), kInstanceId, milliseconds(2000), milliseconds(2000))
          .ok());
  ASSERT_FALSE(process_ended(server_pid));

  ASSERT_TRUE(holder->kill().ok());
  ASSERT_TRUE(holder->wait().ok());
  EXPECT_TRUE(eventually([&] { return process_ended(server_pid); }, std::chrono::seconds(10)));
  if (!process_ended(server_pid)) end_from_outside(server_pid, 1);
}

std::optional<fs::path> local_app_data() {
  PWSTR path = nullptr;
  if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path) != S_OK) {
    ::CoTaskMemFree(path);
    return std::nullopt;
  }
  fs::path folder(path);
  ::CoTaskMemFree(path);
  return folder;
}

// Without folders given, the application's log folder is
// LocalAppData\<identifier>\logs, and the log is written there.
TEST(LogFolder, IsUnderTheLocalAppDataKnownFolder) {
  const auto known = local_app_data();
  ASSERT_TRUE(known.has_value());
  auto backend = std::make_shared<platform::headless::HeadlessBackend>();
  auto app =
      platform::Builder(backend).build(config::build_generated_context(config::embedded_assets()));
  ASSERT_TRUE(app.ok()) << app.error();
  auto log = app->path().app_log_dir();
  ASSERT_TRUE(log.ok()) << log.error();
  const fs::path expected = *known / config::kIdentifier / "logs";
  EXPECT_TRUE(fs::equivalent(log->parent_path().parent_path(), *known)) << log->string();
  EXPECT_EQ(log->parent_path().filename(), config::kIdentifier);
  EXPECT_EQ(log->filename(), "logs");

  const std::string line = "log folder test " + std::to_string(os::current_pid());
  core::log_line(app.value(), line);
  EXPECT_THAT(read_text(expected / "desktop.log"), HasSubstr(line));
}

}  // namespace
}  // namespace orvo::server_test
