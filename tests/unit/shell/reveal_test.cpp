#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/os/process.hpp"
#include "platform/os/system.hpp"
#include "shell/core/main_window.hpp"
#include "shell/core/window_reveal.hpp"
#include "shell/server/server_process.hpp"
#include "shell_app.hpp"

namespace orvo::shell_test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Short stand-ins for the 1.5 s and 6 s delays.
constexpr auto kFallback = 30ms;
constexpr auto kDeadline = 60ms;

class Reveal : public ::testing::Test {
 protected:
  void SetUp() override { shell.run(); }

  void build_window() {
    core::MainWindowOptions options;
    options.page_load_reveal_delay = kFallback;
    auto window = core::build_main_window(shell.app(), server_url(), options);
    ASSERT_TRUE(window.ok());
    shell.backend().pump();
  }
  bool visible() const { return shell.backend().window("main")->visible; }
  // Lets every scheduled thread wake and post, then runs what it posted.
  void settle() {
    std::this_thread::sleep_for(kDeadline + 100ms);
    shell.backend().pump();
  }

  ShellApp shell;
};

TEST_F(Reveal, UiReadyFirstGivesOneRevealLine) {
  build_window();
  core::schedule_reveal(shell.app(), kDeadline, "deadline");
  shell.backend().page_load("main", platform::PageLoadEvent::Finished);
  ASSERT_TRUE(core::post_ui_ready_reveal(shell.app(), "ui ready (boot)").ok());
  shell.backend().pump();
  EXPECT_TRUE(visible());
  EXPECT_TRUE(core::main_window_revealed());
  settle();
  EXPECT_EQ(shell.count_lines_starting("main window revealed by "), 1u);
  EXPECT_EQ(shell.count_lines_starting("main window revealed by ui ready (boot) (+"), 1u);
  auto record = shell.backend().window("main");
  EXPECT_EQ(record->shows, 1);
  EXPECT_EQ(record->unminimizes, 1);
  EXPECT_EQ(record->focuses, 1);
}

TEST_F(Reveal, PageLoadFallbackRevealsAfterItsDelay) {
  build_window();
  shell.backend().page_load("main", platform::PageLoadEvent::Finished);
  EXPECT_FALSE(visible());
  ASSERT_TRUE(shell.pump_until_line("main window revealed by page-load fallback (+"));
  EXPECT_TRUE(visible());
}

TEST_F(Reveal, DeadlineRevealsWhenThePageNeverFinishes) {
  build_window();
  core::schedule_reveal(shell.app(), kDeadline, "deadline");
  ASSERT_TRUE(shell.pump_until_line("main window revealed by deadline (+"));
  EXPECT_TRUE(visible());
}

TEST_F(Reveal, ThreePageLoadsGiveOneReveal) {
  build_window();
  for (int i = 0; i < 3; ++i) shell.backend().page_load("main", platform::PageLoadEvent::Finished);
  ASSERT_TRUE(shell.pump_until_line("main window revealed by page-load fallback"));
  settle();
  EXPECT_EQ(shell.count_lines_starting("page load finished"), 3u);
  EXPECT_EQ(shell.count_lines_starting("main window revealed by "), 1u);
  EXPECT_EQ(shell.backend().window("main")->shows, 1);
}

TEST_F(Reveal, AnExplicitShowBeforeAnyRevealSilencesTheReveals) {
  build_window();
  core::show_main_window(shell.app());
  EXPECT_TRUE(visible());
  core::schedule_reveal(shell.app(), 1ms, "deadline");
  core::reveal_main_window(shell.app(), "deadline");
  settle();
  EXPECT_EQ(shell.count_lines_starting("main window revealed by "), 0u);
  EXPECT_EQ(shell.backend().window("main")->shows, 1);
}

TEST_F(Reveal, ShowWithoutAWindowStillSetsTheFlag) {
  core::show_main_window(shell.app());
  EXPECT_TRUE(core::main_window_revealed());
  build_window();
  core::reveal_main_window(shell.app(), "deadline");
  EXPECT_FALSE(visible());
}

TEST_F(Reveal, AutostartNeverRevealsButAnExplicitShowWorks) {
  if (!run_body_under_autostart()) return;
  build_window();
  shell.backend().page_load("main", platform::PageLoadEvent::Finished);
  core::schedule_reveal(shell.app(), 1ms, "deadline");
  ASSERT_TRUE(core::post_ui_ready_reveal(shell.app(), "ui ready ()").ok());
  settle();
  EXPECT_FALSE(visible());
  EXPECT_FALSE(core::main_window_revealed());
  EXPECT_EQ(shell.count_lines_starting("main window revealed by "), 0u);

  // A left click on the tray icon is an explicit show.
  platform::TrayIconEvent click;
  click.kind = platform::TrayIconEvent::Kind::Click;
  click.button = platform::TrayIconEvent::Button::Left;
  click.state = platform::TrayIconEvent::ButtonState::Up;
  ASSERT_TRUE(core::build_app_tray(shell.app()).ok());
  shell.backend().tray_event(click);
  EXPECT_TRUE(visible());
  EXPECT_TRUE(core::main_window_revealed());
}

TEST_F(Reveal, SecondStartShowsRestoresAndFocuses) {
  build_window();
  shell.backend().set_second_instance({"orvo", "--autostart"}, "/tmp");
  shell.backend().pump();
  auto record = shell.backend().window("main");
  EXPECT_TRUE(record->visible);
  EXPECT_EQ(record->shows, 1);
  EXPECT_EQ(record->unminimizes, 1);
  EXPECT_EQ(record->focuses, 1);
  EXPECT_EQ(shell.count_lines_starting("main window revealed"), 0u);
}

TEST_F(Reveal, ShowAndFocusFailuresAreIgnoredOneByOne) {
  build_window();
  shell.backend().fail_window_ops("gone");
  core::show_main_window(shell.app());
  EXPECT_TRUE(core::main_window_revealed());
}

class Close : public Reveal {
 protected:
  void set_close_quits(bool value) {
    auto* close_quits = shell.app().try_state<server::CloseQuits>();
    ASSERT_NE(close_quits, nullptr);
    *close_quits->lock() = value;
  }
};

TEST_F(Close, WithoutCloseQuitsTheWindowHides) {
  build_window();
  core::show_main_window(shell.app());
  shell.backend().close_window("main");
  shell.backend().pump();
  auto record = shell.backend().window("main");
  EXPECT_FALSE(record->visible);
  EXPECT_FALSE(record->destroyed);
  EXPECT_EQ(record->hides, 1);
  EXPECT_TRUE(shell.backend().loop_running());
  EXPECT_FALSE(shell.backend().exit_code().has_value());
}

TEST_F(Close, WithCloseQuitsTheApplicationExitsWithZero) {
  build_window();
  set_close_quits(true);
  shell.backend().close_window("main");
  ASSERT_TRUE(shell.backend().pump_until([&] { return shell.backend().exit_code().has_value(); }));
  EXPECT_EQ(shell.backend().exit_code(), 0);
  EXPECT_THAT(shell.backend().run_events(), Contains("exit-requested(0)"));
  EXPECT_TRUE(shell.has_line("exit"));
}

TEST_F(Close, PoisonedCloseQuitsCountsAsFalse) {
  build_window();
  set_close_quits(true);
  auto* close_quits = shell.app().try_state<server::CloseQuits>();
  try {
    auto guard = close_quits->lock();
    throw std::runtime_error("writer failed while holding the flag");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(close_quits->is_poisoned());
  shell.backend().close_window("main");
  shell.backend().pump();
  EXPECT_EQ(shell.backend().window("main")->hides, 1);
  EXPECT_FALSE(shell.backend().exit_code().has_value());
}

TEST_F(Close, OtherWindowsAreLeftToThePlatform) {
  build_window();
  platform::WindowConfig other;
  other.label = "about";
  other.url = "http://127.0.0.1:38471/about";
  ASSERT_TRUE(shell.app().build_window(other).ok());
  shell.backend().close_window("about");
  shell.backend().pump();
  EXPECT_EQ(shell.backend().window("about")->hides, 0);
  EXPECT_TRUE(shell.backend().window("about")->destroyed);
  EXPECT_TRUE(shell.backend().loop_running());
}

TEST_F(Close, MainWindowDestroyedWithoutPendingRebuildStartsNothing) {
  build_window();
  shell.backend().destroy_window("main");
  ASSERT_TRUE(shell.backend().pump_until([&] { return shell.backend().exit_code().has_value(); }));
  // The platform's own code-less exit request goes through.
  EXPECT_THAT(shell.backend().run_events(), Contains("exit-requested()"));
  EXPECT_EQ(shell.backend().windows().size(), 1u);
  EXPECT_EQ(shell.count_lines_starting("webview recovery"), 0u);
}

// Quitting stops the server, then exits with 0; the exit event's second stop
// finds the slot empty.
TEST_F(Close, QuitStopsTheServerThenExitsWithZero) {
  platform::os::ProcessOptions options = test_child(30);
  options.own_tree = true;
  auto child = platform::os::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  const std::uint32_t pid = child->pid();
  shell.app().manage<server::ServerProcess>(std::move(child.value()));
  auto* server = shell.app().try_state<server::ServerProcess>();

  core::stop_server_and_exit(shell.app());
  EXPECT_FALSE(server->slot().lock()->has_value());
  ASSERT_TRUE(shell.backend().pump_until([&] { return shell.backend().exit_code().has_value(); }));
  EXPECT_EQ(shell.backend().exit_code(), 0);
  EXPECT_THAT(shell.backend().run_events(), Contains("exit"));
  EXPECT_FALSE(server->slot().lock()->has_value());
  EXPECT_TRUE(shell.has_line("exit"));
  // The process is gone (reaped by the stop's own threads): none of our
  // descendants with its id still runs.
  EXPECT_TRUE(shell.backend().pump_until([&] {
    const auto descendants = platform::os::pin_descendants(platform::os::current_pid());
    return std::none_of(descendants.begin(), descendants.end(), [&](const auto& process) {
      return process.pid() == pid && !process.has_exited();
    });
  }));
}

TEST_F(Close, QuitWithoutAServerOnlyExits) {
  core::stop_server_and_exit(shell.app());
  ASSERT_TRUE(shell.backend().pump_until([&] { return shell.backend().exit_code().has_value(); }));
  EXPECT_EQ(shell.backend().exit_code(), 0);
  EXPECT_THAT(shell.log_lines(), Contains("exit"));
  EXPECT_THAT(shell.log_lines(), Not(Contains(HasSubstr("server"))));
}

}  // namespace
}  // namespace orvo::shell_test
