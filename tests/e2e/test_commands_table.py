"""Every command the permission table admits, called from the main window's
page through the real bridge with a plausible argument, and its answer
checked: it works, answers a clear error, or is a documented stub.

Left out because they end the test: `quit_app`, `plugin:window|close` (the
last window) and `plugin:process|restart`. Modal calls (popups, file
dialogs) are dismissed with Escape while the calls run.
"""

import os

import e2e_support as e2e
import page_calls

ICON = os.path.join(os.path.dirname(__file__), "..", "..", "resources", "icons", "32x32.png")
with open(ICON, "rb") as f:
    ICON_BYTES = list(f.read())

TRAY = ("ok",)
# Run from the build tree, orvo is no installed bundle: nothing to update.
UPDATER = ("err", "resource id 0 is invalid")
NULL = ("ok", None)


def rows(home):
    log_dir = os.path.join(home, ".local", "share", "io.orvo.app", "logs")
    return [
        # ---- the shell ----
        {"name": "app_ready", "args": {"reason": "table"}, "expect": NULL},
        {"name": "window_painted", "expect": NULL},
        {"name": "show_main_window_cmd", "expect": NULL},
        {"name": "get_desktop_api_token", "expect": ("ok-like", "")},
        {"name": "set_close_quits", "args": {"quit": False}, "expect": NULL},
        {"name": "set_ui_theme", "args": {"theme": "dark"}, "expect": NULL},
        {"name": "set_ui_theme", "args": {"theme": "blue"},
         "expect": ("err", 'theme must be "light" or "dark"')},
        {"name": "open_path", "args": {"path": log_dir}, "expect": NULL},
        {"name": "reveal_item_in_dir", "args": {"path": os.path.join(log_dir, "desktop.log")},
         "expect": NULL},
        {"name": "open_log_dir", "expect": NULL},
        {"name": "open_external_url", "args": {"url": "https://example.com/a"}, "expect": NULL},
        {"name": "open_external_url", "args": {"url": "ftp://example.com/"},
         "expect": ("err", "Only http, https, and mailto URLs can be opened externally")},
        {"name": "list_apps_for_file", "args": {"path": log_dir}, "expect": ("ok", [])},
        {"name": "open_path_with", "args": {"path": log_dir, "app": "x"},
         "expect": ("err", "Open With is only supported on macOS")},
        {"name": "clear_app_cache", "expect": ("ok-like", "")},
        {"name": "show_popup_menu", "wait": 15, "dismiss": True,
         "args": {"items": [{"kind": "item", "id": "t1", "text": "Table", "enabled": True}]},
         "expect": NULL},
        # ---- app ----
        {"name": "plugin:app|version", "expect": ("ok-like", ".")},
        {"name": "plugin:app|platform_version", "expect": ("ok-like", ".")},
        {"name": "plugin:app|name", "expect": ("ok", "orvo")},
        {"name": "plugin:app|identifier", "expect": ("ok", "io.orvo.app")},
        {"name": "plugin:app|bundle_type", "expect": NULL},
        {"name": "plugin:app|supports_multiple_windows", "expect": ("ok", True)},
        {"name": "plugin:app|register_listener", "args": {"event": "x", "handler": 1},
         "expect": NULL},
        {"name": "plugin:app|remove_listener", "args": {"event": "x", "id": 1}, "expect": NULL},
        # ---- autostart ----
        {"name": "plugin:autostart|enable", "expect": NULL},
        {"name": "plugin:autostart|is_enabled", "expect": ("ok", True)},
        {"name": "plugin:autostart|disable", "expect": NULL},
        # ---- clipboard ----
        {"name": "plugin:clipboard-manager|write_text", "args": {"text": "table text"},
         "expect": NULL},
        {"name": "plugin:clipboard-manager|read_text", "expect": ("ok", "table text")},
        {"name": "plugin:clipboard-manager|read_image",
         "expect": ("err", "the clipboard holds no image")},
        # ---- dialog (dismissed) ----
        {"name": "plugin:dialog|open", "args": {"options": {}}, "wait": 15, "dismiss": True,
         "expect": NULL},
        {"name": "plugin:dialog|save", "args": {"options": {}}, "wait": 15, "dismiss": True,
         "expect": NULL},
        # ---- event ----
        {"name": "plugin:event|listen", "args": {"event": "table", "target": {"kind": "Any"},
                                                 "handler": 7}, "expect": ("ok", 7)},
        {"name": "plugin:event|emit", "args": {"event": "table", "payload": 1}, "expect": NULL},
        {"name": "plugin:event|emit_to", "args": {"target": {"kind": "AnyLabel", "label": "main"},
                                                  "event": "table", "payload": 2},
         "expect": NULL},
        {"name": "plugin:event|unlisten", "args": {"event": "table", "eventId": 7},
         "expect": NULL},
        # ---- image ----
        {"name": "plugin:image|new", "args": {"rgba": [1, 2, 3, 4], "width": 1, "height": 1},
         "save": "pixel", "expect": ("ok-like", "")},
        {"name": "plugin:image|from_bytes", "args": {"bytes": ICON_BYTES}, "save": "icon",
         "expect": ("ok-like", "")},
        {"name": "plugin:image|from_path", "args": {"path": os.path.abspath(ICON)},
         "expect": ("ok-like", "")},
        {"name": "plugin:image|size", "args": {"rid": "$icon"},
         "expect": ("ok", {"width": 32, "height": 32})},
        {"name": "plugin:image|rgba", "args": {"rid": "$pixel"}, "expect": ("ok", [1, 2, 3, 4])},
        # ---- menu ----
        {"name": "plugin:menu|new", "args": {"kind": "Menu"}, "save": "menu",
         "expect": ("ok-like", "")},
        {"name": "plugin:menu|new", "args": {"kind": "MenuItem",
                                             "options": {"id": "t-item", "text": "Item"}},
         "save": "item", "expect": ("ok-like", "t-item")},
        {"name": "plugin:menu|new", "args": {"kind": "Check",
                                             "options": {"id": "t-check", "text": "Check",
                                                         "checked": True}},
         "save": "check", "expect": ("ok-like", "t-check")},
        {"name": "plugin:menu|create_default", "expect": ("ok-like", "")},
        {"name": "plugin:menu|append", "args": {"rid": "$menu.0", "kind": "Menu",
                                                "items": [["$item.0", "MenuItem"]]},
         "expect": NULL},
        {"name": "plugin:menu|prepend", "args": {"rid": "$menu.0", "kind": "Menu",
                                                 "items": [["$check.0", "Check"]]},
         "expect": NULL},
        {"name": "plugin:menu|new", "args": {"kind": "Submenu",
                                             "options": {"text": "Sub", "items": [{"text": "In"}]}},
         "save": "sub", "expect": ("ok-like", "")},
        {"name": "plugin:menu|insert", "args": {"rid": "$menu.0", "kind": "Menu",
                                                "items": [["$sub.0", "Submenu"]], "position": 1},
         "expect": NULL},
        {"name": "plugin:menu|items", "args": {"rid": "$menu.0", "kind": "Menu"},
         "expect": ("ok-like", "Check")},
        {"name": "plugin:menu|get", "args": {"rid": "$menu.0", "kind": "Menu", "id": "t-item"},
         "expect": ("ok-like", "MenuItem")},
        {"name": "plugin:menu|remove_at", "args": {"rid": "$menu.0", "kind": "Menu",
                                                   "position": 1}, "expect": ("ok-like", "")},
        {"name": "plugin:menu|text", "args": {"rid": "$item.0", "kind": "MenuItem"},
         "expect": ("ok", "Item")},
        {"name": "plugin:menu|set_text", "args": {"rid": "$item.0", "kind": "MenuItem",
                                                  "text": "Renamed"}, "expect": NULL},
        {"name": "plugin:menu|is_enabled", "args": {"rid": "$item.0", "kind": "MenuItem"},
         "expect": ("ok", True)},
        {"name": "plugin:menu|set_enabled", "args": {"rid": "$item.0", "kind": "MenuItem",
                                                     "enabled": False}, "expect": NULL},
        {"name": "plugin:menu|set_accelerator", "args": {"rid": "$item.0", "kind": "MenuItem",
                                                         "accelerator": "Ctrl+T"},
         "expect": NULL},
        {"name": "plugin:menu|is_checked", "args": {"rid": "$check.0", "kind": "Check"},
         "expect": ("ok", True)},
        {"name": "plugin:menu|set_checked", "args": {"rid": "$check.0", "kind": "Check",
                                                     "checked": False}, "expect": NULL},
        {"name": "plugin:menu|set_icon", "args": {"rid": "$item.0", "kind": "MenuItem",
                                                  "icon": None}, "expect": NULL},
        {"name": "plugin:menu|remove", "args": {"rid": "$menu.0", "kind": "Menu",
                                                "item": ["$item.0", "MenuItem"]},
         "expect": NULL},
        {"name": "plugin:menu|set_as_app_menu", "args": {"rid": "$menu.0", "kind": "Menu"},
         "expect": NULL},
        {"name": "plugin:menu|set_as_window_menu", "args": {"rid": "$menu.0", "kind": "Menu"},
         "expect": NULL},
        {"name": "plugin:menu|set_as_help_menu_for_nsapp",
         "args": {"rid": "$menu.0", "kind": "Menu"}, "expect": NULL},
        {"name": "plugin:menu|set_as_windows_menu_for_nsapp",
         "args": {"rid": "$menu.0", "kind": "Menu"}, "expect": NULL},
        {"name": "plugin:menu|popup", "args": {"rid": "$menu.0", "kind": "Menu"}, "wait": 15,
         "dismiss": True, "expect": NULL},
        # ---- notification (to the stand-in service) ----
        {"name": "plugin:notification|is_permission_granted", "expect": ("ok", True)},
        {"name": "plugin:notification|request_permission", "expect": ("ok", "granted")},
        {"name": "plugin:notification|permission_state", "expect": ("ok", "granted")},
        {"name": "plugin:notification|check_permissions", "expect": ("ok", "granted")},
        {"name": "plugin:notification|notify", "args": {"options": {"title": "n1", "body": "b"}},
         "expect": NULL},
        {"name": "plugin:notification|show", "args": {"options": {"title": "n2"}},
         "expect": NULL},
        {"name": "plugin:notification|batch",
         "args": {"notifications": [{"title": "n3"}, {"title": "n4"}]}, "expect": NULL},
        {"name": "plugin:notification|get_pending", "expect": ("ok", [])},
        {"name": "plugin:notification|get_active", "expect": ("ok", [])},
        {"name": "plugin:notification|list_channels", "expect": ("ok", [])},
        {"name": "plugin:notification|cancel", "args": {"notifications": [1]}, "expect": NULL},
        {"name": "plugin:notification|remove_active", "args": {"notifications": []},
         "expect": NULL},
        {"name": "plugin:notification|create_channel", "args": {"id": "c", "name": "C"},
         "expect": NULL},
        {"name": "plugin:notification|delete_channel", "args": {"id": "c"}, "expect": NULL},
        {"name": "plugin:notification|register_action_types", "args": {"types": []},
         "expect": NULL},
        {"name": "plugin:notification|register_listener", "args": {"event": "x", "handler": 1},
         "expect": NULL},
        {"name": "plugin:notification|remove_listener", "args": {"event": "x", "id": 1},
         "expect": NULL},
        # ---- path ----
        {"name": "plugin:path|resolve_directory", "args": {"directory": 21},
         "expect": ("ok", home)},
        {"name": "plugin:path|resolve", "args": {"paths": ["/a", "b", "../c"]},
         "expect": ("ok", "/a/c")},
        {"name": "plugin:path|join", "args": {"paths": ["a", "b"]}, "expect": ("ok", "a/b")},
        {"name": "plugin:path|normalize", "args": {"path": "/a/./b/../c"},
         "expect": ("ok", "/a/c")},
        {"name": "plugin:path|dirname", "args": {"path": "/a/b.txt"}, "expect": ("ok", "/a")},
        {"name": "plugin:path|extname", "args": {"path": "/a/b.txt"}, "expect": ("ok", "txt")},
        {"name": "plugin:path|basename", "args": {"path": "/a/b.txt", "ext": ".txt"},
         "expect": ("ok", "b")},
        {"name": "plugin:path|is_absolute", "args": {"path": "a"}, "expect": ("ok", False)},
        # ---- resources ----
        {"name": "plugin:resources|close", "args": {"rid": "$pixel"}, "expect": NULL},
        # ---- tray ----
        {"name": "plugin:tray|new", "args": {"options": {"id": "table-tray", "tooltip": "T"}},
         "save": "tray", "expect": ("ok-like", "table-tray")},
        {"name": "plugin:tray|get_by_id", "args": {"id": "table-tray"}, "expect": TRAY},
        {"name": "plugin:tray|set_icon", "args": {"rid": "$tray.0", "icon": None},
         "expect": TRAY},
        {"name": "plugin:tray|set_menu", "args": {"rid": "$tray.0", "menu": None},
         "expect": TRAY},
        {"name": "plugin:tray|set_tooltip", "args": {"rid": "$tray.0", "tooltip": "T2"},
         "expect": TRAY},
        {"name": "plugin:tray|set_title", "args": {"rid": "$tray.0", "title": "T"},
         "expect": TRAY},
        {"name": "plugin:tray|set_visible", "args": {"rid": "$tray.0", "visible": True},
         "expect": TRAY},
        {"name": "plugin:tray|set_temp_dir_path", "args": {"rid": "$tray.0", "path": None},
         "expect": TRAY},
        {"name": "plugin:tray|set_icon_as_template", "args": {"rid": "$tray.0",
                                                              "asTemplate": True},
         "expect": TRAY},
        {"name": "plugin:tray|set_icon_with_as_template",
         "args": {"rid": "$tray.0", "icon": None, "asTemplate": True}, "expect": TRAY},
        {"name": "plugin:tray|set_show_menu_on_left_click",
         "args": {"rid": "$tray.0", "onLeft": True}, "expect": TRAY},
        {"name": "plugin:tray|remove_by_id", "args": {"id": "table-tray"}, "expect": TRAY},
        # ---- updater ----
        {"name": "plugin:updater|check", "expect": ("err", "it is not an installed bundle")},
        {"name": "plugin:updater|download", "args": {"rid": 0}, "expect": UPDATER},
        {"name": "plugin:updater|install", "args": {"rid": 0}, "expect": UPDATER},
        {"name": "plugin:updater|download_and_install", "args": {"rid": 0}, "expect": UPDATER},
        # ---- webview ----
        {"name": "plugin:webview|get_all_webviews", "expect": ("ok-like", "main")},
        {"name": "plugin:webview|webview_position", "args": {"label": "main"},
         "expect": ("ok-like", "")},
        {"name": "plugin:webview|webview_size", "args": {"label": "main"},
         "expect": ("ok-like", "width")},
        {"name": "plugin:webview|internal_toggle_devtools", "expect": NULL},
        # ---- window ----
    ] + [
        {"name": "plugin:window|" + name, "args": {"label": "main"}, "expect": ("ok-like", "")}
        for name in ("available_monitors", "current_monitor",
                     "cursor_position", "get_all_windows", "inner_position", "inner_size",
                     "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
                     "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                     "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                     "outer_position", "outer_size", "primary_monitor", "scale_factor",
                     "theme", "title")
    ] + [
        {"name": "plugin:window|" + name, "args": {"label": "main"},
         "expect": ("err", name + " is not available on this platform")}
        for name in ("activity_name", "scene_identifier")
    ] + [
        {"name": "plugin:window|monitor_from_point", "args": {"label": "main", "x": 10, "y": 10},
         "expect": ("ok-like", "")},
        {"name": "plugin:window|toggle_maximize", "args": {"label": "main"}, "expect": NULL},
        {"name": "plugin:window|internal_toggle_maximize", "args": {"label": "main"},
         "expect": NULL},
        {"name": "plugin:window|minimize", "args": {"label": "main"}, "expect": NULL},
        {"name": "plugin:window|start_dragging", "args": {"label": "main"}, "expect": NULL},
    ]


# Ending the test, so not called: every other admitted key is in the table.
LEFT_OUT = {"quit_app", "plugin:window|close", "plugin:process|restart"}


def test(session_factory):
    s = session_factory("commands-table")
    with page_calls.NotificationService(s) as service:
        calls = rows(s.home)
        orvo, window, results = page_calls.run_calls(s, calls,
                                                     while_waiting=page_calls.dismisser(s))
        # Every key is admitted: a refusal by the permission check is a
        # misspelt row, whatever the row accepts.
        refused = [r for r in results if "not allowed by ACL" in r[2]]
        if refused:
            raise e2e.Failure("refused by the permission check: %r" % refused)
        page_calls.check(calls, results)
        for title in ("n1", "n2", "n3", "n4"):
            if "[notify] shown %r" % title not in service.shown():
                raise e2e.Failure("notification %r not shown:\n%s" % (title, service.shown()))
        names = {call["name"] for call in calls}
        if len(names | LEFT_OUT) != 141:
            raise e2e.Failure("the table covers %d keys" % len(names | LEFT_OUT))


if __name__ == "__main__":
    e2e.run(test)
