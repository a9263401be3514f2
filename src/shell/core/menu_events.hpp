#pragma once
// The tray icon and the application-wide menu handlers.

#include "platform/app.hpp"

namespace orvo::core {

void on_menu_event(const platform::App& app, const platform::MenuEvent& event);
void on_tray_menu_event(const platform::App& app, const platform::MenuEvent& event);
void on_tray_icon_event(const platform::TrayIcon& tray, const platform::TrayIconEvent& event);
// The three items, the menu and the tray; errors are fatal to setup.
platform::Result<void> build_app_tray(const platform::App& app);

}  // namespace orvo::core
