#!/usr/bin/python3
"""A stand-in org.freedesktop.Notifications for the end-to-end tests: it
answers every Notify with a new id and prints what it was asked to show.
Every line it prints starts with "[notify]". A test clicks notification N
by calling io.orvo.test.Clicker.Click(N) on the same object: the service
then emits ActionInvoked(N, "default") as a desktop does on a click."""

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
  <arg type="u" direction="out"/>
</method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface>
<interface name="io.orvo.test.Clicker">
<method name="Click"><arg type="u" direction="in"/></method>
</interface></node>"""

PATH = "/org/freedesktop/Notifications"
shown = []


def log(*parts):
    print("[notify]", *parts, flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, _, icon, summary, body, actions, hints = params.unpack()[:7]
        shown.append(summary)
        log("shown", repr(summary), repr(body))
        log("detail id=%d app=%r icon=%s actions=%r" % (
            len(shown), app, "image-data" if "image-data" in hints else repr(icon), actions))
        invocation.return_value(GLib.Variant("(u)", (len(shown),)))
    elif method == "CloseNotification":
        log("closed", params.unpack()[0])
        invocation.return_value(None)
    elif method == "Click":
        conn.emit_signal(None, PATH, "org.freedesktop.Notifications", "ActionInvoked",
                         GLib.Variant("(us)", (params.unpack()[0], "default")))
        invocation.return_value(None)
    else:
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))


def on_bus(conn, name):
    for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        conn.register_object(PATH, interface, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", 0, on_bus,
                 lambda conn, name: log("owns", name), None)
GLib.MainLoop().run()
