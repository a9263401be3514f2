/*
 * Builds trees of menu nodes from JSON options, edits them, and turns them into the description
 * that the platform shows. make_menu_node checks a whole option tree through build_node before any
 * new node enters the resource table; after that, callers reach nodes by resource id through
 * find_menu_node. Children are shared pointers, so a node can leave the table and still be part of
 * a menu. Insertion refuses cycles, and the recursive walks here rely on that to end. Nothing here
 * takes a lock, so edits and walks of one tree must not overlap.
 */
#include "platform/gtk/menu_model.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvo::platform::gtk {
namespace {

using Kind = MenuNode::Kind;

// Read in both directions, by menu_kind_name and parse_menu_kind, so each kind and each name may
// stand here only once. Names match exactly, including case.
constexpr std::array<std::pair<Kind, std::string_view>, 6> kKinds = {{
    {Kind::Menu, "Menu"},
    {Kind::MenuItem, "MenuItem"},
    {Kind::Submenu, "Submenu"},
    {Kind::Predefined, "Predefined"},
    {Kind::Check, "Check"},
    {Kind::Icon, "Icon"},
}};

// "Separator" is missing here because read_predefined turns it into a flag on the node before it
// searches this table.
constexpr std::array<std::pair<PredefinedItem, std::string_view>, 6> kPredefined = {{
    {PredefinedItem::Cut, "Cut"},
    {PredefinedItem::Copy, "Copy"},
    {PredefinedItem::Paste, "Paste"},
    {PredefinedItem::Undo, "Undo"},
    {PredefinedItem::Redo, "Redo"},
    {PredefinedItem::SelectAll, "SelectAll"},
}};

bool has_children(Kind kind) {
  return kind == Kind::Menu || kind == Kind::Submenu;
}

// The kind of an item given inline as an options object.
Kind inline_kind(const Json& options) {
  // The first key found decides, so the order matters: an entry with both `items` and `checked`
  // becomes a Submenu. Only the presence of the key counts, so `items: null` also gives a Submenu,
  // one without children.
  if (options.contains("items")) return Kind::Submenu;
  if (options.contains("item")) return Kind::Predefined;
  if (options.contains("checked")) return Kind::Check;
  if (options.contains("icon")) return Kind::Icon;
  return Kind::MenuItem;
}

// A missing key and an explicit null both give the empty text; a value of another type is an
// error, not converted.
Result<std::string> optional_text(const Json& options, const char* key) {
  const auto found = options.find(key);
  if (found == options.end() || found->is_null()) return std::string();
  if (!found->is_string()) return Err{std::string("menu option `") + key + "` must be a text"};
  return found->get<std::string>();
}

Result<bool> optional_flag(const Json& options, const char* key, bool fallback) {
  const auto found = options.find(key);
  if (found == options.end() || found->is_null()) return fallback;
  if (!found->is_boolean()) return Err{std::string("menu option `") + key + "` must be a boolean"};
  return found->get<bool>();
}

Result<void> read_predefined(MenuNode& node, const Json& options) {
  const auto found = options.find("item");
  if (found == options.end() || !found->is_string()) {
    return Err{"a predefined item needs `item`, the name of the item"};
  }
  const std::string name = found->get<std::string>();
  if (name == "Separator") {
    node.separator = true;
    return success();
  }
  for (const auto& [which, known] : kPredefined) {
    if (known == name) {
      node.predefined = which;
      return success();
    }
  }
  return Err{"predefined item " + name + " is not available on this platform"};
}

// Compares addresses, not ids, and counts the root itself as contained.
bool contains_node(const MenuNode& root, const MenuNode* wanted) {
  if (&root == wanted) return true;
  return std::any_of(root.children.begin(), root.children.end(),
                     [wanted](const auto& child) { return contains_node(*child, wanted); });
}

MenuItem item_description(const MenuNode& node) {
  MenuItem item;
  item.id = node.id;
  item.text = node.text;
  item.enabled = node.enabled;
  switch (node.kind) {
    case Kind::Submenu:
      item.kind = MenuItem::Kind::Submenu;
      for (const auto& child : node.children) item.items.push_back(item_description(*child));
      break;
    case Kind::Predefined:
      item.kind = node.separator ? MenuItem::Kind::Separator : MenuItem::Kind::Predefined;
      item.predefined = node.predefined;
      break;
    case Kind::Check:
      item.kind = MenuItem::Kind::Check;
      item.checked = node.checked;
      item.accelerator = node.accelerator;
      break;
    // Plain items and Icon items both end up here and are described as Plain.
    default:
      item.kind = MenuItem::Kind::Plain;
      item.accelerator = node.accelerator;
      break;
  }
  return item;
}

// Appends each node it makes to `created`, children before their parent, and gives out no resource
// ids. Nodes that `items` merely refers to are already in the table and are not appended.
Result<std::shared_ptr<MenuNode>> build_node(const ResourceTable& table, Kind kind,
                                             const Json& options,
                                             std::vector<std::shared_ptr<MenuNode>>& created) {
  if (!options.is_null() && !options.is_object()) return Err{"menu options must be an object"};
  const Json given = options.is_null() ? Json::object() : options;
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  auto id = optional_text(given, "id");
  auto text = optional_text(given, "text");
  auto enabled = optional_flag(given, "enabled", true);
  auto checked = optional_flag(given, "checked", false);
  auto accelerator = optional_text(given, "accelerator");
  if (!id) return Err{id.error()};
  if (!text) return Err{text.error()};
  if (!enabled) return Err{enabled.error()};
  if (!checked) return Err{checked.error()};
  if (!accelerator) return Err{accelerator.error()};
  node->id = *id;
  node->text = *text;
  node->enabled = *enabled;
  // A `checked` of the wrong type is refused for every kind, but its value is kept only for Check
  // items.
  node->checked = kind == Kind::Check && *checked;
  if (!accelerator->empty()) node->accelerator = *accelerator;
  if (kind == Kind::Predefined) {
    if (auto read = read_predefined(*node, given); !read) return Err{read.error()};
  }

  std::vector<std::shared_ptr<MenuNode>> children;
  if (const auto items = given.find("items"); items != given.end() && !items->is_null()) {
    if (!has_children(kind)) return Err{"only menus and submenus have items"};
    if (!items->is_array()) return Err{"menu option `items` must be a list"};
    for (const Json& entry : *items) {
      // An object describes a new child inline; anything else must refer to an existing node, such
      // as 7 or [7, "Submenu"].
      auto child = entry.is_object() ? build_node(table, inline_kind(entry), entry, created)
                                     : find_menu_node(table, entry);
      if (!child) return Err{child.error()};
      children.push_back(std::move(*child));
    }
  }
  // The call is skipped for an empty list because insert_menu_children refuses a parent that
  // cannot have items, which would make every plain item fail.
  if (!children.empty()) {
    if (auto added = insert_menu_children(*node, std::move(children), 0); !added) {
      return Err{added.error()};
    }
  }
  created.push_back(node);
  return node;
}

}  // namespace

std::string_view menu_kind_name(Kind kind) {
  for (const auto& [known, name] : kKinds) {
    if (known == kind) return name;
  }
  return "MenuItem";
}

Result<Kind> parse_menu_kind(std::string_view name) {
  for (const auto& [kind, known] : kKinds) {
    if (known == name) return kind;
  }
  return Err{"unknown menu kind " + std::string(name)};
}

Result<std::shared_ptr<MenuNode>> make_menu_node(ResourceTable& table, Kind kind,
                                                 const Json& options) {
  std::vector<std::shared_ptr<MenuNode>> created;
  auto node = build_node(table, kind, options, created);
  if (!node) return Err{node.error()};
  // Only a whole success takes ids: a failed call leaves nothing behind.
  for (const auto& made : created) {
    made->rid = table.add(made);
    // The fallback id needs the resource id, so it comes after the add: resource id 12 gives
    // "menu-item-12". An `id` given as empty text is treated like a missing one.
    if (made->id.empty()) made->id = "menu-item-" + std::to_string(made->rid);
  }
  return node;
}

std::shared_ptr<MenuNode> make_default_menu(ResourceTable& table) {
  const Json options = {
      {"items", Json::array({{{"text", "Edit"},
                              {"items", Json::array({{{"item", "Undo"}},
                                                     {{"item", "Redo"}},
                                                     {{"item", "Separator"}},
                                                     {{"item", "Cut"}},
                                                     {{"item", "Copy"}},
                                                     {{"item", "Paste"}},
                                                     {{"item", "SelectAll"}}})}}})}};
  // value() relies on these fixed options being accepted: a name above that read_predefined does
  // not know would make the call fail.
  return make_menu_node(table, Kind::Menu, options).value();
}

Result<std::shared_ptr<MenuNode>> find_menu_node(const ResourceTable& table, ResourceTable::Id rid,
                                                 std::optional<std::string_view> kind) {
  auto node = table.get<MenuNode>(rid);
  if (!node) return Err{node.error()};
  // Without a kind, a node of any kind is accepted; with one, the name must match exactly.
  if (kind && *kind != menu_kind_name((*node)->kind)) {
    return Err{"resource id " + std::to_string(rid) + " is not a " + std::string(*kind)};
  }
  return node;
}

Result<std::shared_ptr<MenuNode>> find_menu_node(const ResourceTable& table, const Json& ref) {
  if (ref.is_number_unsigned()) return find_menu_node(table, ref.get<ResourceTable::Id>(), {});
  if (ref.is_array() && ref.size() == 2 && ref[0].is_number_unsigned() && ref[1].is_string()) {
    // The temporary text lives until the call returns, long enough for the view passed on.
    return find_menu_node(table, ref[0].get<ResourceTable::Id>(), ref[1].get<std::string>());
  }
  return Err{"a menu item is named by its resource id or by [id, kind]"};
}

Json menu_node_ref(ResourceTable& table, MenuNode& node) {
  if (!table.contains(node.rid, &node)) {
    // Closed by the page but still part of a menu: the page may hold it again.
    node.rid = table.add(node.shared_from_this());
  }
  return Json::array({node.rid, menu_kind_name(node.kind)});
}

// All items are checked before the first is inserted, so a refusal leaves the parent unchanged.
Result<void> insert_menu_children(MenuNode& parent, std::vector<std::shared_ptr<MenuNode>> items,
                                  std::size_t position) {
  if (!has_children(parent.kind)) return Err{"only menus and submenus have items"};
  for (const auto& item : items) {
    if (item->kind == Kind::Menu) return Err{"a menu cannot be an item of another menu"};
    // Looks for the parent inside the item, which also catches a submenu inserted into itself.
    if (contains_node(*item, &parent)) return Err{"a menu cannot contain itself"};
  }
  // A position past the end appends: 9 in a menu of three items becomes 3.
  position = std::min(position, parent.children.size());
  parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(position),
                         items.begin(), items.end());
  return success();
}

// A position past the end is a success holding a null pointer, so callers must check the pointer
// as well as the result.
Result<std::shared_ptr<MenuNode>> remove_menu_child_at(MenuNode& parent, std::size_t position) {
  if (!has_children(parent.kind)) return Err{"only menus and submenus have items"};
  if (position >= parent.children.size()) return std::shared_ptr<MenuNode>();
  // This copy keeps the node alive once the parent drops its own pointer.
  auto removed = parent.children[position];
  parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(position));
  return removed;
}

Result<void> remove_menu_child(MenuNode& parent, const MenuNode& child) {
  if (!has_children(parent.kind)) return Err{"only menus and submenus have items"};
  // Matches by address and removes the first occurrence only; unlike removal by position, finding
  // nothing is an error.
  const auto found = std::find_if(parent.children.begin(), parent.children.end(),
                                  [&child](const auto& item) { return item.get() == &child; });
  if (found == parent.children.end()) return Err{"the item is not in this menu"};
  parent.children.erase(found);
  return success();
}

// Searches depth first and does not test the root itself. With duplicate ids, one nested in an
// earlier child wins over a later sibling.
std::shared_ptr<MenuNode> find_menu_descendant(const MenuNode& root, std::string_view id) {
  for (const auto& child : root.children) {
    if (child->id == id) return child;
    if (auto found = find_menu_descendant(*child, id)) return found;
  }
  return nullptr;
}

// Only the children are described; the text and enabled state of the top node are left out.
Result<Menu> menu_description(const MenuNode& menu) {
  if (!has_children(menu.kind)) return Err{"only menus and submenus can be shown"};
  Menu description;
  for (const auto& child : menu.children) description.items.push_back(item_description(*child));
  return description;
}

}  // namespace orvo::platform::gtk
