#pragma once
// Native menu items and menus. They are descriptions built from any thread;
// the backend makes the native objects on the main thread when a menu is shown.

#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orvo::platform {

class App;

enum class PredefinedItem { Cut, Copy, Paste, Undo, Redo, SelectAll };

struct MenuItem {
  enum class Kind { Plain, Check, Separator, Submenu, Predefined };
  Kind kind = Kind::Plain;
  std::string
      id;  // what a menu event carries; for submenus and predefined items the platform's own
  std::string
      text;  // empty for predefined items without a label of their own: the platform's label
  bool enabled = true;
  bool checked = false;                    // check items only
  std::optional<std::string> accelerator;  // plain and check items
  PredefinedItem predefined = PredefinedItem::Copy;
  std::vector<MenuItem> items;  // submenus only
};

struct Menu {
  std::vector<MenuItem> items;
};

// Constructors; each may fail with the platform's error text.
Result<MenuItem> make_menu_item(const App& app, std::string id, std::string text, bool enabled,
                                std::optional<std::string> accelerator);
Result<MenuItem> make_check_menu_item(const App& app, std::string id, std::string text,
                                      bool enabled, bool checked,
                                      std::optional<std::string> accelerator);
Result<MenuItem> make_separator(const App& app);
Result<MenuItem> make_submenu(const App& app, std::string text, bool enabled,
                              std::vector<MenuItem> items);
Result<MenuItem> make_predefined_item(const App& app, PredefinedItem which,
                                      std::optional<std::string> text);
Result<Menu> make_menu(const App& app, std::vector<MenuItem> items);

// A choice in any menu of the application (tray, popup, page-built menu).
struct MenuEvent {
  std::string id;
};

}  // namespace orvo::platform
