#pragma once
// A headless application wired like the real one: the shell's menu, window
// and run-event handlers, its managed state, and its folders in a temporary
// tree. Also runs a test again in a child process started with --autostart.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/context.hpp"
#include "platform/app.hpp"
#include "platform/headless/headless.hpp"
#include "platform/os/process.hpp"
#include "platform/os/system.hpp"
#include "platform/plugin.hpp"
#include "platform/url/url.hpp"
#include "shell/core/menu_events.hpp"
#include "shell/core/setup.hpp"
#include "shell/core/start.hpp"
#include "shell/core/window_reveal.hpp"
#include "shell/popup/selection.hpp"
#include "shell/server/state.hpp"

#include "support/files.hpp"

namespace orvo::shell_test {

namespace fs = std::filesystem;

struct ShellAppOptions {
  platform::SetupFn setup;  // empty: a setup that does nothing
  bool with_icon = true;    // false: the configuration has no default window icon
  // Called with the folders before the application is built.
  std::function<void(const platform::Folders&)> prepare;
};

class ShellApp {
 public:
  explicit ShellApp(ShellAppOptions options = {})
      : backend_(std::make_shared<platform::headless::HeadlessBackend>()) {
    backend_->set_folders(temp_.folders());
    if (options.prepare) options.prepare(temp_.folders());
    platform::Builder builder(backend_);
    builder.plugin(platform::plugins::single_instance(core::on_second_instance))
        .on_menu_event(core::on_menu_event);
    builder.manage<server::CloseQuits>(false);
    builder.manage<popup::PopupMenuSelection>();
    platform::SetupFn setup = options.setup;
    if (!setup) setup = [](const platform::App&) { return platform::Result<void>{}; };
    builder.setup(std::move(setup)).on_window_event(core::on_main_window_event);
    platform::Context context = config::build_generated_context(config::embedded_assets());
    if (!options.with_icon) context.default_window_icon.reset();
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error("headless build failed: " + built.error());
    app_ = std::make_unique<platform::App>(std::move(built.value()));
  }

  // Starts the loop: the setup routine, then Ready.
  void run() {
    app_->run(core::on_run_event);
    backend_->pump();
  }

  const platform::App& app() const { return *app_; }
  platform::headless::HeadlessBackend& backend() const { return *backend_; }
  platform::Folders folders() const { return temp_.folders(); }

  // The messages of desktop.log, without their timestamps.
  std::vector<std::string> log_lines() const {
    std::ifstream in(folders().log / "desktop.log", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      // "YYYY-MM-DDTHH:MM:SS.mmmZ " comes first.
      lines.push_back(line.size() > 25 ? line.substr(25) : std::string());
    }
    return lines;
  }
  std::size_t count_lines_starting(const std::string& prefix) const {
    auto lines = log_lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  bool has_line(const std::string& text) const {
    auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  // Pumps until the log holds a line starting with prefix.
  bool pump_until_line(const std::string& prefix) {
    return backend_->pump_until([&] { return count_lines_starting(prefix) > 0; });
  }

 private:
  platform::headless::TempFolders temp_;
  std::shared_ptr<platform::headless::HeadlessBackend> backend_;
  std::unique_ptr<platform::App> app_;
};

// A child process that stands in for the server, on every platform: this
// test program started with ORVO_SHELL_TEST_CHILD_SECONDS waits that many
// seconds before any test runs, then ends with 0.
inline const bool kRunsAsTestChild = [] {
  const char* seconds = std::getenv("ORVO_SHELL_TEST_CHILD_SECONDS");
  if (seconds == nullptr) return false;
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds)));
  std::_Exit(0);
}();

inline platform::os::ProcessOptions test_child(int seconds) {
  platform::os::ProcessOptions options;
  auto self = platform::os::executable_path();
  if (!self) throw std::runtime_error("no executable path: " + self.error());
  options.program = self.value();
  options.env = {{"ORVO_SHELL_TEST_CHILD_SECONDS", std::to_string(seconds)}};
  return options;
}

inline platform::url::Url server_url(const std::string& text = "http://127.0.0.1:38471/") {
  auto url = platform::url::parse(text);
  if (!url) throw std::runtime_error("bad URL " + text + ": " + url.error());
  return url.value();
}

using test_support::read_file;
using test_support::write_file;

// The rules for a start at sign-in read the process's own arguments, so such
// a test runs its body in a child of the test binary started with
// --autostart. In the parent this starts the child, expects it to pass and
// answers false; in the child it answers true and the body runs.
inline bool run_body_under_autostart() {
  if (core::launched_with_autostart()) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  platform::os::ProcessOptions options;
  auto self = platform::os::executable_path();
  EXPECT_TRUE(self.ok()) << (self.ok() ? "" : self.error());
  if (!self) return false;
  options.program = self.value();
  options.args = {filter, "--autostart"};
  auto child = platform::os::spawn(options);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  if (!child) return false;
  auto status = child->wait();
  EXPECT_TRUE(status.ok());
  if (status) {
    EXPECT_TRUE(status->code.has_value()) << status->text();
    EXPECT_EQ(status->code, 0) << "the test failed under --autostart";
  }
  return false;
}

}  // namespace orvo::shell_test
