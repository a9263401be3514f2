/*
 * Handles the application's run events from Ready to Exit. On Ready it looks for a StartupError
 * that setup_app stored in the managed state; a failure found there is logged and, unless the
 * start was an automatic one, shown in a dialog whose close callback exits with code 1. On Exit
 * the server process is killed, if one was registered.
 */
#include <memory>
#include <string>
#include <utility>

#include "platform/dialog.hpp"
#include "shell/core/log.hpp"
#include "shell/core/recovery.hpp"
#include "shell/core/setup.hpp"
#include "shell/core/start.hpp"
#include "shell/server/server_process.hpp"

namespace orvo::core {
namespace {

constexpr const char* kDialogTitle = "orvo 启动失败";

std::string startup_dialog_message(const std::string& failure, const std::string& log_dir) {
  return "orvo 桌面版没能完成启动，所以窗口没有打开。\n\n" + failure + "\n\n日志文件夹：" +
         log_dir +
         "\n\n请把上面这段内容（含日志文件夹）反馈给我们。关闭本提示后程序会退出，重新打开即可重试"
         "。";
}

void report_startup_failure(const platform::App& app, const std::string& failure) {
  log_line(app, "startup failed: " + failure);
  // An automatic start gets no dialog: it exits with code 1 at once, after the log line.
  if (launched_with_autostart()) {
    app.exit(1);
    return;
  }
  auto log_dir = app.path().app_log_dir();
  const std::string folder = log_dir ? log_dir->string() : std::string();
  platform::MessageDialog dialog{kDialogTitle, startup_dialog_message(failure, folder),
                                 platform::MessageKind::Error};
  // The platform keeps the callback while the dialog is open; it must not
  // keep the application alive by itself.
  std::weak_ptr<platform::AppCore> weak = app.core_ptr();
  platform::show_message_dialog(app, std::move(dialog), [weak](bool answer) {
    if (auto core = weak.lock()) on_startup_dialog_closed(platform::App(std::move(core)), answer);
  });
}

}  // namespace

void on_startup_dialog_closed(const platform::App& app, bool answer) {
  (void)answer;
  app.exit(1);
}

void on_run_event(const platform::App& app, const platform::RunEvent& event) {
  switch (event.kind()) {
    case platform::RunEventKind::Exit:
      log_line(app, "exit");
      if (auto* server = app.try_state<server::ServerProcess>()) server::kill_server(*server);
      return;
    case platform::RunEventKind::ExitRequested:
      // A request that carries an exit code goes through even during a rebuild. One without a code
      // is held back while a rebuild is pending, because the window is then gone only until its
      // replacement is built.
      if (!event.exit_code().has_value() && rebuild_pending()) event.prevent_exit();
      return;
    case platform::RunEventKind::Ready:
      if (const auto* failure = app.try_state<StartupError>()) {
        report_startup_failure(app, failure->text);
      }
      return;
  }
}

}  // namespace orvo::core
