#!/usr/bin/python3
"""A stand-in org.freedesktop.Notifications for the end-to-end tests: it
answers every Notify with a new id and prints what it was asked to show.
Every line it prints starts with "[notify]"."""

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
  <arg type="u" direction="out"/>
</method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
</interface></node>"""

shown = []


def log(*parts):
    print("[notify]", *parts, flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, _, _, summary, body = params.unpack()[:5]
        shown.append(summary)
        log("shown", repr(summary), repr(body))
        invocation.return_value(GLib.Variant("(u)", (len(shown),)))
    else:
        invocation.return_value(GLib.Variant("(as)", (["body"],)))


def on_bus(conn, name):
    conn.register_object("/org/freedesktop/Notifications",
                         Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", 0, on_bus,
                 lambda conn, name: log("owns", name), None)
GLib.MainLoop().run()
