#pragma once
// Permission data and the check that the command bridge runs before any
// handler: which command keys a calling page may use.
//
// Manifests say what each component could grant; the resolved
// `AllowedCommandTable` says what is granted. The check reads only the table.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/url/url.hpp"

namespace orvo::platform::acl {

// Key of the shell's own manifest; its commands are called by their bare names.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// Structured scope data a grant may carry to a command handler.
using ScopeValue = Json;

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::optional<std::string> description;
  std::optional<std::vector<ScopeValue>> allowed_scope;
  std::optional<std::vector<ScopeValue>> denied_scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // bare "allow-x" or qualified "core:app:default"
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, CommandPermission, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> groups;
  std::optional<Json> global_scope_schema;
};

// Ordered byte-wise by component key.
using PermissionManifests = std::map<std::string, PermissionManifest, std::less<>>;

enum class OriginKind { Local, Remote };

struct CommandGrant {
  OriginKind origin = OriginKind::Local;
  std::string url_pattern;  // only for Remote: the pattern's text
  // The parsed `url_pattern`; grants made from one rule share one parse.
  std::shared_ptr<const url::UrlPattern> url_matcher;
  std::vector<std::string> window_labels;   // globs (label_glob.hpp)
  std::vector<std::string> webview_labels;  // globs (label_glob.hpp)
  std::optional<std::uint64_t> scope;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct AllowedCommandTable {
  GrantMap allowed;
  GrantMap denied;
  std::map<std::uint64_t, std::vector<ScopeValue>> command_scopes;
  std::map<std::string, std::vector<ScopeValue>, std::less<>> global_scopes;
  // When false the shell's bare-named commands skip the check.
  bool app_commands_gated = true;
};

// What the bridge knows about one call.
struct CallSite {
  std::string_view command = {};  // key as sent: "quit_app", "plugin:window|close"
  std::string_view window_label = {};
  std::string_view webview_label = {};
  OriginKind origin = OriginKind::Remote;
  std::string_view url = {};             // the calling frame's URL
  const url::Url* parsed_url = nullptr;  // url parsed, when the caller has it
};

// True when some grant admits the call and no deny entry refuses it.
bool check(const AllowedCommandTable& table, const CallSite& call);

// The answer a refused call receives: "Command <name> not allowed by ACL".
std::string refusal_text(std::string_view command);

// "allow-<c>" / "deny-<c>" where <c> is `command` with every "_" turned into "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// Adds the allow- and deny-permission named after `name` for `command`
// (`name` and `command` differ only for aliases such as a dialog's "ask").
void add_permission_pair(PermissionManifest& manifest, std::string_view name,
                         std::string_view command);

// The key under which a page calls `command` of `component`: the bare name
// for the shell's manifest, "plugin:<part>|<command>" for "core:<part>",
// "plugin:<component>|<command>" otherwise.
std::string command_key(std::string_view component, std::string_view command);

// One grant given to every resolved command.
struct GrantRule {
  OriginKind origin = OriginKind::Local;
  std::string_view url_pattern = {};  // Remote only
  std::span<const std::string_view> window_labels = {};
  std::span<const std::string_view> webview_labels = {};
};

// Builds the table from granted permission references. A reference is
// "<component>:<permission or group>" (the component key may itself hold a
// colon, "core:window:allow-close"); one without a colon names a permission of
// the shell's own manifest. Groups expand through their members. Allow-
// permissions fill the allowed map, deny-permissions the denied map, each key
// with the grants of `rules`. Fails on an unknown reference, a group nested
// past any sensible depth, or a pattern that does not parse.
Result<AllowedCommandTable> resolve_allowed_commands(const PermissionManifests& manifests,
                                                     std::span<const std::string_view> references,
                                                     std::span<const GrantRule> rules);

}  // namespace orvo::platform::acl
