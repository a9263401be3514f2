#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/setup.hpp"
#include "shell_app.hpp"

namespace orvo::shell_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// A setup routine that records a start-up failure, as setup_app does.
ShellAppOptions failing_start(const std::string& text) {
  ShellAppOptions options;
  options.setup = [text](const platform::App& app) {
    app.manage<core::StartupError>(core::StartupError{text});
    return platform::Result<void>{};
  };
  return options;
}

bool exited(const ShellApp& shell) {
  return shell.backend().pump_until([&] { return shell.backend().exit_code().has_value(); });
}

TEST(StartupFailure, ShowsTheDialogAndExitsWithOneWhenItIsDismissed) {
  for (bool ok : {true, false}) {
    ShellApp shell(failing_start("orvo server failed to start: port busy"));
    shell.run();
    EXPECT_THAT(shell.log_lines(),
                ElementsAre("startup failed: orvo server failed to start: port busy"));
    auto dialogs = shell.backend().dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].dialog.kind, platform::MessageKind::Error);
    EXPECT_EQ(dialogs[0].dialog.title, "orvo 启动失败");
    EXPECT_EQ(dialogs[0].dialog.message,
              "orvo 桌面版没能完成启动，所以窗口没有打开。\n\norvo server failed to start: port "
              "busy\n\n日志文件夹：" +
                  shell.folders().log.string() +
                  "\n\n请把上面这段内容（含日志文件夹）反馈给我们。关闭本提示后程序会退出，"
                  "重新打开即可重试。");
    // The loop keeps running with only the dialog until it is dismissed.
    shell.backend().pump();
    EXPECT_TRUE(shell.backend().loop_running());
    EXPECT_FALSE(shell.backend().exit_code().has_value());

    shell.backend().close_dialog(0, ok);
    ASSERT_TRUE(exited(shell));
    EXPECT_EQ(shell.backend().exit_code(), 1);
  }
}

TEST(StartupFailure, UnderAutostartExitsWithOneAtOnceWithoutADialog) {
  if (!run_body_under_autostart()) return;
  ShellApp shell(failing_start("orvo window failed to open: no display"));
  shell.run();
  ASSERT_TRUE(exited(shell));
  EXPECT_EQ(shell.backend().exit_code(), 1);
  EXPECT_TRUE(shell.backend().dialogs().empty());
  EXPECT_TRUE(shell.has_line("startup failed: orvo window failed to open: no display"));
}

TEST(RunEvents, SuccessfulStartShowsNothingAndExitOnlyLogsExitWithoutAServer) {
  ShellApp shell;
  shell.run();
  EXPECT_TRUE(shell.backend().dialogs().empty());
  EXPECT_TRUE(shell.log_lines().empty());
  shell.app().exit(0);
  ASSERT_TRUE(exited(shell));
  EXPECT_THAT(shell.log_lines(), ElementsAre("exit"));
  EXPECT_THAT(shell.backend().run_events(), Contains("exit-requested(0)"));
}

TEST(RunEvents, ExitRequestsWithACodeAlwaysGoThrough) {
  ShellApp shell;
  shell.run();
  shell.app().exit(3);
  ASSERT_TRUE(exited(shell));
  EXPECT_EQ(shell.backend().exit_code(), 3);
}

}  // namespace
}  // namespace orvo::shell_test
