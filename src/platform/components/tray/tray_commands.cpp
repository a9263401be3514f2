#include "platform/components/tray/tray_commands.hpp"

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <variant>

namespace orvo::platform::components::tray {
namespace {

// Where an icon comes from: an image resource of the page, or a file.
using IconSource = std::variant<std::uint32_t, std::string>;

// A resource id: an integer from 0 to 2^32 - 1, however the JSON number
// was kept.
std::optional<std::uint32_t> resource_id(const Json& value) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  // Checked before the cast, which would wrap: 4294967296 would turn into id 0. Negative numbers
  // and floating-point ones such as 3.0 have already been turned away above.
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// Decodes the values of one call; `key` is the argument the errors name,
// `field` the member of it (empty for the argument itself).
struct Reader {
  // A reference and two views, not copies: the call and both names must outlive the Reader.
  const CommandCall& call;
  std::string_view key;
  std::string_view field;

  Err type_error(const Json& found, std::string_view expected) const {
    std::string detail = "invalid type: " + describe_json_value(found) + ", expected ";
    detail += expected;
    if (!field.empty()) {
      detail += " for `";
      detail += field;
      detail += "`";
    }
    return Err{invalid_args_text(key, call.name, detail)};
  }

  // nullopt when absent or null.
  Result<std::optional<std::string>> text(const Json* value, std::size_t max_bytes) const {
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return type_error(*value, "a string");
    // Read by reference, so a text that is too long is refused before it is copied. The limit
    // counts bytes, not characters, and a text of exactly max_bytes passes.
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > max_bytes) {
      std::string detail = "longer than " + std::to_string(max_bytes) + " bytes";
      if (!field.empty()) detail = "`" + std::string(field) + "` is " + detail;
      return Err{invalid_args_text(key, call.name, detail)};
    }
    return std::optional<std::string>(text);
  }

  Result<std::optional<bool>> flag(const Json* value) const {
    if (value == nullptr || value->is_null()) return std::optional<bool>();
    if (!value->is_boolean()) return type_error(*value, "a boolean");
    return std::optional<bool>(value->get<bool>());
  }

  // Absent or null means no icon. A number must be a valid resource id, so -1 falls through to the
  // type error at the end; a string is taken as a path and must not be empty.
  Result<std::optional<IconSource>> icon(const Json* value) const {
    if (value == nullptr || value->is_null()) return std::optional<IconSource>();
    if (auto rid = resource_id(*value)) return std::optional<IconSource>(*rid);
    if (value->is_string()) {
      auto path = text(value, kMaxTrayPathBytes);
      if (!path) return Err{path.error()};
      if (path->value().empty()) return type_error(*value, "an image resource id or a path");
      return std::optional<IconSource>(std::move(**path));
    }
    return type_error(*value, "an image resource id or a path");
  }
};

Result<std::optional<std::string>> text_arg(const CommandCall& call, std::string_view key,
                                            std::size_t max_bytes) {
  auto value = arg_member(call, key);
  if (!value) return Err{value.error()};
  return Reader{call, key, ""}.text(*value, max_bytes);
}

Result<std::string> id_arg(const CommandCall& call) {
  auto id = text_arg(call, "id", kMaxTrayIdBytes);
  if (!id) return Err{id.error()};
  // text_arg gives nullopt both for an absent id and for null. arg_string fails on either, and
  // tells them apart: null gets a type mismatch instead.
  if (!*id) return arg_string(call, "id");  // the missing-key text
  return std::move(**id);
}

Result<std::shared_ptr<PageTray>> target(TrayHost& host, const CommandCall& call) {
  auto value = arg_member(call, "rid");
  if (!value) return Err{value.error()};
  // An absent rid, null, a string and a number out of range all end as nullopt here and share one
  // error text.
  const auto rid = *value == nullptr ? std::nullopt : resource_id(**value);
  if (!rid) return Err{invalid_args_text("rid", call.name, "expected a resource id")};
  return host.tray(*rid);
}

// No source is not an error: it yields no image, which is how set_icon passes on a request without
// an icon.
Result<std::optional<Image>> load_icon(TrayHost& host, const std::optional<IconSource>& source) {
  if (!source) return std::optional<Image>();
  Result<Image> image = std::holds_alternative<std::uint32_t>(*source)
                            ? host.image(std::get<std::uint32_t>(*source))
                            : host.image_file(std::get<std::string>(*source));
  if (!image) return Err{image.error()};
  // Each side is checked by itself, and a side of exactly kMaxTrayIconSide passes.
  if (image->width > kMaxTrayIconSide || image->height > kMaxTrayIconSide) {
    return Err{"the tray icon is larger than " + std::to_string(kMaxTrayIconSide) + "x" +
               std::to_string(kMaxTrayIconSide) + " pixels"};
  }
  return std::optional<Image>(std::move(*image));
}

Result<std::optional<Menu>> load_menu(TrayHost& host, const Json* ref) {
  if (ref == nullptr || ref->is_null()) return std::optional<Menu>();
  auto menu = host.menu(*ref);
  if (!menu) return Err{menu.error()};
  return std::optional<Menu>(std::move(*menu));
}

// The tray of this page that has the id; nullptr when none.
std::shared_ptr<PageTray> page_tray_by_id(TrayHost& host, std::string_view id) {
  auto tray = host.registry()->find(id);
  // A tray of another page is treated like an unknown id, so a page can neither reach it nor learn
  // from the answer that it exists.
  if (!tray || tray->page() != host.page()) return nullptr;
  return tray;
}

// Works in stages: decode every option, load the icon and menu, claim the id, then create the
// native tray. Failures in the first two stages therefore return before any id is claimed.
Result<Json> make_tray(TrayHost& host, const CommandCall& call) {
  auto options_member = arg_member(call, "options");
  if (!options_member) return Err{options_member.error()};
  // Static because options may point to it until the function returns; absent and null options
  // then read like an empty object.
  static const Json kNoOptions = Json::object();
  const Json* options = *options_member;
  if (options == nullptr || options->is_null()) options = &kNoOptions;
  if (!options->is_object()) return Reader{call, "options", ""}.type_error(*options, "an object");
  // Pairs a member with a Reader that names it in errors. The Reader keeps name as a view, so
  // callers pass string literals.
  auto field = [&](std::string_view name) -> std::pair<Reader, const Json*> {
    const auto found = options->find(name);
    return {Reader{call, "options", name}, found == options->end() ? nullptr : &*found};
  };

  auto [id_reader, id_value] = field("id");
  auto id = id_reader.text(id_value, kMaxTrayIdBytes);
  if (!id) return Err{id.error()};
  // An empty id is refused, while an absent or null one goes on to claim as nullopt.
  if (*id && (*id)->empty()) return id_reader.type_error(*id_value, "a tray id that is not empty");
  auto [icon_reader, icon_value] = field("icon");
  auto icon = icon_reader.icon(icon_value);
  if (!icon) return Err{icon.error()};
  auto [tooltip_reader, tooltip_value] = field("tooltip");
  auto tooltip = tooltip_reader.text(tooltip_value, kMaxTrayTextBytes);
  if (!tooltip) return Err{tooltip.error()};
  auto [title_reader, title_value] = field("title");
  auto title = title_reader.text(title_value, kMaxTrayTextBytes);
  if (!title) return Err{title.error()};
  // tempDirPath and iconAsTemplate are checked for type and length where they apply, then dropped:
  // a wrong value fails the call, a right one has no effect on the tray.
  auto [temp_reader, temp_value] = field("tempDirPath");
  if (auto temp = temp_reader.text(temp_value, kMaxTrayPathBytes); !temp) return Err{temp.error()};
  auto [template_reader, template_value] = field("iconAsTemplate");
  if (auto as_template = template_reader.flag(template_value); !as_template) {
    return Err{as_template.error()};
  }
  auto [left_reader, left_value] = field("showMenuOnLeftClick");
  auto on_left = left_reader.flag(left_value);
  if (!on_left) return Err{on_left.error()};
  const Json* menu_ref = field("menu").second;

  TrayLook look;
  auto image = load_icon(host, *icon);
  if (!image) return Err{image.error()};
  look.icon = std::move(*image);
  auto menu = load_menu(host, menu_ref);
  if (!menu) return Err{menu.error()};
  look.menu = std::move(*menu);
  look.tooltip = tooltip->value_or("");
  look.title = title->value_or("");
  // Unlike the texts, which default to empty, this flag is true when the page does not give it.
  look.show_menu_on_left_click = on_left->value_or(true);

  auto registry = host.registry();
  auto claimed = registry->claim(std::move(*id));
  if (!claimed) return Err{claimed.error()};
  // From here on the tray gives its id back when it goes, made or not.
  auto tray = std::make_shared<PageTray>(registry, std::move(*claimed), host.page());
  // Takes look by reference while it is still whole; it is moved into the tray only after creation
  // succeeds.
  auto native = host.create_native(tray->id(), look);
  if (!native) return Err{native.error()};
  tray->native = std::move(*native);
  tray->look = std::move(look);
  // The rid is stored before the registry gets the tray, since get_by_id and remove_by_id read it
  // from the tray the registry finds.
  tray->rid = host.keep(tray);
  registry->attach(tray);
  return Json::array({tray->rid, tray->id()});
}

using TrayCommand = std::function<Result<Json>(TrayHost&, const CommandCall&, PageTray&)>;

Result<Json> set_icon(TrayHost& host, const CommandCall& call, PageTray& tray) {
  auto value = arg_member(call, "icon");
  if (!value) return Err{value.error()};
  auto source = Reader{call, "icon", ""}.icon(*value);
  if (!source) return Err{source.error()};
  auto image = load_icon(host, *source);
  if (!image) return Err{image.error()};
  // The native tray goes first because it can fail. look.icon is replaced only afterwards, so on
  // failure it still holds the previous icon.
  if (auto set = tray.native->set_icon(*image); !set) return Err{set.error()};
  tray.look.icon = std::move(*image);
  return Json(nullptr);
}

// A text of the look, set on the native tray too.
TrayCommand text_setter(std::string_view key, std::string TrayLook::*text,
                        void (NativeTray::*apply)(const std::string&)) {
  // The lambda keeps key as a view and lives in a static table, so key must be a string literal.
  // The member pointers pick which text and which native setter it uses.
  return [key, text, apply](TrayHost&, const CommandCall& call, PageTray& tray) -> Result<Json> {
    auto value = text_arg(call, key, kMaxTrayTextBytes);
    if (!value) return Err{value.error()};
    // Absent or null clears the text to an empty string.
    tray.look.*text = value->value_or("");
    ((*tray.native).*apply)(tray.look.*text);
    return Json(nullptr);
  };
}

// Unlike text_setter, the argument is required: arg_bool refuses an absent or null flag, and the
// tray is left unchanged.
TrayCommand flag_setter(std::string_view key, bool TrayLook::*flag,
                        void (NativeTray::*apply)(bool)) {
  return [key, flag, apply](TrayHost&, const CommandCall& call, PageTray& tray) -> Result<Json> {
    auto value = arg_bool(call, key);
    if (!value) return Err{value.error()};
    tray.look.*flag = *value;
    ((*tray.native).*apply)(*value);
    return Json(nullptr);
  };
}

// A flag that only macOS reads: checked, then nothing changes.
TrayCommand ignored_flag(std::string_view key) {
  return [key](TrayHost&, const CommandCall& call, PageTray&) -> Result<Json> {
    if (auto value = arg_bool(call, key); !value) return Err{value.error()};
    return Json(nullptr);
  };
}

// Built on first use and kept from then on. The transparent std::less<> lets a string_view be
// looked up without making a std::string.
const std::map<std::string, TrayCommand, std::less<>>& tray_commands() {
  static const std::map<std::string, TrayCommand, std::less<>> commands = {
      {"set_icon", set_icon},
      {"set_icon_with_as_template",
       [](TrayHost& host, const CommandCall& call, PageTray& tray) -> Result<Json> {
         // The flag is checked before the icon is loaded, so a bad flag fails the call with the
         // old icon in place.
         if (auto value = arg_bool(call, "asTemplate"); !value) return Err{value.error()};
         return set_icon(host, call, tray);
       }},
      {"set_icon_as_template", ignored_flag("asTemplate")},
      {"set_menu",
       [](TrayHost& host, const CommandCall& call, PageTray& tray) -> Result<Json> {
         auto ref = arg_member(call, "menu");
         if (!ref) return Err{ref.error()};
         // An absent or null menu becomes an empty optional, which is handed to the native tray
         // and stored in the look.
         auto menu = load_menu(host, *ref);
         if (!menu) return Err{menu.error()};
         tray.native->set_menu(*menu);
         tray.look.menu = std::move(*menu);
         return Json(nullptr);
       }},
      {"set_tooltip", text_setter("tooltip", &TrayLook::tooltip, &NativeTray::set_tooltip)},
      {"set_title", text_setter("title", &TrayLook::title, &NativeTray::set_title)},
      {"set_visible", flag_setter("visible", &TrayLook::visible, &NativeTray::set_visible)},
      {"set_show_menu_on_left_click", flag_setter("onLeft", &TrayLook::show_menu_on_left_click,
                                                  &NativeTray::set_show_menu_on_left_click)},
      {"set_temp_dir_path",
       [](TrayHost&, const CommandCall& call, PageTray&) -> Result<Json> {
         // Only the type and length are checked, and the path may be absent; nothing is stored.
         if (auto path = text_arg(call, "path", kMaxTrayPathBytes); !path) {
           return Err{path.error()};
         }
         return Json(nullptr);
       }},
  };
  return commands;
}

}  // namespace

// The three names spelled out are absent from the table because they do not act on a tray given by
// rid. They must match the branches in run_tray_command.
bool is_tray_command(std::string_view command) {
  return command == "new" || command == "get_by_id" || command == "remove_by_id" ||
         tray_commands().contains(command);
}

Result<Json> run_tray_command(TrayHost& host, std::string_view command, const CommandCall& call) {
  if (command == "new") return make_tray(host, call);
  if (command == "get_by_id" || command == "remove_by_id") {
    auto id = id_arg(call);
    if (!id) return Err{id.error()};
    auto tray = page_tray_by_id(host, *id);
    // Both lookups answer null for an unknown id, so removing a tray that is already gone
    // succeeds.
    if (!tray) return Json(nullptr);
    if (command == "get_by_id") return Json(tray->rid);
    if (auto closed = host.close(tray->rid); !closed) return Err{closed.error()};
    return Json(nullptr);
  }
  // The name is looked up before the rid is read, so an unknown command gets the not-found text
  // whatever its arguments are.
  const auto found = tray_commands().find(command);
  if (found == tray_commands().end())
    return Err{"Command plugin:tray|" + std::string(command) + " not found"};
  // This shared pointer keeps the tray alive while the handler works on a plain reference to it.
  auto tray = target(host, call);
  if (!tray) return Err{tray.error()};
  return found->second(host, call, **tray);
}

}  // namespace orvo::platform::components::tray
