// The main window's answers to a page's permission requests.
#include "shell/core/page_permissions.hpp"

#include <gtest/gtest.h>

#include "shell/core/main_window.hpp"
#include "shell_app.hpp"

namespace orvo::shell_test {
namespace {

using platform::PermissionAnswer;
using platform::PermissionKind;
using platform::PermissionRequest;

constexpr const char* kServer = "http://127.0.0.1:38471/";

TEST(PagePermissionRule, OnlyTheServersTopFrameMayShowNotifications) {
  const platform::url::Url server = server_url(kServer);
  struct Case {
    PermissionKind kind;
    const char* origin;
    bool top_frame_user_action;
    PermissionAnswer answer;
  };
  const Case cases[] = {
      {PermissionKind::Notification, "http://127.0.0.1:38471", true, PermissionAnswer::Grant},
      // No user action in the top frame: a sub-frame asked.
      {PermissionKind::Notification, "http://127.0.0.1:38471", false, PermissionAnswer::Deny},
      // Another origin: another port, another host name for the same address.
      {PermissionKind::Notification, "http://127.0.0.1:38472", true, PermissionAnswer::Deny},
      {PermissionKind::Notification, "http://localhost:38471", true, PermissionAnswer::Deny},
      {PermissionKind::Notification, "https://127.0.0.1:38471", true, PermissionAnswer::Deny},
      {PermissionKind::Notification, "null", true, PermissionAnswer::Deny},
      {PermissionKind::Notification, "orvo://localhost", true, PermissionAnswer::Deny},
      // Every other kind, even for the server's own page.
      {PermissionKind::Geolocation, "http://127.0.0.1:38471", true, PermissionAnswer::Deny},
      {PermissionKind::Camera, "http://127.0.0.1:38471", true, PermissionAnswer::Deny},
      {PermissionKind::Microphone, "http://127.0.0.1:38471", true, PermissionAnswer::Deny},
      {PermissionKind::ScreenCapture, "http://127.0.0.1:38471", true, PermissionAnswer::Deny},
      {PermissionKind::PointerLock, "http://127.0.0.1:38471", true, PermissionAnswer::Deny},
      {PermissionKind::Clipboard, "http://127.0.0.1:38471", true, PermissionAnswer::Deny},
      {PermissionKind::Other, "http://127.0.0.1:38471", true, PermissionAnswer::Deny},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::page_permission_answer(
                  server, PermissionRequest{c.kind, c.origin, c.top_frame_user_action}),
              c.answer)
        << platform::permission_kind_name(c.kind) << " " << c.origin << " "
        << c.top_frame_user_action;
  }
}

TEST(PagePermissions, MainWindowGrantsItsNotificationsAndLogsEachRefusalOnce) {
  ShellApp shell;
  shell.run();
  ASSERT_TRUE(core::build_main_window(shell.app(), server_url(kServer)).ok());
  shell.backend().pump();
  auto ask = [&](PermissionKind kind, const char* origin, bool top = true) {
    return shell.backend().permission_request("main", PermissionRequest{kind, origin, top});
  };
  EXPECT_EQ(ask(PermissionKind::Notification, "http://127.0.0.1:38471"), PermissionAnswer::Grant);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ask(PermissionKind::Geolocation, "http://127.0.0.1:38471"), PermissionAnswer::Deny);
    EXPECT_EQ(ask(PermissionKind::Camera, "http://127.0.0.1:38471"), PermissionAnswer::Deny);
    EXPECT_EQ(ask(PermissionKind::Geolocation, "http://127.0.0.1:38472"), PermissionAnswer::Deny);
    EXPECT_EQ(ask(PermissionKind::Notification, "http://127.0.0.1:38471", false),
              PermissionAnswer::Deny);
  }
  EXPECT_EQ(shell.count_lines_starting("permission refused: "), 4u);
  EXPECT_TRUE(shell.has_line("permission refused: geolocation for http://127.0.0.1:38471"));
  EXPECT_TRUE(shell.has_line("permission refused: camera for http://127.0.0.1:38471"));
  EXPECT_TRUE(shell.has_line("permission refused: geolocation for http://127.0.0.1:38472"));
  EXPECT_TRUE(shell.has_line("permission refused: notification for http://127.0.0.1:38471"));
}

TEST(PagePermissions, AFloodOfOriginsLogsABoundedNumberOfLines) {
  ShellApp shell;
  shell.run();
  ASSERT_TRUE(core::build_main_window(shell.app(), server_url(kServer)).ok());
  shell.backend().pump();
  const std::string long_origin = "http://" + std::string(300, 'a') + ".example";
  EXPECT_EQ(shell.backend().permission_request(
                "main", PermissionRequest{PermissionKind::Camera, long_origin, true}),
            PermissionAnswer::Deny);
  EXPECT_TRUE(
      shell.has_line("permission refused: camera for " + long_origin.substr(0, 200) + "..."));
  for (int i = 0; i < 1000; ++i) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(1000 + i);
    EXPECT_EQ(shell.backend().permission_request(
                  "main", PermissionRequest{PermissionKind::Geolocation, origin, true}),
              PermissionAnswer::Deny);
  }
  EXPECT_EQ(shell.count_lines_starting("permission refused: "), 256u);
}

}  // namespace
}  // namespace orvo::shell_test
