#include "platform/components/menu/menu_model.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace orvo::platform::components::menu {
namespace {

using Kind = MenuNode::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 6> kKinds = {{
    {Kind::Menu, "Menu"},
    {Kind::MenuItem, "MenuItem"},
    {Kind::Submenu, "Submenu"},
    {Kind::Predefined, "Predefined"},
    {Kind::Check, "Check"},
    {Kind::Icon, "Icon"},
}};

constexpr std::array<std::pair<PredefinedItem, std::string_view>, 6> kPredefined = {{
    {PredefinedItem::Cut, "Cut"},
    {PredefinedItem::Copy, "Copy"},
    {PredefinedItem::Paste, "Paste"},
    {PredefinedItem::Undo, "Undo"},
    {PredefinedItem::Redo, "Redo"},
    {PredefinedItem::SelectAll, "SelectAll"},
}};

// The deepest a menu tree may be, the menu itself counting as the first
// level. The usual bound of a JSON reader, as in the popup decoder: it keeps
// the recursion of building, showing and releasing a menu well within any
// thread's stack, whatever a page sends.
constexpr std::size_t kMaxMenuDepth = 128;

Err too_deep() {
  return Err{"menu items nest deeper than " + std::to_string(kMaxMenuDepth) + " levels"};
}

// The most items a shown menu may hold, each path through a shared submenu
// counted again: far past any real menu, and small enough that building the
// widgets of one cannot stall the event loop or exhaust memory.
constexpr std::size_t kMaxShownItems = 10000;

Err too_many() {
  return Err{"menu shows more than " + std::to_string(kMaxShownItems) + " items"};
}

bool has_children(Kind kind) {
  return kind == Kind::Menu || kind == Kind::Submenu;
}

// The kind of an item given inline as an options object.
Kind inline_kind(const Json& options) {
  if (options.contains("items")) return Kind::Submenu;
  if (options.contains("item")) return Kind::Predefined;
  if (options.contains("checked")) return Kind::Check;
  if (options.contains("icon")) return Kind::Icon;
  return Kind::MenuItem;
}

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

// The holders of a node that still exist.
std::vector<std::shared_ptr<MenuNode>> live_parents(const MenuNode& node) {
  std::vector<std::shared_ptr<MenuNode>> alive;
  alive.reserve(node.parents.size());
  for (const auto& [raw, holder] : node.parents) {
    if (auto parent = holder.node.lock()) alive.push_back(std::move(parent));
  }
  return alive;
}

// The level of the node along its deepest chain of holders (a node nobody
// holds: 1), counted no further than one past the limit; `above` receives
// the node and all its holders. Walks up level by level, each holder once
// per level, so shared items cost no more than their holders.
std::size_t deepest_level(const MenuNode& node, std::unordered_set<const MenuNode*>& above) {
  above.insert(&node);
  std::vector<const MenuNode*> level{&node};
  std::size_t levels = 1;
  while (levels <= kMaxMenuDepth) {
    std::unordered_set<const MenuNode*> next;
    for (const MenuNode* at : level) {
      for (const auto& parent : live_parents(*at)) next.insert(parent.get());
    }
    if (next.empty()) break;
    above.insert(next.begin(), next.end());
    level.assign(next.begin(), next.end());
    ++levels;
  }
  return levels;
}

void link_child(MenuNode& parent, MenuNode& child) {
  auto [at, added] = child.parents.try_emplace(&parent);
  // A holder that is gone may have left its address to this one.
  if (added || at->second.node.expired()) at->second = {parent.weak_from_this(), 0};
  ++at->second.count;
  // Holders that went without letting go leave, once they could be as many
  // as those kept: each goes once, at a cost shared by the links before.
  if (added && child.parents.size() > 2 * child.pruned_at + 8) {
    std::erase_if(child.parents, [](const auto& entry) { return entry.second.node.expired(); });
    child.pruned_at = child.parents.size();
  }
}

void unlink_child(const MenuNode& parent, MenuNode& child) {
  const auto found = child.parents.find(&parent);
  if (found == child.parents.end()) return;
  if (--found->second.count == 0) child.parents.erase(found);
}

std::size_t height_from_children(const MenuNode& node) {
  std::size_t below = 0;
  for (const auto& child : node.children) below = std::max(below, child->height);
  return below + 1;
}

// After the children of `changed` changed: the heights of it and of its
// holders, as far up as they change.
void refresh_heights(MenuNode& changed) {
  std::vector<std::shared_ptr<MenuNode>> pending{changed.shared_from_this()};
  while (!pending.empty()) {
    auto node = std::move(pending.back());
    pending.pop_back();
    const std::size_t height = height_from_children(*node);
    if (height == node->height) continue;
    node->height = height;
    for (auto& parent : live_parents(*node)) pending.push_back(std::move(parent));
  }
}

// The items `node` shows, itself included, every path counted but each
// shared submenu walked once; saturates one past the limit, so no sum can
// overflow. Recurses no deeper than the nesting limit, which the description
// then refuses.
std::size_t shown_items(const MenuNode& node, std::size_t depth,
                        std::unordered_map<const MenuNode*, std::size_t>& counted) {
  if (node.kind != Kind::Submenu || depth > kMaxMenuDepth) return 1;
  if (const auto found = counted.find(&node); found != counted.end()) return found->second;
  std::size_t total = 1;
  for (const auto& child : node.children) {
    total = std::min(total + shown_items(*child, depth + 1, counted), kMaxShownItems + 1);
  }
  counted.emplace(&node, total);
  return total;
}

Result<MenuItem> item_description(const MenuNode& node, std::size_t depth) {
  if (depth > kMaxMenuDepth) return too_deep();
  MenuItem item;
  item.id = node.id;
  item.text = node.text;
  item.enabled = node.enabled;
  switch (node.kind) {
    case Kind::Submenu:
      item.kind = MenuItem::Kind::Submenu;
      for (const auto& child : node.children) {
        auto described = item_description(*child, depth + 1);
        if (!described) return Err{described.error()};
        item.items.push_back(std::move(*described));
      }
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
    default:
      item.kind = MenuItem::Kind::Plain;
      item.accelerator = node.accelerator;
      break;
  }
  return item;
}

// depth: the level of the new node, its root being 1. Reads the options in
// place: a copy at every level would cost the square of the depth.
Result<std::shared_ptr<MenuNode>> build_node(const ResourceTable& table, Kind kind,
                                             const Json& options,
                                             std::vector<std::shared_ptr<MenuNode>>& created,
                                             std::size_t depth) {
  if (depth > kMaxMenuDepth) return too_deep();
  if (!options.is_null() && !options.is_object()) return Err{"menu options must be an object"};
  static const Json kNoOptions = Json::object();
  const Json& given = options.is_null() ? kNoOptions : options;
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
  node->checked = kind == Kind::Check && *checked;
  if (!accelerator->empty()) node->accelerator = *accelerator;
  if (kind == Kind::Predefined) {
    if (auto read = read_predefined(*node, given); !read) return Err{read.error()};
  }

  std::vector<std::shared_ptr<MenuNode>> children;
  if (const auto items = given.find("items"); items != given.end() && !items->is_null()) {
    if (!has_children(kind)) return Err{"only menus and submenus have items"};
    if (!items->is_array()) return Err{"menu option `items` must be a list"};
    children.reserve(items->size());
    for (const Json& entry : *items) {
      auto child = entry.is_object()
                       ? build_node(table, inline_kind(entry), entry, created, depth + 1)
                       : find_menu_node(table, entry);
      if (!child) return Err{child.error()};
      if (!entry.is_object()) {
        if ((*child)->kind == Kind::Menu) return Err{"a menu cannot be an item of another menu"};
        if (depth + (*child)->height > kMaxMenuDepth) return too_deep();
      }
      children.push_back(std::move(*child));
    }
  }
  // A node made just now is in no other tree, so no child can contain it.
  // The children learn of their holder only once the whole call succeeded.
  node->children = std::move(children);
  node->height = height_from_children(*node);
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
  auto node = build_node(table, kind, options, created, 1);
  if (!node) return Err{node.error()};
  // Only a whole success takes ids: a failed call leaves nothing behind.
  for (const auto& made : created) {
    for (const auto& child : made->children) link_child(*made, *child);
    made->rid = table.add(made);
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
  return make_menu_node(table, Kind::Menu, options).value();
}

Result<std::shared_ptr<MenuNode>> find_menu_node(const ResourceTable& table, ResourceTable::Id rid,
                                                 std::optional<std::string_view> kind) {
  auto node = table.get<MenuNode>(rid);
  if (!node) return Err{node.error()};
  if (kind && *kind != menu_kind_name((*node)->kind)) {
    return Err{"resource id " + std::to_string(rid) + " is not a " + std::string(*kind)};
  }
  return node;
}

Result<std::shared_ptr<MenuNode>> find_menu_node(const ResourceTable& table, const Json& ref) {
  if (ref.is_number_unsigned()) return find_menu_node(table, ref.get<ResourceTable::Id>(), {});
  if (ref.is_array() && ref.size() == 2 && ref[0].is_number_unsigned() && ref[1].is_string()) {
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

Result<void> insert_menu_children(MenuNode& parent, std::vector<std::shared_ptr<MenuNode>> items,
                                  std::size_t position) {
  if (!has_children(parent.kind)) return Err{"only menus and submenus have items"};
  for (const auto& item : items) {
    if (item->kind == Kind::Menu) return Err{"a menu cannot be an item of another menu"};
  }
  std::unordered_set<const MenuNode*> holders;
  const std::size_t level = deepest_level(parent, holders);
  for (const auto& item : items) {
    if (holders.contains(item.get())) return Err{"a menu cannot contain itself"};
    if (level + item->height > kMaxMenuDepth) return too_deep();
  }
  position = std::min(position, parent.children.size());
  for (const auto& item : items) link_child(parent, *item);
  parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(position),
                         items.begin(), items.end());
  refresh_heights(parent);
  return success();
}

Result<std::shared_ptr<MenuNode>> remove_menu_child_at(MenuNode& parent, std::size_t position) {
  if (!has_children(parent.kind)) return Err{"only menus and submenus have items"};
  if (position >= parent.children.size()) return std::shared_ptr<MenuNode>();
  auto removed = parent.children[position];
  parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(position));
  unlink_child(parent, *removed);
  refresh_heights(parent);
  return removed;
}

Result<void> remove_menu_child(MenuNode& parent, const MenuNode& child) {
  if (!has_children(parent.kind)) return Err{"only menus and submenus have items"};
  const auto found = std::find_if(parent.children.begin(), parent.children.end(),
                                  [&child](const auto& item) { return item.get() == &child; });
  if (found == parent.children.end()) return Err{"the item is not in this menu"};
  const std::shared_ptr<MenuNode> removed = *found;
  parent.children.erase(found);
  unlink_child(parent, *removed);
  refresh_heights(parent);
  return success();
}

namespace {

// `searched`: the submenus already searched in vain. A submenu held at
// several places is searched once, so the search costs no more than the
// distinct items, however often they are shared.
std::shared_ptr<MenuNode> find_descendant_within(const MenuNode& root, std::string_view id,
                                                 std::size_t depth,
                                                 std::unordered_set<const MenuNode*>& searched) {
  if (depth >= kMaxMenuDepth || !searched.insert(&root).second) return nullptr;
  for (const auto& child : root.children) {
    if (child->id == id) return child;
    if (auto found = find_descendant_within(*child, id, depth + 1, searched)) return found;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<MenuNode> find_menu_descendant(const MenuNode& root, std::string_view id) {
  std::unordered_set<const MenuNode*> searched;
  return find_descendant_within(root, id, 1, searched);
}

Result<Menu> menu_description(const MenuNode& menu) {
  if (!has_children(menu.kind)) return Err{"only menus and submenus can be shown"};
  // Counted before anything is copied: a submenu shared twice per level
  // expands to twice the items per level.
  std::unordered_map<const MenuNode*, std::size_t> counted;
  std::size_t shown = 0;
  for (const auto& child : menu.children) {
    shown = std::min(shown + shown_items(*child, 2, counted), kMaxShownItems + 1);
  }
  if (shown > kMaxShownItems) return too_many();
  Menu description;
  for (const auto& child : menu.children) {
    auto item = item_description(*child, 2);
    if (!item) return Err{item.error()};
    description.items.push_back(std::move(*item));
  }
  return description;
}

}  // namespace orvo::platform::components::menu
