"""Find in page in the real window: Ctrl+F opens the find bar over the page,
typing finds incrementally (case-insensitive), Enter/F3 go to the next match
and Shift+Enter/Shift+F3 to the previous one, wrapping; the bar says "n of m"
or "no matches"; Escape closes it and the page has the keyboard again; F3
opens it again; a page that takes Ctrl+F itself keeps it.

The bar is read as a screen reader reads it (over the accessibility bus), the
current match from the page's own selection."""

import os

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

import e2e_support as e2e  # noqa: E402
import page_app  # noqa: E402

INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | find</title><!--report-->
<style>body { margin: 20px; font-size: 20px; }</style></head>
<body><p><span id="a1">Apple</span> banana <span id="a2">apple</span> cherry
<span id="a3">APPLE</span> plum</p>
<script>
"use strict";
let take = false;
function where() {
  const s = getSelection();
  const node = s.anchorNode && (s.anchorNode.nodeType === 1 ? s.anchorNode : s.anchorNode.parentElement);
  return (node && node.id) || "-";
}
setInterval(() => {
  document.title = "orvo | sel=" + getSelection().toString().toLowerCase() + "@" + where() +
    (take ? " taking" : "");
}, 50);
addEventListener("keydown", (e) => {
  if (e.key === "t") take = true;
  if (e.key === "k") report("page key k");
  if (take && e.ctrlKey && e.key === "f") { e.preventDefault(); report("took f"); }
});
</script></body></html>
"""


def find_bar(s):
    """The find bar's entry and label in orvo's accessibility tree, or None."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() not in [p.pid for p in s.processes]:
            continue
        queue = [app]
        while queue:
            node = queue.pop()
            try:
                if node.get_name() == "Find bar":
                    children = [node.get_child_at_index(j) for j in range(node.get_child_count())]
                    entry = next(c for c in children if c.get_role() == Atspi.Role.TEXT)
                    label = next(c for c in children if c.get_role() == Atspi.Role.LABEL)
                    return node, entry, label
                queue.extend(node.get_child_at_index(j) for j in range(node.get_child_count()))
            except GLibError:
                continue
    return None


GLibError = GLib.Error


def start_accessibility_bus(display):
    """Starts the session's accessibility bus on the test's display (and
    waits for its address) before anyone connects to it."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment", GLib.Variant("(a{ss})", ({"DISPLAY": display},)),
                  None, 0, 5000, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                  GLib.VariantType.new("(s)"), 0, 15000, None)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def test(session_factory):
    s = session_factory("find-in-page")
    os.environ["DISPLAY"] = s.display
    s.env.pop("NO_AT_BRIDGE", None)  # the bar is read over the accessibility bus
    start_accessibility_bus(s.display)
    app = page_app.PageApp(s, {"index.html": INDEX})
    orvo = s.start()
    window = s.main_window()
    s.wait_title(window, "sel=@")
    s.click(window, 700, 500)
    bar, entry, label = e2e.wait_for(lambda: find_bar(s), what="the find bar's accessible")
    if showing(bar):
        raise e2e.Failure("the find bar shows before Ctrl+F")

    def expect(text, match):
        e2e.wait_for(lambda: label.get_name() == text, what="the label %r (now %r)" % (
            text, label.get_name()))
        s.wait_title(window, "sel=%s@" % ("apple" if match != "-" else "") + match)

    s.x("xdotool", "key", "ctrl+f")
    e2e.wait_for(lambda: showing(bar), what="the find bar to show")
    e2e.wait_for(lambda: entry.get_state_set().contains(Atspi.StateType.FOCUSED),
                 what="the focus in the find entry")
    s.x("xdotool", "type", "--delay", "60", "apple")
    expect("1 of 3", "a1")
    for keys, text, match in (("Return", "2 of 3", "a2"), ("F3", "3 of 3", "a3"),
                              ("Return", "1 of 3", "a1"), ("shift+Return", "3 of 3", "a3"),
                              ("shift+F3", "2 of 3", "a2")):
        s.x("xdotool", "key", keys)
        expect(text, match)

    s.x("xdotool", "key", "ctrl+a")
    s.x("xdotool", "type", "--delay", "60", "durian")
    e2e.wait_for(lambda: label.get_name() == "no matches",
                 what="\"no matches\" (now %r)" % label.get_name())

    # Escape: the bar goes and the page has the keyboard.
    s.x("xdotool", "key", "Escape")
    e2e.wait_for(lambda: not showing(bar), what="the find bar to close")
    s.x("xdotool", "key", "k")
    app.wait_report("page key k")

    # F3 after a search opens it again, with the text searched for.
    s.x("xdotool", "key", "F3")
    e2e.wait_for(lambda: showing(bar), what="F3 to open the find bar")
    s.x("xdotool", "key", "ctrl+a")
    s.x("xdotool", "type", "--delay", "60", "banana")
    e2e.wait_for(lambda: label.get_name() == "1 of 1", what="banana found once")
    s.x("xdotool", "key", "Escape")
    e2e.wait_for(lambda: not showing(bar), what="the find bar to close")

    # A page that takes Ctrl+F keeps it.
    s.x("xdotool", "key", "t")
    s.wait_title(window, "taking")
    s.x("xdotool", "key", "ctrl+f")
    app.wait_report("took f")
    if showing(bar):
        raise e2e.Failure("the find bar opened on a Ctrl+F the page took")
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
