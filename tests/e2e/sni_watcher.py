#!/usr/bin/python3
"""A stand-in org.kde.StatusNotifierWatcher (with a host) for the tray test.

It accepts the tray's registration, prints the item's properties and the
labels of its menu (read over com.canonical.dbusmenu), then sends a "clicked"
event to the menu entry whose label is given as the first argument.
Every line it prints starts with "[watcher]".
"""

import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

CLICK_LABEL = sys.argv[1] if len(sys.argv) > 1 else None
items = []


def log(*parts):
    print("[watcher]", *parts, flush=True)


def inspect(conn, bus_name, path):
    props = conn.call_sync(bus_name, path, "org.freedesktop.DBus.Properties", "GetAll",
                           GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None, 0, 2000,
                           None).unpack()[0]
    log("item", {k: props[k] for k in ("Id", "Title", "Status", "IconName") if k in props})
    menu = props.get("Menu")
    layout = conn.call_sync(bus_name, menu, "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), None, 0, 2000, None).unpack()
    entries = [(child[0], child[1].get("label")) for child in layout[1][2]]
    log("labels", [label for _, label in entries])
    for entry_id, label in entries:
        if label == CLICK_LABEL:
            conn.call_sync(bus_name, menu, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0)),
                           None, 0, 2000, None)
            log("clicked", label)
    return False


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        object_path = service if service.startswith("/") else "/StatusNotifierItem"
        bus_name = sender if service.startswith("/") else service
        log("registered", service)
        items.append(bus_name + object_path)
        invocation.return_value(None)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        GLib.timeout_add(300, lambda: inspect(conn, bus_name, object_path))
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]


def on_bus(conn, name):
    conn.register_object("/StatusNotifierWatcher", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                         on_call, on_get, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", 0, on_bus,
                 lambda conn, name: log("owns", name), None)
GLib.MainLoop().run()
