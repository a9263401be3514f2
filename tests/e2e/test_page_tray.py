"""A tray icon that the page makes beside the shell's, read over D-Bus
through the stand-in status-notifier watcher: its menu is the page's, a
choice in it reaches the shell's menu handlers ("new-session" comes back as
the page's menu-action event), its icon and tooltip change when the page
says so, and it leaves the bus when the page removes it. Without a
status-notifier host the same steps work on the toolkit's status icon."""

import os
import struct
import subprocess

from gi.repository import Gio, GLib

import e2e_support as e2e
import layout

ITEM = "org.kde.StatusNotifierItem"
PAGE_TRAY_ID = "io.orvo.app-tray-page_2Dtray"


def registered(bus):
    reply = bus.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                          "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                "RegisteredStatusNotifierItems")),
                          None, 0, 2000, None)
    return reply.unpack()[0]


def properties(bus, item):
    """The item's properties; None once it is gone from the bus."""
    bus_name, path = item[:item.index("/")], item[item.index("/"):]
    try:
        return bus.call_sync(bus_name, path, "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", (ITEM,)), None, 0, 2000, None).unpack()[0]
    except GLib.Error:
        return None


def find_item(bus, item_id):
    for item in registered(bus):
        props = properties(bus, item)
        if props is not None and props.get("Id") == item_id:
            return item, props
    return None


def menu_entries(bus, item, props):
    layout_reply = bus.call_sync(item[:item.index("/")], props["Menu"], "com.canonical.dbusmenu",
                                 "GetLayout", GLib.Variant("(iias)", (0, -1, [])), None, 0, 2000,
                                 None).unpack()
    return [(child[0], child[1].get("label")) for child in layout_reply[1][2]]


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    return struct.unpack(">II", header[16:24])


def icon_file(props):
    return os.path.join(props["IconThemePath"], props["IconName"] + ".png")


def with_host(session_factory):
    s = session_factory("page-tray")
    output = os.path.join(s.root, "watcher.out")
    with open(output, "w") as sink:
        watcher = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "sni_watcher.py")],
            env=s.env, stdout=sink, stderr=subprocess.STDOUT)
    try:
        def watched():
            with open(output) as f:
                return f.read()
        e2e.wait_for(lambda: "[watcher] owns" in watched(), what="the stand-in watcher")
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        orvo, window = s.start_ready()
        shell_tray = e2e.wait_for(lambda: find_item(bus, "io.orvo.app"),
                                  what="the shell's tray on the bus\n" + watched())

        # Made with the page's image and menu.
        s.click(window, *layout.PAGE_TRAY)
        s.wait_title(window, "page-tray:made:page-tray")
        item, props = e2e.wait_for(lambda: find_item(bus, PAGE_TRAY_ID),
                                   what="the page's tray on the bus\n" + watched() + s.report())
        if props.get("Title") != "Page tray" or props.get("Status") != "Active":
            raise e2e.Failure("unexpected page tray: %r" % props)
        first_icon = icon_file(props)
        if png_size(first_icon) != (16, 16):
            raise e2e.Failure("the page's 16x16 image is not the icon: %r" % (png_size(first_icon),))
        entries = menu_entries(bus, item, props)
        if [label for _, label in entries] != ["Page item", "New session"]:
            raise e2e.Failure("unexpected page tray menu: %r" % entries)

        # A choice in its menu reaches the shell's menu handlers.
        entry = dict((label, entry_id) for entry_id, label in entries)["New session"]
        bus.call_sync(item[:item.index("/")], props["Menu"], "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (entry, "clicked", GLib.Variant("i", 0), 0)), None, 0,
                      2000, None)
        s.wait_title(window, "menu-action:new-session")

        # Icon (now from a file) and tooltip changed.
        s.click(window, *layout.PAGE_TRAY)
        s.wait_title(window, "page-tray:changed")
        props = properties(bus, item)
        if props is None or props.get("Title") != "Page tray, changed":
            raise e2e.Failure("the tooltip did not change: %r" % props)
        if props["IconName"] == os.path.basename(first_icon)[:-4]:
            raise e2e.Failure("the icon kept its name, hosts would keep the old picture")
        if png_size(icon_file(props)) != (32, 32) or os.path.exists(first_icon):
            raise e2e.Failure("the icon file was not replaced: %r" % props)

        # Removed: gone from the bus, its icon file too; the shell's stays.
        s.click(window, *layout.PAGE_TRAY)
        s.wait_title(window, "page-tray:removed:null")
        e2e.wait_for(lambda: properties(bus, item) is None, what="the page's tray to leave the bus")
        if os.path.exists(icon_file(props)):
            raise e2e.Failure("the removed tray left its icon file behind")
        if properties(bus, shell_tray[0]) is None:
            raise e2e.Failure("the shell's tray went with the page's")
        if orvo.poll() is not None:
            raise e2e.Failure("orvo ended\n" + s.report())
    finally:
        watcher.kill()
        watcher.wait()


def without_host(session_factory):
    s = session_factory("page-tray-fallback")
    orvo, window = s.start_ready()
    for title in ("page-tray:made:page-tray", "page-tray:changed", "page-tray:removed:null"):
        s.click(window, *layout.PAGE_TRAY)
        s.wait_title(window, title)
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


def test(session_factory):
    with_host(session_factory)
    without_host(session_factory)


if __name__ == "__main__":
    e2e.run(test)
