#include "platform/menu.hpp"

#include <utility>

#include "platform/app.hpp"
#include "platform/app_core.hpp"
#include "platform/backend.hpp"

namespace orvo::platform {
namespace {

Result<MenuItem> checked(const App& app, MenuItem item) {
  if (auto allowed = app.core().backend().check_menu_item(item); !allowed) {
    return Err{allowed.error()};
  }
  return item;
}

}  // namespace

Result<MenuItem> make_menu_item(const App& app, std::string id, std::string text, bool enabled,
                                std::optional<std::string> accelerator) {
  MenuItem item;
  item.kind = MenuItem::Kind::Plain;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  item.accelerator = std::move(accelerator);
  return checked(app, std::move(item));
}

Result<MenuItem> make_check_menu_item(const App& app, std::string id, std::string text,
                                      bool enabled, bool is_checked,
                                      std::optional<std::string> accelerator) {
  MenuItem item;
  item.kind = MenuItem::Kind::Check;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  item.checked = is_checked;
  item.accelerator = std::move(accelerator);
  return checked(app, std::move(item));
}

Result<MenuItem> make_separator(const App& app) {
  MenuItem item;
  item.kind = MenuItem::Kind::Separator;
  return checked(app, std::move(item));
}

Result<MenuItem> make_submenu(const App& app, std::string text, bool enabled,
                              std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = MenuItem::Kind::Submenu;
  item.id = "submenu-" + std::to_string(app.core().next_menu_item_number());
  item.text = std::move(text);
  item.enabled = enabled;
  item.items = std::move(items);
  return checked(app, std::move(item));
}

Result<MenuItem> make_predefined_item(const App& app, PredefinedItem which,
                                      std::optional<std::string> text) {
  MenuItem item;
  item.kind = MenuItem::Kind::Predefined;
  item.id = "predefined-" + std::to_string(app.core().next_menu_item_number());
  item.text = text.value_or(std::string());
  item.predefined = which;
  return checked(app, std::move(item));
}

Result<Menu> make_menu(const App&, std::vector<MenuItem> items) {
  return Menu{std::move(items)};
}

}  // namespace orvo::platform
