// The rules behind the page-facing components that the GTK backend keeps:
// the resource table and page-built menus.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/menu_model.hpp"

namespace orvo::platform::gtk {
namespace {

// A second resource type, so that a look-up can meet a live id whose resource is not a MenuNode.
struct Other : Resource {};

// A look-up must match both the id and the type, and the two failures have different texts. Since
// a closed id is not handed out again, a stale id held by the page cannot reach a newer resource.
TEST(ResourceTable, KeepsTypedResourcesUntilClosed) {
  ResourceTable table;
  const auto first = table.add(std::make_shared<MenuNode>());
  const auto second = table.add(std::make_shared<Other>());
  EXPECT_NE(first, second);
  EXPECT_TRUE(table.get<MenuNode>(first).ok());
  EXPECT_EQ(table.get<MenuNode>(second).error(),
            "resource id " + std::to_string(second) + " is of another type");
  EXPECT_TRUE(table.close(first).ok());
  EXPECT_EQ(table.get<MenuNode>(first).error(),
            "resource id " + std::to_string(first) + " is invalid");
  // Closing is not idempotent: a second close of the same id is an error.
  EXPECT_FALSE(table.close(first).ok());
  EXPECT_GT(table.add(std::make_shared<Other>()), second);  // ids are not reused
}

using Kind = MenuNode::Kind;

// The kind of an item follows from its members: text alone makes a plain item, checked a check
// item, items a submenu, and item a separator or a predefined item.
TEST(PageMenus, BuildsNestedItemsWithIds) {
  ResourceTable table;
  const Json options = {
      {"items", Json::array({
                    {{"id", "new-session"}, {"text", "New session"}},
                    {{"text", "Spell check"}, {"checked", true}},
                    {{"item", "Separator"}},
                    {{"text", "More"}, {"items", Json::array({{{"item", "Copy"}}})}},
                })}};
  auto menu = make_menu_node(table, Kind::Menu, options);
  ASSERT_TRUE(menu.ok()) << menu.error();
  EXPECT_EQ(table.size(), 6u);  // the menu, four items and the submenu's item
  auto description = menu_description(**menu);
  ASSERT_TRUE(description.ok());
  const auto& items = description->items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].kind, MenuItem::Kind::Plain);
  EXPECT_EQ(items[0].id, "new-session");
  EXPECT_EQ(items[1].kind, MenuItem::Kind::Check);
  EXPECT_TRUE(items[1].checked);
  EXPECT_TRUE(items[1].id.starts_with("menu-item-"));  // a choice still carries an id
  EXPECT_EQ(items[2].kind, MenuItem::Kind::Separator);
  EXPECT_EQ(items[3].kind, MenuItem::Kind::Submenu);
  ASSERT_EQ(items[3].items.size(), 1u);
  EXPECT_EQ(items[3].items[0].kind, MenuItem::Kind::Predefined);
  EXPECT_EQ(items[3].items[0].predefined, PredefinedItem::Copy);

  auto found = find_menu_descendant(**menu, "new-session");
  ASSERT_NE(found, nullptr);
  // A reference is the pair of resource id and kind name, the same form that make_menu_node
  // accepts among its items.
  EXPECT_EQ(menu_node_ref(table, *found), Json::array({found->rid, "MenuItem"}));
  EXPECT_EQ(find_menu_descendant(**menu, "absent"), nullptr);
}

// The first case has a good item before the bad one, so the empty table at the end shows that a
// failed build also takes back what it had already made.
TEST(PageMenus, AFailedBuildKeepsNothing) {
  ResourceTable table;
  const Json bad_cases[] = {
      {{"items", Json::array({{{"text", "fine"}}, {{"item", "Hide"}}})}},  // no such item here
      {{"items", Json::array({{{"text", 5}}})}},
      {{"items", Json::array({Json(999)})}},
      {{"enabled", "yes"}},
      Json::array(),
  };
  for (const Json& options : bad_cases) {
    EXPECT_FALSE(make_menu_node(table, Kind::Menu, options).ok()) << options.dump();
  }
  EXPECT_EQ(table.size(), 0u);
  // The kind limits the options as well: a plain item refuses even an empty items list, and a
  // predefined item must say which one it is.
  EXPECT_FALSE(make_menu_node(table, Kind::MenuItem, {{"items", Json::array()}}).ok());
  EXPECT_FALSE(make_menu_node(table, Kind::Predefined, Json::object()).ok());
}

// Options `levels` deep: a menu whose items nest as submenus down to an item.
Json nested_options(std::size_t levels) {
  // Moved, not copied, level by level: a copy of the tree at each level
  // would recurse as deep as the tree.
  Json options = {{"text", "leaf"}};
  // The leaf is level 1 and each pass wraps one more level around it. For 128 levels, passes 2 to
  // 127 make 126 submenus and pass 128 makes the menu: 1 + 126 + 1 = 128.
  for (std::size_t i = 2; i <= levels; ++i) {
    Json outer = Json::object();
    // The outermost object describes the menu itself, so it gets no text.
    if (i < levels) outer["text"] = "s" + std::to_string(i);
    outer["items"] = Json::array();
    outer["items"].push_back(std::move(options));
    options = std::move(outer);
  }
  return options;
}

// The limit has to hold on each way to a deep tree: nested options, references to existing nodes,
// insertion, and finally the description of a tree that grew by small inserts.
TEST(PageMenus, NestingStopsAt128Levels) {
  ResourceTable table;
  auto deepest = make_menu_node(table, Kind::Menu, nested_options(128));
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  ASSERT_TRUE(menu_description(**deepest).ok());
  const std::string too_deep = "menu items nest deeper than 128 levels";
  // Taken after the deepest menu was built, so the later comparison shows that the refused builds
  // left no nodes behind.
  const std::size_t kept = table.size();
  for (std::size_t levels : {129u, 5000u}) {
    auto refused = make_menu_node(table, Kind::Menu, nested_options(levels));
    ASSERT_FALSE(refused.ok()) << levels;
    EXPECT_EQ(refused.error(), too_deep);
  }
  EXPECT_EQ(table.size(), kept);

  // Built by reference, one level per call: the same limit.
  auto chain = make_menu_node(table, Kind::MenuItem, {{"text", "leaf"}}).value();
  // After the loop the chain is 127 levels deep: the leaf plus the submenus of levels 2 to 127.
  for (int level = 2; level <= 127; ++level) {
    // The kind name must fit the node referred to: at level 2 that is the leaf item, later the
    // submenu of the pass before.
    const Json options = {
        {"items", Json::array({Json::array({chain->rid, level == 2 ? "MenuItem" : "Submenu"})})}};
    chain = make_menu_node(table, Kind::Submenu, options).value();
  }
  const Json ref = Json::array({chain->rid, "Submenu"});
  // 127 levels plus the menu make exactly 128, which is still accepted.
  EXPECT_TRUE(make_menu_node(table, Kind::Menu, {{"items", Json::array({ref})}}).ok());
  // This submenu is 128 levels deep and allowed on its own. A menu around it would make 129, so
  // both the reference and the insertion below must fail.
  auto over = make_menu_node(table, Kind::Submenu, {{"items", Json::array({ref})}}).value();
  const Json over_ref = Json::array({over->rid, "Submenu"});
  auto refused = make_menu_node(table, Kind::Menu, {{"items", Json::array({over_ref})}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), too_deep);
  auto menu = make_menu_node(table, Kind::Menu, Json()).value();
  auto inserted = insert_menu_children(*menu, {over}, 0);
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error(), too_deep);

  // Deeper trees made by inserting below a shown menu's leaves are refused
  // when shown, not walked without end.
  auto top = make_menu_node(table, Kind::Menu, Json()).value();
  std::shared_ptr<MenuNode> parent = top;
  // The tree ends up 130 levels deep. Each insert still passes because it puts a childless submenu
  // into an empty parent, and the levels above that parent do not count.
  for (int level = 2; level <= 130; ++level) {
    auto sub = make_menu_node(table, Kind::Submenu, {{"text", "s"}}).value();
    ASSERT_TRUE(insert_menu_children(*parent, {sub}, 0).ok());
    parent = sub;
  }
  auto shown = menu_description(*top);
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), too_deep);
  // The search also comes to an end on such a tree, but answers with null instead of an error.
  EXPECT_EQ(find_menu_descendant(*top, "nothing"), nullptr);
}

// Nodes are shared, not owned by one parent: the same item can sit in two menus, and removing it
// from one leaves it in the other.
TEST(PageMenus, InsertRemoveAndReferences) {
  ResourceTable table;
  auto menu = make_menu_node(table, Kind::Menu, Json()).value();
  auto sub = make_menu_node(table, Kind::Submenu, {{"text", "Sub"}}).value();
  auto a = make_menu_node(table, Kind::MenuItem, {{"id", "a"}}).value();
  auto b = make_menu_node(table, Kind::Check, {{"id", "b"}}).value();

  ASSERT_TRUE(insert_menu_children(*menu, {a}, 0).ok());
  // Also at position 0, so it lands before the first item; with the submenu appended the order is
  // b, a, sub.
  ASSERT_TRUE(insert_menu_children(*menu, {b}, 0).ok());
  ASSERT_TRUE(insert_menu_children(*menu, {sub}, 99).ok());  // past the end: appended
  ASSERT_EQ(menu->children.size(), 3u);
  EXPECT_EQ(menu->children[0], b);
  EXPECT_EQ(menu->children[2], sub);

  EXPECT_FALSE(insert_menu_children(*menu, {menu}, 0).ok());  // a menu is no item
  EXPECT_FALSE(insert_menu_children(*sub, {sub}, 0).ok());    // nor its own item
  ASSERT_TRUE(insert_menu_children(*sub, {a}, 0).ok());
  auto outer = make_menu_node(table, Kind::Submenu, Json::object()).value();
  ASSERT_TRUE(insert_menu_children(*outer, {sub}, 0).ok());
  // Here the inserted node is not the parent itself but already contains it, so the check has to
  // look through the children of what is inserted.
  EXPECT_FALSE(insert_menu_children(*sub, {outer}, 0).ok());  // a cycle through a child
  EXPECT_FALSE(insert_menu_children(*a, {b}, 0).ok());        // items hold no items

  EXPECT_EQ(find_menu_node(table, Json::array({b->rid, "Check"})).value(), b);
  EXPECT_FALSE(find_menu_node(table, Json::array({b->rid, "MenuItem"})).ok());
  EXPECT_FALSE(find_menu_node(table, Json("b")).ok());

  // A position past the end is a success with a null node, while removing a node that is not a
  // child, as below, is an error.
  EXPECT_EQ(remove_menu_child_at(*menu, 7).value(), nullptr);
  EXPECT_EQ(remove_menu_child_at(*menu, 0).value(), b);
  EXPECT_FALSE(remove_menu_child(*menu, *b).ok());
  // The list was a, sub by now, so one child remains.
  EXPECT_TRUE(remove_menu_child(*menu, *a).ok());
  EXPECT_EQ(menu->children.size(), 1u);

  // An item the page closed but a menu still holds gets a fresh id.
  const auto old_rid = sub->rid;
  ASSERT_TRUE(table.close(old_rid).ok());
  // The menu keeps the node alive after its id is closed. Asking for a reference registers it
  // again, and the new id leads to the same node.
  const Json ref = menu_node_ref(table, *sub);
  EXPECT_NE(ref[0].get<ResourceTable::Id>(), old_rid);
  EXPECT_EQ(find_menu_node(table, ref).value(), sub);
}

TEST(PageMenus, DefaultMenuHoldsTheEditItems) {
  ResourceTable table;
  auto menu = make_default_menu(table);
  auto description = menu_description(*menu).value();
  ASSERT_EQ(description.items.size(), 1u);
  EXPECT_EQ(description.items[0].text, "Edit");
  EXPECT_EQ(description.items[0].items.size(), 7u);
  // A description has to start from a menu; a plain item alone is refused.
  EXPECT_FALSE(menu_description(*make_menu_node(table, Kind::MenuItem, Json()).value()).ok());
}

}  // namespace
}  // namespace orvo::platform::gtk
