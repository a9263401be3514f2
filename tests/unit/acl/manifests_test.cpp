// The component manifests: their totals, the naming rule and the default groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/permissions.hpp"

namespace {

using orvo::config::permission_manifests;
using orvo::platform::acl::PermissionManifest;

// Copies the keys in the map's own iteration order, so comparing the result with an expected
// vector checks order as well as content. The tests use it on the manifest map and on the
// permissions of a single manifest.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Commands a manifest names, each once.
std::set<std::string> commands_of(const PermissionManifest& manifest) {
  // The set folds aliases together: the ten dialog permissions name just message, open and save,
  // so dialog yields three entries. Allowed and denied lists go into the same set, because an
  // allow and a deny of one command still count as one command.
  std::set<std::string> commands;
  for (const auto& [id, permission] : manifest.permissions) {
    commands.insert(permission.allowed.begin(), permission.allowed.end());
    commands.insert(permission.denied.begin(), permission.denied.end());
  }
  return commands;
}

// Separates the shell's own manifest from those of the components. The loops that read
// default_group use this check to pass over the shell first, since its manifest has no default
// group.
bool is_component(const std::string& key) {
  return key != "__app-acl__";
}

// The underscore is below the lowercase letters in byte order, which puts "__app-acl__" first, and
// "core" precedes "core:app" because a prefix sorts ahead of the longer string. A new component
// has to be entered here at its sorted place.
TEST(PermissionManifests, KeysInByteOrderWithTheShellFirst) {
  const std::vector<std::string> expected = {
      "__app-acl__", "autostart",    "clipboard-manager", "core",      "core:app",
      "core:event",  "core:image",   "core:menu",         "core:path", "core:resources",
      "core:tray",   "core:webview", "core:window",       "dialog",    "notification",
      "process",     "updater",      "window-state"};
  EXPECT_EQ(keys_of(permission_manifests()), expected);
}

// The totals agree with the figures in DefaultGroupCoverage, whose command counts add up to 203.
// Two permissions for each of the 200 commands outside dialog, plus ten for dialog, give 410, half
// of them allows. The 133 members are 124 from the components listed there plus nine from "core".
// Adding one command to a component therefore moves several of these numbers together.
TEST(PermissionManifests, TotalsOverTheComponents) {
  std::size_t permissions = 0, allows = 0, denies = 0, commands = 0, members = 0, qualified = 0;
  for (const auto& [key, manifest] : permission_manifests()) {
    if (!is_component(key)) continue;
    permissions += manifest.permissions.size();
    for (const auto& [id, permission] : manifest.permissions) {
      if (id.starts_with("allow-")) ++allows;
      if (id.starts_with("deny-")) ++denies;
    }
    // Counted per component, so a name that several components share, such as is_enabled, adds one
    // for each of them.
    commands += commands_of(manifest).size();
    // This has to stop the test instead of just recording a failure, because the next lines
    // dereference the group.
    ASSERT_TRUE(manifest.default_group) << key;
    members += manifest.default_group->members.size();
    // A colon marks a member that points to another component's group, such as
    // "core:path:default"; plain permission ids have none.
    qualified += std::count_if(manifest.default_group->members.begin(),
                               manifest.default_group->members.end(),
                               [](const std::string& m) { return m.find(':') != m.npos; });
  }
  EXPECT_EQ(permissions, 410u);
  EXPECT_EQ(allows, 205u);
  EXPECT_EQ(denies, 205u);
  EXPECT_EQ(commands, 203u);
  EXPECT_EQ(members, 133u);
  EXPECT_EQ(qualified, 9u);
}

// The shell's manifest is held to the same rule here, as this loop does not skip it. A permission
// is either an allow or a deny, fills just the matching list, and has an id that can be computed
// from its command.
TEST(PermissionManifests, EveryPermissionNamesOneCommandByTheNamingRule) {
  for (const auto& [key, manifest] : permission_manifests()) {
    for (const auto& [id, permission] : manifest.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(permission.identifier, id);
      // The optional parts are joined into one condition, so a single one being set is enough to
      // fail.
      EXPECT_FALSE(permission.description || permission.allowed_scope || permission.denied_scope ||
                   permission.platforms || permission.version);
      const bool allow = id.starts_with("allow-");
      // Once this holds, an id that is not an allow must be a deny, and the choices below depend
      // on that.
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      const auto& named = allow ? permission.allowed : permission.denied;
      // Guards the reads of named[0] further down.
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE((allow ? permission.denied : permission.allowed).empty());
      // The ask and confirm ids are aliases of message, so their ids cannot be derived from the
      // command. They are checked against "message" and then leave the loop step before the naming
      // rule is applied.
      if (key == "dialog" && (id.ends_with("-ask") || id.ends_with("-confirm"))) {
        EXPECT_EQ(named[0], "message");
        continue;
      }
      // Works on a copy because the replacement changes the string. For example, "is_enabled"
      // becomes "is-enabled", and the allow id must then be "allow-is-enabled".
      std::string rule = named[0];
      std::replace(rule.begin(), rule.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + rule);
    }
  }
}

// Dialog breaks the two-to-one ratio because five names (ask, confirm, message, open, save) in
// allow and deny form make ten permissions over three commands. "core" passes with zero
// permissions for zero commands.
TEST(PermissionManifests, TwoPermissionsPerCommandExceptDialog) {
  for (const auto& [key, manifest] : permission_manifests()) {
    if (!is_component(key)) continue;
    const std::size_t commands = commands_of(manifest).size();
    if (key == "dialog") {
      EXPECT_EQ(commands, 3u);
      EXPECT_EQ(manifest.permissions.size(), 10u);
    } else {
      EXPECT_EQ(manifest.permissions.size(), 2 * commands) << key;
    }
  }
  // Twice the 79 window commands.
  EXPECT_EQ(permission_manifests().at("core:window").permissions.size(), 158u);
}

TEST(PermissionManifests, NamesUseTheirAlphabetAndTheLongestIsKnown) {
  std::string longest;
  // Checks one name and remembers it if it is strictly longer than the best so far, so the first
  // of several equally long names wins. Digits and capitals fail the alphabet.
  auto visit = [&](const std::string& name) {
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || c == '_' || c == '-' || c == ':';
    })) << name;
    if (name.size() > longest.size()) longest = name;
  };
  for (const auto& [key, manifest] : permission_manifests()) {
    if (!is_component(key)) continue;
    visit(key);
    for (const auto& [id, permission] : manifest.permissions) {
      visit(id);
      for (const auto& c : permission.allowed) visit(c);
      for (const auto& c : permission.denied) visit(c);
      // Underscores belong to command names; ids write hyphens in their place.
      EXPECT_EQ(id.find('_'), std::string::npos) << id;
    }
    for (const auto& member : manifest.default_group->members) visit(member);
  }
  EXPECT_EQ(longest, "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(longest.size(), 35u);
  // Looking up the longest name in core:menu ties it to its component and shows the hyphen form
  // next to the underscore form of the same command.
  EXPECT_EQ(permission_manifests().at("core:menu").permissions.at(longest).allowed,
            std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
}

TEST(PermissionManifests, DefaultGroupsHoldOnlyAllowPermissionsOrCoreGroups) {
  for (const auto& [key, manifest] : permission_manifests()) {
    if (!is_component(key)) {
      // The shell must leave the loop here, before the lines below dereference a default group.
      EXPECT_FALSE(manifest.default_group);
      continue;
    }
    EXPECT_TRUE(manifest.groups.empty()) << key;
    EXPECT_FALSE(manifest.global_scope_schema) << key;
    EXPECT_EQ(manifest.default_group->identifier, "default");
    EXPECT_EQ(manifest.default_group->description, "");
    for (const auto& member : manifest.default_group->members) {
      // A qualified member is accepted in "core" alone. The key is cut at the last colon, since
      // the component name has one of its own: "core:path:default" gives "core:path", where
      // cutting at the first would give "core".
      if (member.find(':') != std::string::npos) {
        EXPECT_EQ(key, "core");
        EXPECT_TRUE(member.starts_with("core:") && member.ends_with(":default")) << member;
        EXPECT_TRUE(permission_manifests().contains(member.substr(0, member.rfind(':'))));
      } else {
        // A default group may grant but not deny, and it may name just permissions that its own
        // manifest defines.
        EXPECT_TRUE(member.starts_with("allow-")) << member;
        EXPECT_TRUE(manifest.permissions.contains(member)) << key << " " << member;
      }
    }
  }
}

TEST(PermissionManifests, DefaultGroupsKeepTheirOwnOrder) {
  const auto& m = permission_manifests();
  // Shows the two orders side by side: the permissions are sorted, so allow-disable comes first,
  // while the group's list starts with allow-enable. Sorting the members would break this test.
  EXPECT_EQ(keys_of(m.at("autostart").permissions),
            (std::vector<std::string>{"allow-disable", "allow-enable", "allow-is-enabled",
                                      "deny-disable", "deny-enable", "deny-is-enabled"}));
  EXPECT_EQ(m.at("autostart").default_group->members,
            (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
  EXPECT_EQ(m.at("core").default_group->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_TRUE(m.at("core").permissions.empty());
  // An empty default group differs from a missing one: the group is present but grants nothing.
  EXPECT_TRUE(m.at("clipboard-manager").default_group->members.empty());
  EXPECT_EQ(m.at("dialog").default_group->members,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(
      m.at("core:app").default_group->members,
      (std::vector<std::string>{"allow-version", "allow-name", "allow-platform-version",
                                "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                "allow-remove-listener", "allow-supports-multiple-windows"}));
  EXPECT_EQ(m.at("core:path").default_group->members,
            (std::vector<std::string>{"allow-resolve-directory", "allow-resolve", "allow-normalize",
                                      "allow-join", "allow-dirname", "allow-extname",
                                      "allow-basename", "allow-is-absolute"}));
  EXPECT_EQ(m.at("updater").default_group->members,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
  const auto& window = m.at("core:window").default_group->members;
  // Stops the test on a wrong size, so front() and back() are not called on an empty list.
  ASSERT_EQ(window.size(), 28u);
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

// How much of its component each default group covers.
TEST(PermissionManifests, DefaultGroupCoverage) {
  struct Case {
    const char* key;
    std::size_t covered;
    std::size_t commands;
  };
  // "core" is left out on purpose of the lookup below: its members name groups of other components
  // and are not found among its own permissions.
  const Case cases[] = {
      {"autostart", 3, 3},      {"clipboard-manager", 0, 6}, {"core:app", 8, 16},
      {"core:event", 4, 4},     {"core:image", 5, 5},        {"core:menu", 22, 22},
      {"core:path", 8, 8},      {"core:resources", 1, 1},    {"core:tray", 12, 12},
      {"core:webview", 4, 18},  {"core:window", 28, 79},     {"dialog", 3, 3},
      {"notification", 17, 17}, {"process", 2, 2},           {"updater", 4, 4},
      {"window-state", 3, 3}};
  for (const Case& c : cases) {
    const auto& manifest = permission_manifests().at(c.key);
    // Collects distinct commands, not members. For core:window, 28 of 79 commands are covered, so
    // 51 need a permission named outside the default group.
    std::set<std::string> covered;
    for (const auto& member : manifest.default_group->members) {
      const auto& allowed = manifest.permissions.at(member).allowed;
      covered.insert(allowed.begin(), allowed.end());
    }
    EXPECT_EQ(covered.size(), c.covered) << c.key;
    EXPECT_EQ(commands_of(manifest).size(), c.commands) << c.key;
  }
}

TEST(PermissionManifests, DialogAliasesNameMessage) {
  const auto& dialog = permission_manifests().at("dialog").permissions;
  EXPECT_EQ(keys_of(dialog),
            (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-open",
                                      "allow-save", "deny-ask", "deny-confirm", "deny-message",
                                      "deny-open", "deny-save"}));
  // Allowing or denying any of the three names acts on the same command, so ask and confirm cannot
  // be told apart from message at command level.
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    EXPECT_EQ(dialog.at(id).allowed, std::vector<std::string>{"message"}) << id;
    EXPECT_TRUE(dialog.at(id).denied.empty()) << id;
  }
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"}) {
    EXPECT_EQ(dialog.at(id).denied, std::vector<std::string>{"message"}) << id;
    EXPECT_TRUE(dialog.at(id).allowed.empty()) << id;
  }
}

// The same id occurs in several manifests, so an id identifies a permission only together with its
// component key.
TEST(PermissionManifests, CommandNamesAreLocalToTheirComponent) {
  for (const char* key : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_TRUE(permission_manifests().at(key).permissions.contains("allow-new")) << key;
  }
  for (const char* key : {"autostart", "core:menu", "core:window"}) {
    EXPECT_TRUE(permission_manifests().at(key).permissions.contains("allow-is-enabled")) << key;
  }
  const auto& app = permission_manifests().at("core:app").permissions;
  EXPECT_EQ(app.at("allow-platform-version").allowed, std::vector<std::string>{"platform_version"});
  EXPECT_EQ(app.at("deny-platform-version").denied, std::vector<std::string>{"platform_version"});
}

TEST(PermissionManifests, ShellManifestAllowsEachOfItsFifteenCommands) {
  const auto& app = permission_manifests().at("__app-acl__");
  // Listed in byte order of the ids, since the loop below gathers the pairs in map order and the
  // vectors are compared element by element. The shell has no deny entries, unlike the components,
  // so fifteen commands make fifteen permissions.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"allow-app-ready", "app_ready"},
      {"allow-clear-app-cache", "clear_app_cache"},
      {"allow-get-desktop-api-token", "get_desktop_api_token"},
      {"allow-list-apps-for-file", "list_apps_for_file"},
      {"allow-open-external-url", "open_external_url"},
      {"allow-open-log-dir", "open_log_dir"},
      {"allow-open-path", "open_path"},
      {"allow-open-path-with", "open_path_with"},
      {"allow-quit-app", "quit_app"},
      {"allow-reveal-item-in-dir", "reveal_item_in_dir"},
      {"allow-set-close-quits", "set_close_quits"},
      {"allow-set-ui-theme", "set_ui_theme"},
      {"allow-show-main-window-cmd", "show_main_window_cmd"},
      {"allow-show-popup-menu", "show_popup_menu"},
      {"allow-window-painted", "window_painted"}};
  std::vector<std::pair<std::string, std::string>> actual;
  for (const auto& [id, permission] : app.permissions) {
    ASSERT_EQ(permission.allowed.size(), 1u);
    EXPECT_TRUE(permission.denied.empty());
    actual.emplace_back(id, permission.allowed[0]);
  }
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(app.groups.empty());
}

}  // namespace
