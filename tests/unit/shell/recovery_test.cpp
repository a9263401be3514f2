#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/main_window.hpp"
#include "shell/core/recovery.hpp"
#include "shell/core/window_reveal.hpp"
#include "shell_app.hpp"

namespace orvo::shell_test {
namespace {

using namespace std::chrono_literals;
using platform::ProcessFailure;
using platform::ProcessFailureDetails;
using ::testing::Contains;
using ::testing::Not;

TEST(ProcessFailureMessage, NamesKindReasonAndExitCode) {
  const struct {
    ProcessFailure failure;
    const char* message;
  } cases[] = {
      {{1, ProcessFailureDetails{3, 0xc0000005u}},
       "webview render process exited (kind 1, reason crashed, exit code 0xc0000005)"},
      {{0, std::nullopt}, "webview browser process exited (kind 0)"},
      {{2, ProcessFailureDetails{1, 0}},
       "webview render process unresponsive (kind 2, reason unresponsive, exit code 0x00000000)"},
      {{6, ProcessFailureDetails{5, 0x1f}},
       "webview GPU process exited (kind 6, reason out of memory, exit code 0x0000001f)"},
      {{12, std::nullopt}, "webview unrecognised process failure (kind 12)"},
      {{-3, std::nullopt}, "webview unrecognised process failure (kind -3)"},
      {{1, ProcessFailureDetails{7, 0}},
       "webview render process exited (kind 1, reason unknown, exit code 0x00000000)"},
      {{1, ProcessFailureDetails{-1, 0}},
       "webview render process exited (kind 1, reason unknown, exit code 0x00000000)"},
      {{4, ProcessFailureDetails{2, 9}},
       "webview utility process exited (kind 4, reason terminated, exit code 0x00000009)"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::process_failure_message(c.failure), c.message);
}

TEST(ProcessFailureKinds, TextsAndDecisions) {
  using core::RecoveryMode;
  const struct {
    int kind;
    const char* text;
    RecoveryMode mode;
  } kinds[] = {
      {0, "browser process exited", RecoveryMode::Rebuild},
      {1, "render process exited", RecoveryMode::Reload},
      {2, "render process unresponsive", RecoveryMode::Reload},
      {3, "frame render process exited", RecoveryMode::NoAction},
      {4, "utility process exited", RecoveryMode::NoAction},
      {5, "sandbox helper process exited", RecoveryMode::NoAction},
      {6, "GPU process exited", RecoveryMode::Reload},
      {7, "PPAPI plugin process exited", RecoveryMode::NoAction},
      {8, "PPAPI broker process exited", RecoveryMode::NoAction},
      {9, "unknown process exited", RecoveryMode::NoAction},
      {10, "unrecognised process failure", RecoveryMode::NoAction},
      {-1, "unrecognised process failure", RecoveryMode::NoAction},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(core::process_failure_kind_text(k.kind), k.text) << k.kind;
    EXPECT_EQ(core::recovery_mode_for_kind(k.kind), k.mode) << k.kind;
  }
  const char* reasons[] = {"unexpected",    "unresponsive",  "terminated",     "crashed",
                           "launch failed", "out of memory", "profile deleted"};
  for (int r = 0; r < 7; ++r) EXPECT_EQ(core::process_failure_reason_text(r), reasons[r]);
}

TEST(PruneRecentFailures, DropsInstantsSixtySecondsOldOrOlder) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  std::deque<Clock::time_point> history = {now - 61s, now - 60s, now - 59999ms, now - 10s,
                                           now + 5s};
  core::prune_recent_failures(history, now);
  EXPECT_EQ(history, (std::deque<Clock::time_point>{now - 59999ms, now - 10s, now + 5s}));

  // Three repairs in the minute: a fourth is accepted once the oldest is 60 s old.
  std::deque<Clock::time_point> full = {now, now + 20s, now + 40s};
  core::prune_recent_failures(full, now + 59s);
  EXPECT_EQ(full.size(), 3u);
  core::prune_recent_failures(full, now + 60s);
  EXPECT_EQ(full.size(), 2u);
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.run();
    auto window = core::build_main_window(shell.app(), server_url());
    ASSERT_TRUE(window.ok());
    shell.backend().pump();
  }
  void fail(const ProcessFailure& failure) {
    shell.backend().process_failed("main", failure);
    shell.backend().pump();
  }
  bool rebuilt() {
    return shell.backend().pump_until([&] {
      return shell.count_lines_starting("webview recovery: ") > 0 && !core::rebuild_pending();
    });
  }

  ShellApp shell;
};

TEST_F(Recovery, RenderCrashLogsTheLineAndReloadsOnce) {
  fail({1, ProcessFailureDetails{3, 0xc0000005u}});
  EXPECT_TRUE(shell.has_line(
      "webview render process exited (kind 1, reason crashed, exit code 0xc0000005); "
      "reloading the page"));
  EXPECT_EQ(shell.backend().window("main")->reloads, 1);
}

TEST_F(Recovery, FourFailuresInAMinuteGiveThreeRepairs) {
  for (int i = 0; i < 4; ++i) fail({2, ProcessFailureDetails{1, 0}});
  EXPECT_EQ(shell.backend().window("main")->reloads, 3);
  EXPECT_EQ(shell.count_lines_starting("webview render process unresponsive"), 4u);
  EXPECT_TRUE(shell.has_line(
      "webview render process unresponsive (kind 2, reason unresponsive, exit code 0x00000000); "
      "not recovering: too many failures in the last minute"));
}

TEST_F(Recovery, NoActionKindsAreLoggedAndNeverCount) {
  for (int kind : {3, 4, 5, 7, 8, 9, 12, 3, 4}) fail({kind, std::nullopt});
  EXPECT_TRUE(shell.has_line("webview unrecognised process failure (kind 12); no action"));
  EXPECT_TRUE(shell.has_line("webview frame render process exited (kind 3); no action"));
  EXPECT_EQ(shell.count_lines_starting("webview "), 9u);
  EXPECT_EQ(shell.backend().window("main")->reloads, 0);
  for (int i = 0; i < 3; ++i) fail({6, std::nullopt});
  EXPECT_EQ(shell.backend().window("main")->reloads, 3);
}

TEST_F(Recovery, ReloadFailureIsLogged) {
  shell.backend().fail_window_ops("webview is busy");
  fail({1, std::nullopt});
  EXPECT_TRUE(shell.has_line("webview recovery: reload failed: webview is busy"));
}

TEST_F(Recovery, BrowserExitRebuildsAndShowsAWindowThatWasVisible) {
  core::show_main_window(shell.app());
  fail({0, std::nullopt});
  EXPECT_TRUE(shell.has_line("webview browser process exited (kind 0); rebuilding the window"));
  ASSERT_TRUE(shell.backend().pump_until(
      [&] { return shell.has_line("webview recovery: main window rebuilt"); }));
  ASSERT_TRUE(shell.backend().pump_until(
      [&] { return !core::rebuild_pending() && shell.backend().window("main")->visible; }));
  auto windows = shell.backend().windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_TRUE(windows[0].destroyed);
  EXPECT_FALSE(windows[1].destroyed);
  EXPECT_EQ(windows[1].config.url, "http://127.0.0.1:38471/");
  EXPECT_EQ(windows[1].process_failed_handlers.size(), 1u);
  EXPECT_TRUE(core::was_visible());
  // The code-less exit request that the destruction caused was refused.
  EXPECT_THAT(shell.backend().run_events(), Contains("exit-requested()"));
  EXPECT_THAT(shell.backend().run_events(), Not(Contains("exit")));
  EXPECT_TRUE(shell.backend().loop_running());
  EXPECT_EQ(shell.count_lines_starting("window built, hidden"), 2u);
}

TEST_F(Recovery, BrowserExitKeepsAHiddenWindowHidden) {
  fail({0, std::nullopt});
  ASSERT_TRUE(shell.backend().pump_until([&] {
    return shell.has_line("webview recovery: main window rebuilt") && !core::rebuild_pending();
  }));
  shell.backend().pump();
  EXPECT_FALSE(core::was_visible());
  EXPECT_EQ(shell.backend().windows().size(), 2u);
  EXPECT_FALSE(shell.backend().window("main")->visible);
  EXPECT_EQ(shell.backend().window("main")->shows, 0);
  EXPECT_TRUE(shell.backend().loop_running());
}

TEST_F(Recovery, FailedRebuildLeavesNoWindowAndQuitStillExitsWithZero) {
  shell.backend().fail_window_builds("no display");
  fail({0, std::nullopt});
  ASSERT_TRUE(shell.backend().pump_until([&] {
    return shell.has_line("webview recovery: rebuild failed: no display") &&
           !core::rebuild_pending();
  }));
  EXPECT_FALSE(shell.app().get_window("main").has_value());
  EXPECT_TRUE(shell.backend().loop_running());
  ASSERT_TRUE(core::build_app_tray(shell.app()).ok());
  shell.backend().menu_event("show");  // finds no window
  shell.backend().menu_event("quit");
  ASSERT_TRUE(shell.backend().pump_until([&] { return shell.backend().exit_code().has_value(); }));
  EXPECT_EQ(shell.backend().exit_code(), 0);
}

TEST_F(Recovery, DestroyFailureKeepsTheOldWindowAndClearsThePendingRebuild) {
  shell.backend().fail_window_ops("refused");
  fail({0, std::nullopt});
  EXPECT_TRUE(shell.has_line("webview recovery: destroy failed: refused"));
  EXPECT_FALSE(core::rebuild_pending());
  EXPECT_EQ(shell.backend().windows().size(), 1u);
  EXPECT_FALSE(shell.backend().window("main")->destroyed);
}

TEST_F(Recovery, RecoveryWithoutAMainWindowDoesNothing) {
  shell.backend().destroy_window("main");
  shell.backend().pump();
  core::webview_recovery_task(shell.app(), core::RecoveryMode::Rebuild);
  core::webview_recovery_task(shell.app(), core::RecoveryMode::Reload);
  EXPECT_FALSE(core::rebuild_pending());
  EXPECT_EQ(shell.count_lines_starting("webview recovery"), 0u);
}

TEST(RebuildWorker, WithoutAStoredUrlTheRebuildIsSkipped) {
  ShellApp shell;
  shell.run();
  core::webview_rebuild_worker(shell.app());
  EXPECT_TRUE(shell.has_line("webview recovery: rebuild skipped, no window URL"));
  EXPECT_TRUE(shell.backend().windows().empty());
  EXPECT_FALSE(core::rebuild_pending());
}

}  // namespace
}  // namespace orvo::shell_test
