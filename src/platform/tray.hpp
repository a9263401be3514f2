#pragma once
// The tray icon.

#include <functional>
#include <string>

#include "platform/menu.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"

namespace orvo::platform {

class App;

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  LogicalPosition position;
  std::string id;
};

class TrayIcon {
 public:
  TrayIcon(std::string id, const App* app) : id_(std::move(id)), app_(app) {}
  const std::string& id() const { return id_; }
  const App& app() const { return *app_; }

 private:
  std::string id_;
  const App* app_;
};

using MenuEventHandler = std::function<void(const App&, const MenuEvent&)>;

struct TrayConfig {
  Image icon;
  Menu menu;
  std::string tooltip;
  // Registered application-wide: it sees every menu event, after the
  // handlers added to the builder.
  MenuEventHandler on_menu_event;
  std::function<void(const TrayIcon&, const TrayIconEvent&)> on_icon_event;
};

// Builds the tray icon; it stays for the rest of the run.
Result<void> build_tray(const App& app, TrayConfig config);

}  // namespace orvo::platform
