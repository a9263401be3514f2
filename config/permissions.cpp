/*
 * Turns constant lists of command names into the two tables that decide what a page may call. The
 * lists feed component_manifest, which writes allow- and deny-permissions and a default group for
 * each component; build_manifests adds the shell's own commands under the application key.
 * build_table then resolves the granted references against those manifests and the origin rules.
 * Listing a command therefore only makes it known: a page can use it once a grant reaches it. Both
 * results are built on first request and then shared.
 */
#include "config/permissions.hpp"

#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/panic.hpp"

namespace orvo::config {
namespace {

namespace acl = platform::acl;
using Names = std::span<const std::string_view>;

// A permission pair named after something other than its command.
struct Alias {
  // Takes the command's place in the names of the permission pair, so "ask" gets its own allow and
  // deny entries.
  std::string_view name;
  // The command which the pair really governs; it should be one of the same component's commands.
  std::string_view command;
};

// One component's manifest in source form. Every command gets its allow- and
// deny-permission; the default group holds the allow-permissions of
// `default_commands` followed by `default_groups`, in the order given.
struct ComponentSource {
  // Key of the component in the manifest table, and the part of a reference before its last colon:
  // "core:window:allow-close" belongs to "core:window".
  std::string_view key;
  // The source of the permissions: a name missing here gets no pair, even if a default list
  // mentions it.
  Names commands;
  // Should be a subset of `commands`. The default group stores only identifiers made from these
  // names, and nothing in this source compares the two lists.
  Names default_commands;
  // Full references to groups of other components, such as "core:path:default". They go into the
  // group unchanged.
  Names default_groups = {};
  std::span<const Alias> aliases = {};
};

// The shell's own commands (the dispatcher's fifteen).
constexpr std::string_view kShellCommands[] = {"app_ready",
                                               "clear_app_cache",
                                               "get_desktop_api_token",
                                               "list_apps_for_file",
                                               "open_external_url",
                                               "open_log_dir",
                                               "open_path",
                                               "open_path_with",
                                               "quit_app",
                                               "reveal_item_in_dir",
                                               "set_close_quits",
                                               "set_ui_theme",
                                               "show_main_window_cmd",
                                               "show_popup_menu",
                                               "window_painted"};

// The first list of a component says which permissions exist, the second which of them its default
// group holds and in what order. A new command usually needs a decision about both: added to the
// first alone, it can still be granted by a single reference.
constexpr std::string_view kAutostart[] = {"disable", "enable", "is_enabled"};
constexpr std::string_view kAutostartDefault[] = {"enable", "disable", "is_enabled"};

// There is no default list beside it, so the component's default group is empty. The main window
// gets three of these commands through single grants; clearing, writing HTML and writing images
// are not among them.
constexpr std::string_view kClipboard[] = {"clear",      "read_image",  "read_text",
                                           "write_html", "write_image", "write_text"};

// The one reference "core:default" in the grants leads through this list to nine further default
// groups. Each name needs a component row with the key before ":default". A command added to one
// of those nine default lists is thereby granted to the main window as well.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

constexpr std::string_view kApp[] = {"app_hide",
                                     "app_show",
                                     "bundle_type",
                                     "default_window_icon",
                                     "exit",
                                     "fetch_data_store_identifiers",
                                     "identifier",
                                     "name",
                                     "register_listener",
                                     "remove_data_store",
                                     "remove_listener",
                                     "set_app_theme",
                                     "set_dock_visibility",
                                     "supports_multiple_windows",
                                     "platform_version",
                                     "version"};
// Half of the sixteen commands. exit, app_hide, app_show, the theme and dock setters, the window
// icon and the two data store commands stay out, so "core:default" does not hand them to the page.
constexpr std::string_view kAppDefault[] = {"version",          "name",
                                            "platform_version", "identifier",
                                            "bundle_type",      "register_listener",
                                            "remove_listener",  "supports_multiple_windows"};

constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
// Names all four commands; since the group is part of "core:default", a page may both listen and
// emit.
constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenu[] = {"append",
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
                                      "text"};
// Holds all 22 menu commands, only in another order. A command added to the list above has to be
// added here too if the default is to stay complete.
constexpr std::string_view kMenuDefault[] = {"new",
                                             "append",
                                             "prepend",
                                             "insert",
                                             "remove",
                                             "remove_at",
                                             "items",
                                             "get",
                                             "popup",
                                             "create_default",
                                             "set_as_app_menu",
                                             "set_as_window_menu",
                                             "text",
                                             "set_text",
                                             "is_enabled",
                                             "set_enabled",
                                             "set_accelerator",
                                             "set_as_windows_menu_for_nsapp",
                                             "set_as_help_menu_for_nsapp",
                                             "is_checked",
                                             "set_checked",
                                             "set_icon"};

constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
// Also complete: the same eight commands as above.
constexpr std::string_view kPathDefault[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute"};

// Serves as both the command list and the default list of its component, so a command added here
// is part of the default at once.
constexpr std::string_view kResources[] = {"close"};

constexpr std::string_view kTray[] = {"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_icon_with_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_temp_dir_path",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible"};
// All twelve tray commands, reordered.
constexpr std::string_view kTrayDefault[] = {"new",
                                             "get_by_id",
                                             "remove_by_id",
                                             "set_icon",
                                             "set_menu",
                                             "set_tooltip",
                                             "set_title",
                                             "set_visible",
                                             "set_temp_dir_path",
                                             "set_icon_as_template",
                                             "set_icon_with_as_template",
                                             "set_show_menu_on_left_click"};

constexpr std::string_view kWebview[] = {"clear_all_browsing_data",
                                         "create_webview",
                                         "create_webview_window",
                                         "get_all_webviews",
                                         "internal_toggle_devtools",
                                         "print",
                                         "reparent",
                                         "set_webview_auto_resize",
                                         "set_webview_background_color",
                                         "set_webview_focus",
                                         "set_webview_position",
                                         "set_webview_size",
                                         "set_webview_zoom",
                                         "webview_close",
                                         "webview_hide",
                                         "webview_position",
                                         "webview_show",
                                         "webview_size"};
// Four of eighteen: three queries and the developer tools toggle. Creating, closing, moving,
// resizing or zooming a webview and clearing browsing data need a grant of their own, and the main
// window has none.
constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "webview_position",
                                                "webview_size", "internal_toggle_devtools"};

constexpr std::string_view kWindow[] = {"activity_name",
                                        "available_monitors",
                                        "center",
                                        "close",
                                        "create",
                                        "current_monitor",
                                        "cursor_position",
                                        "destroy",
                                        "get_all_windows",
                                        "hide",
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
                                        "maximize",
                                        "minimize",
                                        "monitor_from_point",
                                        "outer_position",
                                        "outer_size",
                                        "primary_monitor",
                                        "request_user_attention",
                                        "scale_factor",
                                        "scene_identifier",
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
                                        "start_dragging",
                                        "start_resize_dragging",
                                        "theme",
                                        "title",
                                        "toggle_maximize",
                                        "unmaximize",
                                        "unminimize"};
// Queries about windows and monitors, with internal_toggle_maximize as the single command that
// changes something. This is why close, minimize, start-dragging and toggle-maximize appear one by
// one in the grants: "core:default" does not bring them. A new command that changes a window
// belongs in the list above and, if wanted, in the grants, because an entry here reaches the main
// window without any further step.
constexpr std::string_view kWindowDefault[] = {"get_all_windows",    "scale_factor",
                                               "inner_position",     "outer_position",
                                               "inner_size",         "outer_size",
                                               "is_fullscreen",      "is_minimized",
                                               "is_maximized",       "is_focused",
                                               "is_decorated",       "is_resizable",
                                               "is_maximizable",     "is_minimizable",
                                               "is_closable",        "is_visible",
                                               "is_enabled",         "title",
                                               "current_monitor",    "primary_monitor",
                                               "monitor_from_point", "available_monitors",
                                               "cursor_position",    "theme",
                                               "is_always_on_top",   "activity_name",
                                               "scene_identifier",   "internal_toggle_maximize"};

constexpr std::string_view kDialog[] = {"message", "open", "save"};
// Includes message, which is why the grants name allow-open and allow-save and not
// "dialog:default".
constexpr std::string_view kDialogDefault[] = {"message", "save", "open"};
// "ask" and "confirm" dialogs are message dialogs with other buttons.
constexpr Alias kDialogAliases[] = {{"ask", "message"}, {"confirm", "message"}};

constexpr std::string_view kNotification[] = {"batch",
                                              "cancel",
                                              "check_permissions",
                                              "create_channel",
                                              "delete_channel",
                                              "get_active",
                                              "get_pending",
                                              "is_permission_granted",
                                              "list_channels",
                                              "notify",
                                              "permission_state",
                                              "register_action_types",
                                              "register_listener",
                                              "remove_active",
                                              "remove_listener",
                                              "request_permission",
                                              "show"};
// All seventeen commands, and "notification:default" is granted, so each of them is open to the
// main window.
constexpr std::string_view kNotificationDefault[] = {"is_permission_granted",
                                                     "request_permission",
                                                     "notify",
                                                     "register_action_types",
                                                     "register_listener",
                                                     "remove_listener",
                                                     "cancel",
                                                     "get_pending",
                                                     "remove_active",
                                                     "get_active",
                                                     "check_permissions",
                                                     "show",
                                                     "batch",
                                                     "list_channels",
                                                     "delete_channel",
                                                     "create_channel",
                                                     "permission_state"};

// Used for commands and default alike. The default thus includes exit, so the grants ask for
// allow-restart alone.
constexpr std::string_view kProcess[] = {"exit", "restart"};

constexpr std::string_view kUpdater[] = {"check", "download", "download_and_install", "install"};
// The whole component, granted as "updater:default": a page may check, download and install in
// separate steps or use the combined command.
constexpr std::string_view kUpdaterDefault[] = {"check", "download", "install",
                                                "download_and_install"};

// Known to the manifests, but no grant refers to this component, so the main window's pages cannot
// call these commands.
constexpr std::string_view kWindowState[] = {"filename", "restore_state", "save_window_state"};

// One row for each component, read by build_manifests. The rows hold views of the arrays above,
// which have static storage, so nothing is copied until the manifests are built. A field left out
// is an empty list. Keys must be unique. The "core" row has no commands at all and exists for its
// default group, which bundles the other core groups under one name.
constexpr ComponentSource kComponents[] = {
    {.key = "autostart", .commands = kAutostart, .default_commands = kAutostartDefault},
    {.key = "clipboard-manager", .commands = kClipboard, .default_commands = {}},
    {.key = "core", .commands = {}, .default_commands = {}, .default_groups = kCoreDefault},
    {.key = "core:app", .commands = kApp, .default_commands = kAppDefault},
    {.key = "core:event", .commands = kEvent, .default_commands = kEventDefault},
    {.key = "core:image", .commands = kImage, .default_commands = kImageDefault},
    {.key = "core:menu", .commands = kMenu, .default_commands = kMenuDefault},
    {.key = "core:path", .commands = kPath, .default_commands = kPathDefault},
    {.key = "core:resources", .commands = kResources, .default_commands = kResources},
    {.key = "core:tray", .commands = kTray, .default_commands = kTrayDefault},
    {.key = "core:webview", .commands = kWebview, .default_commands = kWebviewDefault},
    {.key = "core:window", .commands = kWindow, .default_commands = kWindowDefault},
    {.key = "dialog",
     .commands = kDialog,
     .default_commands = kDialogDefault,
     .aliases = kDialogAliases},
    {.key = "notification", .commands = kNotification, .default_commands = kNotificationDefault},
    {.key = "process", .commands = kProcess, .default_commands = kProcess},
    {.key = "updater", .commands = kUpdater, .default_commands = kUpdaterDefault},
    {.key = "window-state", .commands = kWindowState, .default_commands = kWindowState},
};

// What the main window's pages are granted beyond the shell's own commands:
// the framework core's defaults, a few plugins' defaults, and single commands
// where a plugin's default would give too much (no window placement, no
// message dialogs, no ending the process behind the shell's back).
constexpr std::string_view kGrantedComponents[] = {
    "core:default",
    "autostart:default",
    "notification:default",
    "updater:default",
    "clipboard-manager:allow-read-image",
    "clipboard-manager:allow-read-text",
    "clipboard-manager:allow-write-text",
    "core:window:allow-close",
    "core:window:allow-minimize",
    "core:window:allow-start-dragging",
    "core:window:allow-toggle-maximize",
    "dialog:allow-open",
    "dialog:allow-save",
    "process:allow-restart",
};

// Only the main window may call, from the framework's own origin or from the
// local server on any port.
constexpr std::string_view kMainWindow[] = {"main"};
// The same references are resolved under two origins: the framework's own, which needs no URL
// pattern, and pages served from the loopback address. The port is a wildcard because the server's
// port is not fixed. Both rules carry the same window label, so another window gets nothing from
// this table even if it shows the same page.
constexpr acl::GrantRule kGrantRules[] = {
    {.origin = acl::OriginKind::Local, .url_pattern = {}, .window_labels = kMainWindow},
    {.origin = acl::OriginKind::Remote,
     .url_pattern = "http://127.0.0.1:*/*",
     .window_labels = kMainWindow},
};

// Builds one manifest in three steps: a permission pair for each command, a pair for each alias,
// then the default group. For "dialog" that makes pairs for message, open and save, two more for
// ask and confirm that govern message, and a group with the allow identifiers of message, save and
// open. Aliases do not enter the default group by themselves.
acl::PermissionManifest component_manifest(const ComponentSource& source) {
  acl::PermissionManifest manifest;
  for (const std::string_view command : source.commands) {
    // The command is passed twice because here the permission's name and the command it governs
    // are the same.
    acl::add_permission_pair(manifest, command, command);
  }
  for (const Alias& alias : source.aliases) {
    acl::add_permission_pair(manifest, alias.name, alias.command);
  }
  acl::PermissionGroup group;
  group.identifier = "default";
  for (const std::string_view command : source.default_commands) {
    // Members are identifiers, not permissions. The pair itself was made from `commands`, which is
    // why a default command has to be listed there too.
    group.members.push_back(acl::allow_identifier(command));
  }
  // These are complete group references already, so they must not pass through allow_identifier.
  // They follow the commands, which keeps the promised order.
  group.members.insert(group.members.end(), source.default_groups.begin(),
                       source.default_groups.end());
  manifest.default_group = std::move(group);
  return manifest;
}

// Builds the shell's manifest first and the component manifests after it. The shell's commands get
// an allow-permission but neither a deny-permission nor a default group, so there is no single
// name for all of them and build_table has to refer to each one.
acl::PermissionManifests build_manifests() {
  acl::PermissionManifests manifests;
  // Creates the entry and keeps a reference to it. Everything written through that reference
  // happens before the component manifests go in, so it does not matter whether inserting more
  // entries would move this one.
  acl::PermissionManifest& app = manifests[std::string(acl::kAppManifestKey)];
  for (const std::string_view command : kShellCommands) {
    acl::CommandPermission allow;
    allow.identifier = acl::allow_identifier(command);
    allow.allowed.emplace_back(command);
    // The identifier is needed twice, as the map key and inside the permission. It is copied first
    // because the next statement gives the permission away by move.
    auto identifier = allow.identifier;
    app.permissions.emplace(std::move(identifier), std::move(allow));
  }
  for (const ComponentSource& source : kComponents) {
    // emplace keeps an existing entry, so a second row with the same key would be dropped without
    // notice.
    manifests.emplace(std::string(source.key), component_manifest(source));
  }
  return manifests;
}

// Combines two sets of references: one for each shell command, made from the same list as its
// manifest, and the fixed component grants. A command added to kShellCommands is therefore both
// known and granted to the main window, while a component command also needs a path through
// kGrantedComponents.
acl::AllowedCommandTable build_table() {
  std::vector<std::string> shell_references;
  for (const std::string_view command : kShellCommands) {
    shell_references.push_back(acl::allow_identifier(command));
  }
  // Views of the strings above, so they are taken only once that vector is complete: a later
  // push_back could move the strings and leave the views dangling. The vector must also outlive
  // the resolve call below. The component grants are literals and need no such care.
  std::vector<std::string_view> references(shell_references.begin(), shell_references.end());
  references.insert(references.end(), std::begin(kGrantedComponents), std::end(kGrantedComponents));
  // Asks for the manifests through the accessor, so they exist before anything is resolved,
  // whichever of the two tables is requested first. build_manifests never asks for the command
  // table, so the two initialisations cannot wait for each other.
  auto table = acl::resolve_allowed_commands(permission_manifests(), references, kGrantRules);
  // Fixed data that does not resolve is a defect of this file: stop the
  // configuration build.
  if (!table) platform::panic("permission table: " + table.error());
  return std::move(table).value();
}

}  // namespace

// Built on the first call and shared afterwards. The language makes the initialisation of a local
// static run once even when threads call together, and the object lives until the program ends, so
// callers may keep the address, as the context does.
const platform::acl::PermissionManifests& permission_manifests() {
  static const acl::PermissionManifests manifests = build_manifests();
  return manifests;
}

// Works like permission_manifests, and its first call also builds the manifests if nobody asked
// for them yet. A reference that does not resolve panics during that first call, so the mistake
// appears when the configuration is built and not at a page's first command.
const platform::acl::AllowedCommandTable& allowed_command_table() {
  static const acl::AllowedCommandTable table = build_table();
  return table;
}

}  // namespace orvo::config
