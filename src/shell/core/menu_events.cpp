#include "shell/core/menu_events.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/opener.hpp"
#include "shell/core/window_reveal.hpp"
#include "shell/popup/selection.hpp"

namespace orvo::core {
namespace {

constexpr std::string_view kPopupPrefix = "popup:";
constexpr const char* kMenuActionEvent = "vexo-agent-menu-action";

bool is_app_menu_action(std::string_view id) {
  return id == "new-session" || id == "settings-general" || id == "settings-models";
}

void forward_popup_choice(const platform::App& app, const std::string& id) {
  auto* selection = app.try_state<popup::PopupMenuSelection>();
  if (selection == nullptr) return;
  auto guard = selection->lock();
  if (guard.poisoned()) return;
  // The waiting popup decides whether the choice is its own; the sender
  // stays armed for choices that belong to it.
  if (guard->has_value()) (void)(*guard)->sender.send(id);
}

}  // namespace

void on_menu_event(const platform::App& app, const platform::MenuEvent& event) {
  const std::string& id = event.id;
  if (id.starts_with(kPopupPrefix)) {
    forward_popup_choice(app, id);
    return;
  }
  if (is_app_menu_action(id)) {
    if (auto emitted = app.emit(kMenuActionEvent, platform::Json(id)); !emitted) {
      std::fprintf(stderr, "orvo menu action failed: %s\n", emitted.error().c_str());
    }
  }
}

void on_tray_menu_event(const platform::App& app, const platform::MenuEvent& event) {
  if (event.id == "show") {
    show_main_window(app);
  } else if (event.id == "logs") {
    (void)open_log_dir(app);
  } else if (event.id == "quit") {
    stop_server_and_exit(app);
  }
}

void on_tray_icon_event(const platform::TrayIcon& tray, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEvent::Kind::Click &&
      event.button == platform::TrayIconEvent::Button::Left &&
      event.state == platform::TrayIconEvent::ButtonState::Up) {
    show_main_window(tray.app());
  }
}

platform::Result<void> build_app_tray(const platform::App& app) {
  const std::pair<const char*, const char*> entries[] = {
      {"show", "显示 orvo"}, {"logs", "打开日志文件夹"}, {"quit", "退出 orvo"}};
  std::vector<platform::MenuItem> items;
  for (const auto& [id, text] : entries) {
    auto item = platform::make_menu_item(app, id, text, true, std::nullopt);
    if (!item) return platform::Err{item.error()};
    items.push_back(std::move(item.value()));
  }
  auto menu = platform::make_menu(app, std::move(items));
  if (!menu) return platform::Err{menu.error()};

  std::optional<platform::Image> icon = app.default_window_icon();
  if (!icon) return platform::Err{"missing default window icon"};

  platform::TrayConfig config;
  config.icon = std::move(*icon);
  config.menu = std::move(menu.value());
  config.tooltip = "orvo";
  config.on_menu_event = on_tray_menu_event;
  config.on_icon_event = on_tray_icon_event;
  return platform::build_tray(app, std::move(config));
}

}  // namespace orvo::core
