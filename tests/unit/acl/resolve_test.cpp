// The check and the resolver on small tables of their own, which need none of
// the shipped data.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/acl/acl.hpp"

namespace {

namespace acl = orvo::platform::acl;
using acl::CallSite;
using acl::OriginKind;

struct Case {
  const char* what;
  // Rows that leave out the origin count as remote, since a rule for remote calls alone admits
  // them.
  CallSite call;
  bool admitted;
};

// A small component to exercise what the shipped data does not use: deny
// entries, webview label globs, nested groups and failures.
acl::PermissionManifests test_manifests() {
  acl::PermissionManifests manifests;
  // Commands under this key get bare names in the table, such as "run_task", while those of
  // "core:box" become "plugin:box|open_lid".
  auto& shell = manifests[std::string(acl::kAppManifestKey)];
  acl::add_permission_pair(shell, "run_task", "run_task");
  auto& box = manifests["core:box"];
  acl::add_permission_pair(box, "open_lid", "open_lid");
  acl::add_permission_pair(box, "shake", "shake");
  // Members without a component prefix belong to the group's own component, here "core:box".
  box.default_group = acl::PermissionGroup{"default", "", {"allow-open-lid", "allow-shake"}};
  auto& outer = manifests["core"];
  outer.default_group = acl::PermissionGroup{"default", "", {"core:box:default"}};
  // The group names itself, so expanding it never reaches a command. The default group leaves it
  // out, so only a reference to "core:loop" meets it.
  outer.groups["loop"] = acl::PermissionGroup{"loop", "", {"core:loop"}};
  return manifests;
}

// The label arrays stand at namespace scope because the constexpr rule refers to them, which needs
// static storage.
constexpr std::string_view kAnyPanel[] = {"panel-*"};
constexpr std::string_view kMain[] = {"main"};
constexpr acl::GrantRule kPanelRule[] = {{.origin = OriginKind::Remote,
                                          .url_pattern = "http://127.0.0.1:*/*",
                                          .window_labels = kMain,
                                          .webview_labels = kAnyPanel}};

TEST(AclResolve, GroupsExpandAndLabelsMatchByGlob) {
  // "core:default" leads to "core:box:default" and from there to the two allow entries of the box.
  // The bare "allow-run-task" is looked up among the app's own commands.
  const std::string_view refs[] = {"core:default", "allow-run-task", "core:box:deny-shake"};
  auto table = acl::resolve_allowed_commands(test_manifests(), refs, kPanelRule);
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : table->allowed) keys.push_back(key);
  // The comparison depends on the order of the keys, so the table must list them sorted.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"plugin:box|open_lid", "plugin:box|shake", "run_task"}));
  // The denied command also stays among the allowed keys above. It is the check that lets the deny
  // entry win.
  ASSERT_TRUE(table->denied.contains("plugin:box|shake"));

  // One matching label is enough: window "x" passes with webview "panel-7", and window "main"
  // passes with an empty webview label. "panel" fails because the glob "panel-*" needs the hyphen.
  const Case cases[] = {
      {"webview label glob",
       {.command = "run_task",
        .window_label = "x",
        .webview_label = "panel-7",
        .url = "http://127.0.0.1:9/"},
       true},
      {"window label",
       {.command = "run_task",
        .window_label = "main",
        .webview_label = "",
        .url = "http://127.0.0.1:9/"},
       true},
      {"neither label",
       {.command = "run_task",
        .window_label = "x",
        .webview_label = "panel",
        .url = "http://127.0.0.1:9/"},
       false},
      {"local call, remote grant only",
       {.command = "run_task", .window_label = "main", .origin = OriginKind::Local},
       false},
      {"deny entry wins",
       {.command = "plugin:box|shake", .window_label = "main", .url = "http://127.0.0.1:9/"},
       false},
      {"granted through the nested group",
       {.command = "plugin:box|open_lid", .window_label = "main", .url = "http://127.0.0.1:9/"},
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(acl::check(*table, c.call), c.admitted) << c.what;
}

TEST(AclResolve, UngatedShellCommandsSkipTheCheck) {
  // Grants neither command called below, so whatever is admitted here gets through without a
  // grant.
  const std::string_view refs[] = {"core:box:allow-shake"};
  auto table = acl::resolve_allowed_commands(test_manifests(), refs, kPanelRule);
  ASSERT_TRUE(table) << table.error();
  const CallSite bare{.command = "run_task", .window_label = "x", .url = "about:blank"};
  const CallSite plugin{
      .command = "plugin:box|open_lid", .window_label = "x", .url = "about:blank"};
  EXPECT_FALSE(acl::check(*table, bare));
  // Turning the gate off frees bare names only, whatever their label and URL. Names that start
  // with "plugin:" still need a grant.
  table->app_commands_gated = false;
  EXPECT_TRUE(acl::check(*table, bare));
  EXPECT_FALSE(acl::check(*table, plugin));
}

TEST(AclResolve, Failures) {
  struct Failure {
    const char* reference;
    const char* error;
  };
  // The text tells which lookup failed. "core:box" exists but has no "allow-fly", while
  // "core:crate" is not a component at all.
  const Failure failures[] = {
      {"allow-nothing", "unknown permission allow-nothing"},
      {"core:box:allow-fly", "unknown permission core:box:allow-fly"},
      {"core:crate:default", "unknown permission component in core:crate:default"},
      {"core:loop", "permission group core:loop nests too deeply"},
  };
  for (const Failure& f : failures) {
    const std::string_view refs[] = {f.reference};
    auto table = acl::resolve_allowed_commands(test_manifests(), refs, kPanelRule);
    // Stops here on an unexpected success, since the next line reads the error, which only a
    // failed result holds.
    ASSERT_FALSE(table) << f.reference;
    EXPECT_EQ(table.error(), f.error);
  }
  // The bracket of the host is never closed. The reference used with it is valid, so only the
  // pattern can make this fail.
  const acl::GrantRule bad_pattern[] = {
      {.origin = OriginKind::Remote, .url_pattern = "http://[::"}};
  const std::string_view refs[] = {"allow-run-task"};
  auto table = acl::resolve_allowed_commands(test_manifests(), refs, bad_pattern);
  ASSERT_FALSE(table);
  // Only the start is compared, because the URL parser's own message follows it.
  EXPECT_TRUE(table.error().starts_with("URL pattern http://[:: does not parse: "))
      << table.error();
}

// Identifiers turn underscores into hyphens, but keys keep them, as in "read_text". A leading
// "core:" is dropped from the key, so "core:window" gives "plugin:window|close".
TEST(AclNames, NamingRuleAndCommandKeys) {
  EXPECT_EQ(acl::allow_identifier("set_icon_as_template"), "allow-set-icon-as-template");
  EXPECT_EQ(acl::deny_identifier("set_icon_as_template"), "deny-set-icon-as-template");
  EXPECT_EQ(acl::command_key("__app-acl__", "quit_app"), "quit_app");
  EXPECT_EQ(acl::command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(acl::command_key("core:app", "version"), "plugin:app|version");
  EXPECT_EQ(acl::command_key("dialog", "open"), "plugin:dialog|open");
  EXPECT_EQ(acl::command_key("clipboard-manager", "read_text"),
            "plugin:clipboard-manager|read_text");
}

}  // namespace
