#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/channel.hpp"
#include "shell/core/main_window.hpp"
#include "shell/core/menu_events.hpp"
#include "shell_app.hpp"

namespace orvo::shell_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class MenuEvents : public ::testing::Test {
 protected:
  void SetUp() override { shell.run(); }

  // Arms the popup slot the way a waiting popup does.
  platform::Receiver<std::string> arm_popup() {
    auto [sender, receiver] = platform::make_channel<std::string>();
    auto* selection = shell.app().try_state<popup::PopupMenuSelection>();
    EXPECT_NE(selection, nullptr);
    selection->lock()->emplace(popup::ArmedPopup{1, std::move(sender)});
    return std::move(receiver);
  }
  static std::vector<std::string> drain(platform::Receiver<std::string>& receiver) {
    std::vector<std::string> got;
    for (;;) {
      auto [status, value] = receiver.recv_timeout(0ms);
      if (status != platform::RecvStatus::Received) return got;
      got.push_back(*value);
    }
  }
  std::vector<std::string> emitted_actions() const {
    std::vector<std::string> ids;
    for (const auto& record : shell.backend().emitted()) {
      EXPECT_EQ(record.event, "vexo-agent-menu-action");
      ids.push_back(record.payload.get<std::string>());
    }
    return ids;
  }

  ShellApp shell;
};

TEST_F(MenuEvents, PopupIdentifiersGoToTheArmedSenderInOrder) {
  auto receiver = arm_popup();
  for (const char* id : {"popup:", "popup", "Popup:x", "popup:3:copy", "popup:3:paste", "show"}) {
    shell.backend().menu_event(id);
  }
  EXPECT_THAT(drain(receiver), ElementsAre("popup:", "popup:3:copy", "popup:3:paste"));
  EXPECT_TRUE(shell.backend().emitted().empty());
  // The sender stays in the slot.
  EXPECT_TRUE(shell.app().try_state<popup::PopupMenuSelection>()->lock()->has_value());
}

TEST_F(MenuEvents, PopupIdentifiersWithoutAnArmedPopupOrAReceiverAreDropped) {
  shell.backend().menu_event("popup:1:a");
  { auto receiver = arm_popup(); }  // the popup stopped waiting: sending fails and is ignored
  shell.backend().menu_event("popup:1:b");
  EXPECT_TRUE(shell.app().try_state<popup::PopupMenuSelection>()->lock()->has_value());
  EXPECT_TRUE(shell.backend().emitted().empty());
}

TEST_F(MenuEvents, ApplicationMenuActionsAreForwardedExactly) {
  for (const char* id : {"new-session", "new-session ", "New-session", "settings-general",
                         "settings-models", "settings", "logs-x"}) {
    shell.backend().menu_event(id);
  }
  EXPECT_THAT(emitted_actions(), ElementsAre("new-session", "settings-general", "settings-models"));
  for (const auto& record : shell.backend().emitted()) EXPECT_TRUE(record.payload.is_string());
}

TEST_F(MenuEvents, FailedEmitIsReportedOnStandardErrorOnly) {
  shell.backend().fail_emit("no listeners");
  ::testing::internal::CaptureStderr();
  core::on_menu_event(shell.app(), {"settings-models"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "orvo menu action failed: no listeners\n");
  EXPECT_TRUE(shell.log_lines().empty());
}

class Tray : public MenuEvents {
 protected:
  void SetUp() override {
    MenuEvents::SetUp();
    auto window = core::build_main_window(shell.app(), server_url());
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(core::build_app_tray(shell.app()).ok());
    shell.backend().pump();
  }
  static platform::TrayIconEvent event(platform::TrayIconEvent::Kind kind,
                                       platform::TrayIconEvent::Button button,
                                       platform::TrayIconEvent::ButtonState state) {
    platform::TrayIconEvent e;
    e.kind = kind;
    e.button = button;
    e.state = state;
    return e;
  }
};

TEST_F(Tray, HasThreeItemsTheTooltipAndTheDefaultIcon) {
  auto trays = shell.backend().trays();
  ASSERT_EQ(trays.size(), 1u);
  const platform::TrayConfig& tray = trays[0];
  EXPECT_EQ(tray.tooltip, "orvo");
  ASSERT_EQ(tray.menu.items.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"show", "显示 orvo"}, {"logs", "打开日志文件夹"}, {"quit", "退出 orvo"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const platform::MenuItem& item = tray.menu.items[i];
    EXPECT_EQ(item.kind, platform::MenuItem::Kind::Plain);
    EXPECT_EQ(item.id, expected[i].first);
    EXPECT_EQ(item.text, expected[i].second);
    EXPECT_TRUE(item.enabled);
    EXPECT_FALSE(item.accelerator.has_value());
  }
  auto icon = shell.app().default_window_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(tray.icon.width, icon->width);
  EXPECT_EQ(tray.icon.rgba, icon->rgba);
}

TEST_F(Tray, OnlyAReleasedLeftClickShowsTheWindow) {
  using E = platform::TrayIconEvent;
  for (const E& e : {event(E::Kind::Click, E::Button::Left, E::ButtonState::Down),
                     event(E::Kind::Click, E::Button::Right, E::ButtonState::Up),
                     event(E::Kind::Click, E::Button::Middle, E::ButtonState::Up),
                     event(E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up),
                     event(E::Kind::Enter, E::Button::Left, E::ButtonState::Up),
                     event(E::Kind::Move, E::Button::Left, E::ButtonState::Up),
                     event(E::Kind::Leave, E::Button::Left, E::ButtonState::Up)}) {
    shell.backend().tray_event(e);
  }
  EXPECT_FALSE(shell.backend().window("main")->visible);
  shell.backend().tray_event(event(E::Kind::Click, E::Button::Left, E::ButtonState::Up));
  EXPECT_TRUE(shell.backend().window("main")->visible);
  EXPECT_EQ(shell.backend().window("main")->focuses, 1);
}

TEST_F(Tray, ShowAndLogsItemsAct) {
  shell.backend().menu_event("show");
  EXPECT_TRUE(shell.backend().window("main")->visible);
  shell.backend().menu_event("logs");
  shell.backend().pump();
  ASSERT_FALSE(shell.backend().launches().empty());
  EXPECT_EQ(shell.backend().launches().back().kind, platform::Launch::Kind::OpenPath);
  EXPECT_TRUE(shell.backend().emitted().empty());
}

// A page-built menu item named quit acts as the tray's item: every menu event
// reaches both handlers.
TEST_F(Tray, AMenuItemNamedQuitQuitsWithZero) {
  shell.backend().menu_event("quit");
  ASSERT_TRUE(shell.backend().pump_until([&] { return shell.backend().exit_code().has_value(); }));
  EXPECT_EQ(shell.backend().exit_code(), 0);
  EXPECT_TRUE(shell.backend().emitted().empty());
}

TEST(TrayBuild, MissingDefaultIconFails) {
  ShellApp shell({.setup = {}, .with_icon = false, .prepare = {}});
  shell.run();
  auto built = core::build_app_tray(shell.app());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "missing default window icon");
  EXPECT_TRUE(shell.backend().trays().empty());
}

TEST(TrayBuild, PlatformErrorsAreReturned) {
  {
    ShellApp shell;
    shell.run();
    shell.backend().fail_menu_items("menu items unavailable");
    auto built = core::build_app_tray(shell.app());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "menu items unavailable");
  }
  {
    ShellApp shell;
    shell.run();
    shell.backend().fail_tray("no status area");
    auto built = core::build_app_tray(shell.app());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "no status area");
    EXPECT_TRUE(shell.backend().trays().empty());
  }
}

}  // namespace
}  // namespace orvo::shell_test
