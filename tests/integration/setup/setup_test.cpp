// The setup routine with the real sample server under a real node.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/os/system.hpp"
#include "platform/url/url.hpp"
#include "shell/core/setup.hpp"
#include "shell/server/server_process.hpp"
#include "unit/shell/shell_app.hpp"

namespace orvo::shell_test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kToken(64, 'a');
const std::string kInstanceId(64, 'b');

fs::path sample_server() {
  return fs::path(ORVO_SOURCE_DIR) / "resources/server/desktop-server.cjs";
}

struct SetupCase {
  bool with_script = true;
  std::function<void(const platform::Folders&)> prepare;
  std::chrono::nanoseconds deadline = std::chrono::seconds(6);
};

// A loopback port that is free right now. Tests running side by side would
// otherwise all start at the same first candidate port.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no free port";
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

void store_free_port(const platform::Folders& folders) {
  write_file(folders.config / "ui-prefs.json",
             "{\"serverPort\": " + std::to_string(free_port()) + "}");
}

// Names of this process's threads as the kernel keeps them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/node"));
    setenv("VEXO_DESKTOP_NODE", "/usr/bin/node", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("GDK_BACKEND");
  }
  void TearDown() override {
    // Stop the real server whatever the test did.
    if (shell) {
      if (auto* server = shell->app().try_state<server::ServerProcess>())
        server::kill_server(*server);
    }
  }

  void start(SetupCase c = {}) {
    ShellAppOptions options;
    options.prepare = [c](const platform::Folders& folders) {
      store_free_port(folders);
      if (c.with_script) {
        const fs::path target = folders.resource / "resources/server/desktop-server.cjs";
        fs::create_directories(target.parent_path());
        fs::copy_file(sample_server(), target, fs::copy_options::overwrite_existing);
      }
      if (c.prepare) c.prepare(folders);
    };
    core::SetupOptions setup_options;
    setup_options.reveal_deadline = c.deadline;
    setup_options.launch.deadline_seconds = 30;
    options.setup = [setup_options](const platform::App& app) {
      return core::setup_app(app, kToken, kInstanceId, setup_options);
    };
    shell = std::make_unique<ShellApp>(std::move(options));
  }
  void run() { shell->run(); }

  const core::StartupError* startup_error() const {
    return shell->app().try_state<core::StartupError>();
  }
  server::ServerProcess* server_process() const {
    return shell->app().try_state<server::ServerProcess>();
  }
  // The thread names itself once it runs.
  bool monitor_started() const {
    return shell->backend().pump_until([] {
      auto names = thread_names();
      return std::find(names.begin(), names.end(), "server-monitor") != names.end();
    });
  }
  fs::path marker() const { return shell->folders().config / "last-version.json"; }

  std::unique_ptr<ShellApp> shell;
};

TEST_F(Setup, SuccessLogsInOrderAndLeavesAHiddenWindowATrayAndTheMarker) {
  start({.with_script = true, .prepare = {}, .deadline = 50ms});
  run();
  ASSERT_EQ(startup_error(), nullptr) << startup_error()->text;

  const auto lines = shell->log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "startup v0.4.0 pid " + std::to_string(platform::os::current_pid()) + " (linux)");
  auto ready = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("server ready at "); });
  ASSERT_NE(ready, lines.end());
  const std::string url = ready->substr(std::string("server ready at ").size());
  EXPECT_THAT(url, StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(url.back(), '/');
  ASSERT_NE(ready + 1, lines.end());
  EXPECT_THAT(*(ready + 1), StartsWith("startup timing: server ready (+"));
  auto built = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("window built, hidden (+");
  });
  ASSERT_NE(built, lines.end());
  EXPECT_GT(built - lines.begin(), ready + 1 - lines.begin());

  auto window = shell->backend().window("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->config.url, url);
  EXPECT_EQ(shell->backend().trays().size(), 1u);
  EXPECT_THAT(shell->backend().plugin_names(), Contains("updater"));
  EXPECT_EQ(read_file(marker()), "{\n  \"version\": \"0.4.0\"\n}");
  ASSERT_NE(server_process(), nullptr);
  EXPECT_TRUE(server_process()->slot().lock()->has_value());
  EXPECT_TRUE(monitor_started());
  EXPECT_TRUE(shell->backend().dialogs().empty());

  // The armed deadline reveals the window.
  ASSERT_TRUE(shell->pump_until_line("main window revealed by deadline (+"));
  EXPECT_TRUE(shell->backend().window("main")->visible);

  // Quitting stops the server; the exit event finds nothing more to stop.
  core::stop_server_and_exit(shell->app());
  ASSERT_TRUE(
      shell->backend().pump_until([&] { return shell->backend().exit_code().has_value(); }));
  EXPECT_EQ(shell->backend().exit_code(), 0);
  EXPECT_FALSE(server_process()->slot().lock()->has_value());
}

TEST_F(Setup, ServerFailureLeavesNoWindowNoTrayNoMarkerAndReportsAtReady) {
  start({.with_script = false, .prepare = {}, .deadline = 6s});
  run();
  ASSERT_NE(startup_error(), nullptr);
  EXPECT_THAT(startup_error()->text, StartsWith("orvo server failed to start: "));
  EXPECT_EQ(server_process(), nullptr);
  EXPECT_TRUE(shell->backend().windows().empty());
  EXPECT_TRUE(shell->backend().trays().empty());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(shell->count_lines_starting("server ready at "), 0u);
  EXPECT_TRUE(shell->has_line("startup failed: " + startup_error()->text));
  ASSERT_EQ(shell->backend().dialogs().size(), 1u);
  EXPECT_THAT(shell->backend().dialogs()[0].dialog.message, HasSubstr(startup_error()->text));

  shell->backend().close_dialog(0);
  ASSERT_TRUE(
      shell->backend().pump_until([&] { return shell->backend().exit_code().has_value(); }));
  EXPECT_EQ(shell->backend().exit_code(), 1);
  // Without a server the exit event only logs.
  EXPECT_EQ(shell->log_lines().back(), "exit");
}

TEST_F(Setup, WindowFailureKeepsTheServerRegisteredAndMonitoredAndTheMarkerUntouched) {
  start({.with_script = true,
         .prepare =
             [](const platform::Folders& folders) {
               write_file(folders.config / "last-version.json", "{\"version\":\"0.3.0\"}");
             },
         .deadline = 6s});
  shell->backend().fail_window_builds("cannot open display");
  run();
  ASSERT_NE(startup_error(), nullptr);
  EXPECT_EQ(startup_error()->text, "orvo window failed to open: cannot open display");
  ASSERT_NE(server_process(), nullptr);
  EXPECT_TRUE(server_process()->slot().lock()->has_value());
  EXPECT_TRUE(monitor_started());
  EXPECT_EQ(read_file(marker()), "{\"version\":\"0.3.0\"}");
  EXPECT_TRUE(shell->backend().trays().empty());
  EXPECT_EQ(shell->count_lines_starting("window built"), 0u);
  EXPECT_EQ(shell->count_lines_starting("server ready at "), 1u);

  // Dismissing the report exits, and the exit event stops the server.
  shell->backend().close_dialog(0);
  ASSERT_TRUE(
      shell->backend().pump_until([&] { return shell->backend().exit_code().has_value(); }));
  EXPECT_EQ(shell->backend().exit_code(), 1);
  EXPECT_FALSE(server_process()->slot().lock()->has_value());
}

// The webview is made while the server starts only when its profile is to be
// left alone; a purge must come before the webview opens the profile.
TEST_F(Setup, WebviewHttpCachesArePurgedOnlyAfterAVersionChange) {
  const struct {
    const char* marker;  // nullptr: no file
    bool purged;
  } cases[] = {
      {nullptr, true},
      {"not json", true},
      {"{\"version\":4}", true},
      {"{\"version\":\"0.3.9\"}", true},
      {"{\"version\":\"0.4.0\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker ? c.marker : "(no marker)");
    start({.with_script = true,
           .prepare =
               [&c](const platform::Folders& folders) {
                 write_file(folders.local_data / "EBWebView/Default/Cache/data_0", "cached");
                 write_file(folders.local_data / "EBWebView/Default/Code Cache/js", "code");
                 if (c.marker) write_file(folders.config / "last-version.json", c.marker);
               },
           .deadline = 6s});
    run();
    ASSERT_EQ(startup_error(), nullptr) << startup_error()->text;
    const fs::path profile = shell->folders().local_data / "EBWebView/Default";
    EXPECT_EQ(fs::exists(profile / "Cache"), !c.purged);
    EXPECT_EQ(shell->backend().webview_prewarms(), c.purged ? 0u : 1u);
    EXPECT_TRUE(fs::exists(profile / "Code Cache/js"));
    EXPECT_EQ(read_file(marker()), "{\n  \"version\": \"0.4.0\"\n}");
    server::kill_server(*server_process());
  }
}

// The server's endpoints are blocked ready for a lockdown once it answers;
// the loopback hosts' service workers and caches go only at the start after
// an unexpected end, and the record of that end goes once they are gone.
TEST_F(Setup, LoopbackSiteDataGoesOnlyAfterAnUnexpectedEnd) {
  const struct {
    bool marker;
    std::optional<std::string> failure;
  } cases[] = {{false, std::nullopt}, {true, std::nullopt}, {true, "the network process is gone"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.marker ? "marker" : "no marker") + (c.failure ? ", failing" : ""));
    start({.with_script = true,
           .prepare =
               [&c](const platform::Folders& folders) {
                 if (c.marker) write_file(folders.config / "server-ended.json", "{}");
               },
           .deadline = 6s});
    shell->backend().fail_host_data_removal(c.failure);
    run();
    ASSERT_EQ(startup_error(), nullptr) << startup_error()->text;
    auto window = shell->backend().window("main");
    ASSERT_TRUE(window.has_value());
    auto url = platform::url::parse(window->config.url);
    ASSERT_TRUE(url.ok());
    const std::string port = std::to_string(url->effective_port().value_or(0));
    EXPECT_THAT(shell->backend().host_block_events(),
                ::testing::ElementsAre("lift", "prepare 127.0.0.1:" + port + ",localhost:" + port));
    const fs::path marker_file = shell->folders().config / "server-ended.json";
    if (!c.marker) {
      shell->backend().pump();
      EXPECT_TRUE(shell->backend().host_data_removals().empty());
      EXPECT_EQ(shell->count_lines_starting("service workers and caches"), 0u);
    } else if (!c.failure) {
      EXPECT_THAT(shell->backend().host_data_removals(),
                  ::testing::ElementsAre(::testing::ElementsAre("127.0.0.1", "localhost")));
      ASSERT_TRUE(shell->pump_until_line(
          "service workers and caches of 127.0.0.1 and localhost removed: the server ended "
          "unexpectedly before this start"));
      EXPECT_FALSE(fs::exists(marker_file));
    } else {
      ASSERT_TRUE(shell->pump_until_line(
          "service workers and caches of 127.0.0.1 and localhost not removed: " + *c.failure));
      EXPECT_TRUE(fs::exists(marker_file));
    }
    server::kill_server(*server_process());
  }
}

TEST_F(Setup, UnderAutostartTheWindowIsHiddenAtOnceAndNeverRevealed) {
  if (!run_body_under_autostart()) return;
  start({.with_script = true, .prepare = {}, .deadline = 10ms});
  run();
  ASSERT_EQ(startup_error(), nullptr) << startup_error()->text;
  auto window = shell->backend().window("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->hides, 1);
  std::this_thread::sleep_for(200ms);
  shell->backend().pump();
  EXPECT_FALSE(shell->backend().window("main")->visible);
  EXPECT_EQ(shell->count_lines_starting("main window revealed"), 0u);
}

TEST_F(Setup, MissingDefaultIconFailsAfterTheWindowAndTheMarker) {
  ShellAppOptions options;
  options.with_icon = false;
  options.prepare = [](const platform::Folders& folders) {
    store_free_port(folders);
    const fs::path target = folders.resource / "resources/server/desktop-server.cjs";
    fs::create_directories(target.parent_path());
    fs::copy_file(sample_server(), target);
  };
  shell = std::make_unique<ShellApp>(std::move(options));
  run();
  core::SetupOptions setup_options;
  setup_options.launch.deadline_seconds = 30;
  auto result = core::setup_app(shell->app(), kToken, kInstanceId, setup_options);
  ASSERT_EQ(startup_error(), nullptr) << startup_error()->text;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "missing default window icon");
  EXPECT_TRUE(shell->backend().window("main").has_value());
  EXPECT_EQ(read_file(marker()), "{\n  \"version\": \"0.4.0\"\n}");
  EXPECT_TRUE(shell->backend().trays().empty());
}

}  // namespace
}  // namespace orvo::shell_test
