// The resource table of the page-facing components and the menus a page
// builds through the `menu` component.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/components/menu/menu_model.hpp"
#include "platform/components/resources/resource_table.hpp"

namespace orvo::platform::components::menu {
namespace {

struct Other : Resource {};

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
  EXPECT_FALSE(table.close(first).ok());
  EXPECT_GT(table.add(std::make_shared<Other>()), second);  // ids are not reused
}

using Kind = MenuNode::Kind;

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
  EXPECT_EQ(menu_node_ref(table, *found), Json::array({found->rid, "MenuItem"}));
  EXPECT_EQ(find_menu_descendant(**menu, "absent"), nullptr);
}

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
  EXPECT_FALSE(make_menu_node(table, Kind::MenuItem, {{"items", Json::array()}}).ok());
  EXPECT_FALSE(make_menu_node(table, Kind::Predefined, Json::object()).ok());
}

// Options `levels` deep: a menu whose items nest as submenus down to an item.
Json nested_options(std::size_t levels) {
  // Moved, not copied, level by level: a copy of the tree at each level
  // would recurse as deep as the tree.
  Json options = {{"text", "leaf"}};
  for (std::size_t i = 2; i <= levels; ++i) {
    Json outer = Json::object();
    if (i < levels) outer["text"] = "s" + std::to_string(i);
    outer["items"] = Json::array();
    outer["items"].push_back(std::move(options));
    options = std::move(outer);
  }
  return options;
}

TEST(PageMenus, NestingStopsAt128Levels) {
  ResourceTable table;
  auto deepest = make_menu_node(table, Kind::Menu, nested_options(128));
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  ASSERT_TRUE(menu_description(**deepest).ok());
  const std::string too_deep = "menu items nest deeper than 128 levels";
  const std::size_t kept = table.size();
  for (std::size_t levels : {129u, 5000u}) {
    auto refused = make_menu_node(table, Kind::Menu, nested_options(levels));
    ASSERT_FALSE(refused.ok()) << levels;
    EXPECT_EQ(refused.error(), too_deep);
  }
  EXPECT_EQ(table.size(), kept);

  // Built by reference, one level per call: the same limit.
  auto chain = make_menu_node(table, Kind::MenuItem, {{"text", "leaf"}}).value();
  for (int level = 2; level <= 127; ++level) {
    const Json options = {
        {"items", Json::array({Json::array({chain->rid, level == 2 ? "MenuItem" : "Submenu"})})}};
    chain = make_menu_node(table, Kind::Submenu, options).value();
  }
  const Json ref = Json::array({chain->rid, "Submenu"});
  EXPECT_TRUE(make_menu_node(table, Kind::Menu, {{"items", Json::array({ref})}}).ok());
  auto over = make_menu_node(table, Kind::Submenu, {{"items", Json::array({ref})}}).value();
  const Json over_ref = Json::array({over->rid, "Submenu"});
  auto refused = make_menu_node(table, Kind::Menu, {{"items", Json::array({over_ref})}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), too_deep);
  auto menu = make_menu_node(table, Kind::Menu, Json()).value();
  auto inserted = insert_menu_children(*menu, {over}, 0);
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error(), too_deep);

  // Inserting below a menu's leaves, one level at a time, stops at the
  // limit too.
  auto top = make_menu_node(table, Kind::Menu, Json()).value();
  std::shared_ptr<MenuNode> parent = top;
  for (int level = 2; level <= 128; ++level) {
    auto sub = make_menu_node(table, Kind::Submenu, {{"text", "s"}}).value();
    ASSERT_TRUE(insert_menu_children(*parent, {sub}, 0).ok()) << level;
    parent = sub;
  }
  auto one_more = make_menu_node(table, Kind::MenuItem, Json()).value();
  auto deeper = insert_menu_children(*parent, {one_more}, 0);
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error(), too_deep);
  EXPECT_TRUE(menu_description(*top).ok());
  EXPECT_EQ(find_menu_descendant(*top, "nothing"), nullptr);
}

// A chain of `levels` submenus, each holding the next, made one insert at a
// time; answers the top and the bottom.
std::pair<std::shared_ptr<MenuNode>, std::shared_ptr<MenuNode>> submenu_chain(ResourceTable& table,
                                                                              std::size_t levels) {
  auto top = make_menu_node(table, Kind::Submenu, {{"text", "s"}}).value();
  auto bottom = top;
  for (std::size_t i = 1; i < levels; ++i) {
    auto next = make_menu_node(table, Kind::Submenu, {{"text", "s"}}).value();
    EXPECT_TRUE(insert_menu_children(*bottom, {next}, 0).ok());
    bottom = next;
  }
  return {top, bottom};
}

TEST(PageMenus, AddingItemsCountsTheDeepestChainAboveAndTheTreeBelow) {
  const std::string too_deep = "menu items nest deeper than 128 levels";
  struct Case {
    const char* what;
    std::size_t above;    // submenus between the menu and the target
    std::size_t below;    // levels of the inserted subtree
    bool shared_shallow;  // the target is also an item of a second, shallow menu
    bool ok;
  };
  const Case cases[] = {
      {"right at the limit", 100, 27, false, true},
      {"one past the limit", 100, 28, false, false},
      {"a deep subtree into the menu itself", 0, 127, false, true},
      {"a deeper subtree into the menu itself", 0, 128, false, false},
      {"a target held deep and shallow counts the deep chain", 100, 28, true, false},
      {"a target held deep and shallow, within the limit", 100, 27, true, true},
  };
  for (const Case& c : cases) {
    ResourceTable table;
    auto menu = make_menu_node(table, Kind::Menu, Json()).value();
    std::shared_ptr<MenuNode> target = menu;
    if (c.above > 0) {
      auto [top, bottom] = submenu_chain(table, c.above);
      ASSERT_TRUE(insert_menu_children(*menu, {top}, 0).ok()) << c.what;
      target = bottom;
      if (c.shared_shallow) {
        auto shallow = make_menu_node(table, Kind::Menu, Json()).value();
        ASSERT_TRUE(insert_menu_children(*shallow, {bottom}, 0).ok()) << c.what;
      }
    }
    auto subtree = submenu_chain(table, c.below).first;
    auto added = insert_menu_children(*target, {subtree}, 0);
    EXPECT_EQ(added.ok(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(added.ok() ? "" : added.error(), too_deep) << c.what;
      EXPECT_TRUE(target->children.empty()) << c.what;
    }
    // Whatever was accepted can be shown.
    EXPECT_TRUE(menu_description(*menu).ok()) << c.what;
  }
}

TEST(PageMenus, TheLimitFollowsItemsAsTheyMoveAndGrow) {
  const std::string too_deep = "menu items nest deeper than 128 levels";
  ResourceTable table;
  auto menu = make_menu_node(table, Kind::Menu, Json()).value();
  auto [top, bottom] = submenu_chain(table, 80);  // bottom at level 81 once in the menu
  ASSERT_TRUE(insert_menu_children(*menu, {top}, 0).ok());

  // Growing an item from below counts the chain above it.
  auto grown = make_menu_node(table, Kind::Submenu, Json::object()).value();
  ASSERT_TRUE(insert_menu_children(*bottom, {grown}, 0).ok());  // level 82
  auto [long_top, long_bottom] = submenu_chain(table, 47);
  EXPECT_FALSE(insert_menu_children(*grown, {long_top}, 0).ok());
  auto [fits_top, fits_bottom] = submenu_chain(table, 46);
  ASSERT_TRUE(insert_menu_children(*grown, {fits_top}, 0).ok());  // down to level 128
  EXPECT_EQ(top->height, 127u);
  EXPECT_TRUE(menu_description(*menu).ok());

  // The grown tree is as tall as the whole chain now: it fits nowhere deeper.
  auto other = make_menu_node(table, Kind::Menu, Json()).value();
  auto [step_top, step_bottom] = submenu_chain(table, 3);  // step_bottom at level 4
  ASSERT_TRUE(insert_menu_children(*other, {step_top}, 0).ok());
  auto refused = insert_menu_children(*step_bottom, {top}, 0);  // 4 + 127
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), too_deep);

  // Taking the tall part out makes room again.
  ASSERT_TRUE(remove_menu_child(*grown, *fits_top).ok());
  EXPECT_EQ(top->height, 81u);
  ASSERT_TRUE(insert_menu_children(*step_bottom, {top}, 0).ok());  // 4 + 81
  // Held at level 2 and at level 5 now: `grown` counts from the deeper one.
  auto chain44 = submenu_chain(table, 44).first;
  EXPECT_FALSE(insert_menu_children(*grown, {chain44}, 0).ok());  // 85 + 44
  // Out of the deep place again: 82 + 44.
  ASSERT_EQ(remove_menu_child_at(*step_bottom, 0).value(), top);
  EXPECT_TRUE(insert_menu_children(*grown, {chain44}, 0).ok());
  EXPECT_TRUE(menu_description(*menu).ok());
}

TEST(PageMenus, SharedItemsAreCheckedWithoutWalkingEveryPath) {
  // Each level holds the one below twice: 2^100 paths down, 100 levels.
  ResourceTable table;
  auto below = make_menu_node(table, Kind::MenuItem, {{"text", "leaf"}}).value();
  for (int level = 2; level <= 100; ++level) {
    const Json ref = Json::array({below->rid, std::string(menu_kind_name(below->kind))});
    below = make_menu_node(table, Kind::Submenu, {{"items", Json::array({ref, ref})}}).value();
  }
  EXPECT_EQ(below->height, 100u);
  auto menu = make_menu_node(table, Kind::Menu, Json()).value();
  ASSERT_TRUE(insert_menu_children(*menu, {below}, 0).ok());
  // And adding at the very bottom walks up the shared holders once per level.
  std::shared_ptr<MenuNode> holder;
  for (auto at = below; !at->children.empty(); at = at->children.front()) holder = at;
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(insert_menu_children(*holder, {submenu_chain(table, 1).first}, 0).ok());
  // Shown, it would expand to 2^100 items: counted per shared submenu and
  // refused, as a search for an id is answered, at the cost of one walk.
  auto shown = menu_description(*menu);
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), "menu shows more than 10000 items");
  EXPECT_EQ(find_menu_descendant(*menu, "absent"), nullptr);
}

TEST(PageMenus, AShownMenuHoldsAtMost10000ItemsCountingEveryPath) {
  struct Case {
    const char* what;
    std::size_t plain;     // references to one plain item in the menu
    std::size_t inner;     // references to that item in one submenu
    std::size_t submenus;  // references to that submenu in the menu
    bool ok;
  };
  const Case cases[] = {
      {"plain items at the limit", 10000, 0, 0, true},
      {"one plain item past it", 10001, 0, 0, false},
      {"a submenu counts itself and its items", 0, 9999, 1, true},
      {"and one item beside it is too many", 1, 9999, 1, false},
      {"a shared submenu counts at every place", 0, 4999, 2, true},
      {"so one item more in it counts twice", 0, 5000, 2, false},
  };
  for (const Case& c : cases) {
    ResourceTable table;
    auto menu = make_menu_node(table, Kind::Menu, Json()).value();
    auto item = make_menu_node(table, Kind::MenuItem, {{"text", "x"}}).value();
    auto sub = make_menu_node(table, Kind::Submenu, {{"text", "s"}}).value();
    ASSERT_TRUE(insert_menu_children(*sub, std::vector(c.inner, item), 0).ok()) << c.what;
    ASSERT_TRUE(insert_menu_children(*menu, std::vector(c.plain, item), 0).ok()) << c.what;
    ASSERT_TRUE(insert_menu_children(*menu, std::vector(c.submenus, sub), 0).ok()) << c.what;
    auto shown = menu_description(*menu);
    EXPECT_EQ(shown.ok(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(shown.ok() ? "" : shown.error(), "menu shows more than 10000 items") << c.what;
    }
  }
}

TEST(PageMenus, InsertRemoveAndReferences) {
  ResourceTable table;
  auto menu = make_menu_node(table, Kind::Menu, Json()).value();
  auto sub = make_menu_node(table, Kind::Submenu, {{"text", "Sub"}}).value();
  auto a = make_menu_node(table, Kind::MenuItem, {{"id", "a"}}).value();
  auto b = make_menu_node(table, Kind::Check, {{"id", "b"}}).value();

  ASSERT_TRUE(insert_menu_children(*menu, {a}, 0).ok());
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
  EXPECT_FALSE(insert_menu_children(*sub, {outer}, 0).ok());  // a cycle through a child
  EXPECT_FALSE(insert_menu_children(*a, {b}, 0).ok());        // items hold no items

  EXPECT_EQ(find_menu_node(table, Json::array({b->rid, "Check"})).value(), b);
  EXPECT_FALSE(find_menu_node(table, Json::array({b->rid, "MenuItem"})).ok());
  EXPECT_FALSE(find_menu_node(table, Json("b")).ok());

  EXPECT_EQ(remove_menu_child_at(*menu, 7).value(), nullptr);
  EXPECT_EQ(remove_menu_child_at(*menu, 0).value(), b);
  EXPECT_FALSE(remove_menu_child(*menu, *b).ok());
  EXPECT_TRUE(remove_menu_child(*menu, *a).ok());
  EXPECT_EQ(menu->children.size(), 1u);

  // An item the page closed but a menu still holds gets a fresh id.
  const auto old_rid = sub->rid;
  ASSERT_TRUE(table.close(old_rid).ok());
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
  EXPECT_FALSE(menu_description(*make_menu_node(table, Kind::MenuItem, Json()).value()).ok());
}

}  // namespace
}  // namespace orvo::platform::components::menu
