#pragma once
// What a tray icon shows, and the native half of one tray that a backend
// supplies: made with a look, then changed piece by piece.

#include <optional>
#include <string>
#include <string_view>

#include "platform/menu.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"

namespace orvo::platform::components::tray {

struct TrayLook {
  std::optional<Image> icon;  // none: the tray shows no picture
  std::optional<Menu> menu;   // none: the tray has no menu
  std::string tooltip;
  std::string title;  // the text some desktops show beside the icon
  bool visible = true;
  // A left click opens the menu (where the desktop leaves clicks to us).
  bool show_menu_on_left_click = true;
};

// One tray icon on the desktop; released, it leaves the desktop. Main thread.
class NativeTray {
 public:
  virtual ~NativeTray() = default;
  virtual Result<void> set_icon(const std::optional<Image>& icon) = 0;
  virtual void set_menu(const std::optional<Menu>& menu) = 0;
  virtual void set_tooltip(const std::string& tooltip) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void set_show_menu_on_left_click(bool on_left) = 0;
};

// A page's tray id as letters, digits and "_XX" escapes of every other
// byte: safe in a bus object path and a file name, and two ids never give
// the same text.
std::string escaped_tray_id(std::string_view id);

}  // namespace orvo::platform::components::tray
