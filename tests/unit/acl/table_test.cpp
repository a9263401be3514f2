// The resolved table of granted commands: its keys, its grants, and what it leaves out.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"

namespace {

using orvo::config::allowed_command_table;
using orvo::config::permission_manifests;
using orvo::platform::acl::OriginKind;

// One component's share of the expected table. The prefix is put in front of each command to form
// the table key; an empty prefix marks the shell's commands, which are called by their bare name.
struct Group {
  std::string prefix;
  std::vector<std::string> commands;
};

// The granted commands by component, as the page calls them.
const std::vector<Group>& granted() {
  // Written out by hand instead of being computed from the manifests, so that a change of the
  // grants has to be repeated here. The default groups alone do not explain the lists: window has
  // 32 entries against 28 default members, clipboard-manager has three although its default group
  // is empty, and dialog lacks message although its default group allows it.
  static const std::vector<Group> groups = {
      {"",
       {"app_ready", "clear_app_cache", "get_desktop_api_token", "list_apps_for_file",
        "open_external_url", "open_log_dir", "open_path", "open_path_with", "quit_app",
        "reveal_item_in_dir", "set_close_quits", "set_ui_theme", "show_main_window_cmd",
        "show_popup_menu", "window_painted"}},
      {"plugin:app|",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "platform_version", "version"}},
      {"plugin:autostart|", {"disable", "enable", "is_enabled"}},
      {"plugin:clipboard-manager|", {"read_image", "read_text", "write_text"}},
      {"plugin:dialog|", {"open", "save"}},
      {"plugin:event|", {"emit", "emit_to", "listen", "unlisten"}},
      {"plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"plugin:menu|",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"plugin:notification|",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "remove_listener",
        "request_permission", "show"}},
      {"plugin:path|",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"plugin:process|", {"restart"}},
      {"plugin:resources|", {"close"}},
      {"plugin:tray|",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"plugin:updater|", {"check", "download", "download_and_install", "install"}},
      {"plugin:webview|",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"plugin:window|",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize"}},
  };
  return groups;
}

// Commands the components offer that no page may call.
const std::vector<std::pair<std::string, std::vector<std::string>>>& withheld() {
  // Keyed by manifest name ("core:window"), not by the page's prefix, because the tests look these
  // up in the manifests and build the table key with key_of. The lists hold 77 commands; with the
  // 126 granted component commands they make the 203 that the manifests offer.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
      {"core:window",
       {"center",
        "create",
        "destroy",
        "hide",
        "maximize",
        "request_user_attention",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_fullscreen_on_monitor",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_resize_dragging",
        "unmaximize",
        "unminimize"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
        "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_show"}},
      {"core:app",
       {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
        "remove_data_store", "set_app_theme", "set_dock_visibility"}},
      {"clipboard-manager", {"clear", "write_html", "write_image"}},
      {"dialog", {"message"}},
      {"process", {"exit"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
  };
  return lists;
}

// Turns a manifest name and a command into the key used by the table. The five characters of
// "core:" are dropped, so "core:window" and "close" give "plugin:window|close", while "dialog" and
// "save" give "plugin:dialog|save".
std::string key_of(const std::string& component, const std::string& command) {
  const std::string part = component.starts_with("core:") ? component.substr(5) : component;
  return "plugin:" + part + "|" + command;
}

// Compares the full key list, so both an extra grant and a lost one fail.
TEST(AllowedCommandTable, HoldsExactlyTheGrantedKeysInByteOrder) {
  std::vector<std::string> expected;
  std::size_t shell = 0;
  for (const Group& group : granted()) {
    for (const auto& command : group.commands) expected.push_back(group.prefix + command);
    if (group.prefix.empty()) shell = group.commands.size();
  }
  // Checks the hand-written lists themselves before they are used: 15 shell commands and 126
  // component commands make 141. A slip in the lists is then reported here and not as a difference
  // in the table.
  ASSERT_EQ(shell, 15u);
  ASSERT_EQ(expected.size(), 141u);
  // The groups are listed by component with the shell first, which is not the table's order, so
  // the keys are sorted as whole strings.
  std::sort(expected.begin(), expected.end());

  std::vector<std::string> actual;
  for (const auto& [key, grants] : allowed_command_table().allowed) actual.push_back(key);
  EXPECT_EQ(actual, expected);
  // Byte order puts eight shell commands before the "plugin:" keys and seven after.
  EXPECT_EQ(actual[7], "open_path_with");
  // The 126 component keys fill positions 8 to 133, which puts the first shell command after them
  // at 134.
  EXPECT_EQ(actual[8], "plugin:app|bundle_type");
  EXPECT_EQ(actual[134], "quit_app");
}

// Each command is granted twice, once for local pages and once for the loopback address, and both
// grants are limited to the window labelled "main".
TEST(AllowedCommandTable, EveryKeyHasTheLocalAndTheLoopbackGrantForMain) {
  const auto& table = allowed_command_table();
  // With no denials and no scopes in the table, the grants checked below are the whole of what it
  // says about a command.
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_TRUE(table.app_commands_gated);
  for (const auto& [key, grants] : table.allowed) {
    SCOPED_TRACE(key);
    // The order is part of the check: local first, remote second. A wrong count ends the test
    // before either is read by position.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].origin, OriginKind::Local);
    EXPECT_EQ(grants[0].url_pattern, "");
    EXPECT_EQ(grants[1].origin, OriginKind::Remote);
    // The wildcards stand in the places of the port and the path, while the host is fixed.
    EXPECT_EQ(grants[1].url_pattern, "http://127.0.0.1:*/*");
    // Must come before the comparison below, since two null matchers would also compare equal.
    ASSERT_NE(grants[1].url_matcher, nullptr);
    // One parse serves every key.
    EXPECT_EQ(grants[1].url_matcher, table.allowed.begin()->second[1].url_matcher);
    // An empty webview list and no scope apply to both grants, so they differ just in origin,
    // pattern and matcher.
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.window_labels, std::vector<std::string>{"main"});
      EXPECT_TRUE(grant.webview_labels.empty());
      EXPECT_FALSE(grant.scope);
    }
  }
}

TEST(AllowedCommandTable, WithheldCommandsExistButAreNotGranted) {
  const auto& allowed = allowed_command_table().allowed;
  for (const auto& [component, commands] : withheld()) {
    const auto& permissions = permission_manifests().at(component).permissions;
    for (const auto& command : commands) {
      std::string id = command;
      std::replace(id.begin(), id.end(), '_', '-');
      // Proves that the command exists under this name. Without it, a misspelt or renamed command
      // would pass the next check merely by being absent from the table.
      EXPECT_TRUE(permissions.contains("allow-" + id)) << component << " " << command;
      EXPECT_FALSE(allowed.contains(key_of(component, command))) << component << " " << command;
    }
  }
}

// Granted plus withheld is every command of each component: nothing slipped
// through unlisted.
TEST(AllowedCommandTable, GrantedAndWithheldCoverEveryComponentCommand) {
  const auto& allowed = allowed_command_table().allowed;
  std::size_t component_keys = 0;
  for (const auto& [component, manifest] : permission_manifests()) {
    // The shell is skipped because its keys have no "plugin:" prefix, so key_of would build keys
    // that do not exist.
    if (component == "__app-acl__") continue;
    for (const auto& [id, permission] : manifest.permissions) {
      // Reading the allow lists is enough, since each component command has an allow permission.
      // The dialog aliases lead to message three times, and the answer is the same each time.
      for (const auto& command : permission.allowed) {
        const bool is_granted = allowed.contains(key_of(component, command));
        bool is_withheld = false;
        for (const auto& [c, commands] : withheld()) {
          // The component has to match as well as the command: set_icon is withheld for
          // core:window but granted for the menu and the tray.
          is_withheld |= c == component &&
                         std::find(commands.begin(), commands.end(), command) != commands.end();
        }
        // On two booleans, "not equal" means exactly one is true. A command in neither list fails,
        // and so does one that is both granted and withheld.
        EXPECT_NE(is_granted, is_withheld) << component << " " << command;
      }
    }
  }
  // Adds one for each key with the prefix; these are the 141 keys without the 15 of the shell.
  for (const auto& [key, grants] : allowed) component_keys += key.starts_with("plugin:");
  EXPECT_EQ(component_keys, 126u);
}

TEST(AllowedCommandTable, CoreDefaultStandsForTheNineCoreDefaults) {
  const std::string_view core[] = {"core:default"};
  // Resolves a single permission name with an empty last argument. The keys still appear, but with
  // empty grant lists, as the loop below checks.
  auto table = orvo::platform::acl::resolve_allowed_commands(permission_manifests(), core, {});
  // The result may hold an error instead of a table, so it is tested before being dereferenced.
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->allowed.size(), 92u);
  std::map<std::string, std::size_t> per_part;
  for (const auto& [key, grants] : table->allowed) {
    EXPECT_TRUE(grants.empty());
    // Cuts the key at the bar, so "plugin:menu|append" is counted under "plugin:menu". The nine
    // counts add up to the 92 keys above.
    ++per_part[key.substr(0, key.find('|'))];
  }
  const std::map<std::string, std::size_t> expected = {
      {"plugin:app", 8},   {"plugin:event", 4},   {"plugin:image", 5},
      {"plugin:menu", 22}, {"plugin:path", 8},    {"plugin:resources", 1},
      {"plugin:tray", 12}, {"plugin:webview", 4}, {"plugin:window", 28}};
  EXPECT_EQ(per_part, expected);

  // A default group without members resolves successfully to an empty table; it is not treated as
  // an unknown name.
  const std::string_view clipboard[] = {"clipboard-manager:default"};
  auto empty = orvo::platform::acl::resolve_allowed_commands(permission_manifests(), clipboard, {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->allowed.empty());
}

}  // namespace
