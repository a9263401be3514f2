#pragma once
// The menus and menu items a page builds through the `menu` component: a
// tree of nodes, each also held by number in the page's resource table, and
// turned into a Menu description when it is shown.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/components/resources/resource_table.hpp"
#include "platform/json.hpp"
#include "platform/menu.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::menu {

using resources::Resource;
using resources::ResourceTable;

struct MenuNode : Resource, std::enable_shared_from_this<MenuNode> {
  // Icon items are plain items here: the toolkit's menus show no icons.
  enum class Kind { Menu, MenuItem, Submenu, Predefined, Check, Icon };
  Kind kind = Kind::MenuItem;
  ResourceTable::Id rid = 0;
  std::string id;  // what a choice of the item carries
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  bool separator = false;  // a predefined separator
  PredefinedItem predefined = PredefinedItem::Copy;
  std::vector<std::shared_ptr<MenuNode>> children;  // menus and submenus
  // Kept by the functions below, so that the nesting limit is checked by
  // walking up from where items are added, never down a whole tree.
  struct Holder {
    std::weak_ptr<MenuNode> node;
    std::size_t count = 0;  // how often it holds this node
  };
  std::unordered_map<const MenuNode*, Holder> parents;  // the menus that hold it
  std::size_t pruned_at = 0;  // how many holders were kept when the gone ones last went
  std::size_t height = 1;     // levels of its tree, itself the first
};

std::string_view menu_kind_name(MenuNode::Kind kind);
Result<MenuNode::Kind> parse_menu_kind(std::string_view name);

// A new node of that kind from its options ({id, text, enabled, checked,
// accelerator, item, items}), put into the table with its children.
// `items` holds references to existing items or option objects of new ones.
Result<std::shared_ptr<MenuNode>> make_menu_node(ResourceTable& table, MenuNode::Kind kind,
                                                 const Json& options);
// A menu with an Edit submenu of the predefined edit items.
std::shared_ptr<MenuNode> make_default_menu(ResourceTable& table);

// An existing node by reference: a resource id, or [id, kind]. A given
// `kind` must be the node's.
Result<std::shared_ptr<MenuNode>> find_menu_node(const ResourceTable& table, const Json& ref);
Result<std::shared_ptr<MenuNode>> find_menu_node(const ResourceTable& table, ResourceTable::Id rid,
                                                 std::optional<std::string_view> kind);

// [id, kind] for the page; a node whose id the page closed gets a new one.
Json menu_node_ref(ResourceTable& table, MenuNode& node);

// Children in at `position` (clamped to the end). Err for a parent that is
// no menu or submenu, for a menu as child, for a node that would contain
// itself, and for items that would reach deeper than the limit below the
// parent's deepest chain of menus.
Result<void> insert_menu_children(MenuNode& parent, std::vector<std::shared_ptr<MenuNode>> items,
                                  std::size_t position);
// The removed child, or nullptr when position is past the end.
Result<std::shared_ptr<MenuNode>> remove_menu_child_at(MenuNode& parent, std::size_t position);
Result<void> remove_menu_child(MenuNode& parent, const MenuNode& child);
// The first node below `root` with that id, depth first; nullptr when none.
std::shared_ptr<MenuNode> find_menu_descendant(const MenuNode& root, std::string_view id);

// The description the backend shows. Err for a node that is no menu.
Result<Menu> menu_description(const MenuNode& menu);

}  // namespace orvo::platform::components::menu
