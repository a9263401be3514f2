"""Hostile arguments from the page, through the real bridge in a real window:
each is answered with a clear error (or handled soundly), the process stays
up, and other calls are not held up meanwhile.

- images: a header that claims 65535 x 65535 or 20000 x 20000 pixels, the
  icon cut short at several places, no bytes at all, a FIFO and a device
  as the file to read;
- menus nested past the limit, by references and by inline options, and
  a menu that shares its submenus until showing it would take 2^40 items;
- a popup opened while another is still shown (the first answers null at
  once, not when someone finally dismisses it);
- notifications with wrong types; emit_to with a label that is no text;
- launcher arguments: a relative file named "--help", and a link too long
  to start the launcher with.
"""

import os
import struct
import zlib

import e2e_support as e2e
import page_calls

ICON = os.path.join(os.path.dirname(__file__), "..", "..", "resources", "icons", "32x32.png")
with open(ICON, "rb") as f:
    ICON_BYTES = f.read()


def with_size(png, width, height):
    """The PNG with other dimensions in its header, its checksum fixed."""
    header = b"IHDR" + struct.pack(">II", width, height) + png[24:29]
    return png[:12] + header + struct.pack(">I", zlib.crc32(header)) + png[33:]


# A chain of submenus built by reference, `levels` deep below the menu that
# takes it: saved.chain is the deepest submenu's reference.
CHAIN = """
let [rid] = await orvo.invoke("plugin:menu|new", {kind: "MenuItem", options: {text: "leaf"}});
let kind = "MenuItem";
for (let level = 0; level < %d; level += 1) {
  [rid] = await orvo.invoke("plugin:menu|new",
      {kind: "Submenu", options: {text: "s" + level, items: [[rid, kind]]}});
  kind = "Submenu";
}
saved.chain = [rid, "Submenu"];
"""

# A menu whose submenus each hold the one below twice, 40 levels: few items
# to build, 2^40 to show. saved.wide is the menu's reference.
WIDE = """
let [rid] = await orvo.invoke("plugin:menu|new", {kind: "MenuItem", options: {text: "leaf"}});
let kind = "MenuItem";
for (let level = 0; level < 40; level += 1) {
  [rid] = await orvo.invoke("plugin:menu|new",
      {kind: "Submenu", options: {text: "s" + level, items: [[rid, kind], [rid, kind]]}});
  kind = "Submenu";
}
[rid] = await orvo.invoke("plugin:menu|new", {kind: "Menu", options: {items: [[rid, kind]]}});
saved.wide = [rid, "Menu"];
"""

DEEP_OPTIONS = """(() => {
  let options = {text: "leaf"};
  for (let i = 0; i < 3000; i += 1) options = {text: "s" + i, items: [options]};
  return {kind: "Menu", options: {items: [options]}};
})()"""

POPUP_ITEMS = {"items": [{"kind": "item", "id": "h1", "text": "Hostile", "enabled": True}]}


def rows(root):
    fifo = os.path.join(root, "fifo.png")
    os.mkfifo(fifo)
    too_long = "https://example.com/" + "a" * 2000000
    rows = [
        # ---- images ----
        {"name": "plugin:image|from_bytes", "args": {"bytes": list(with_size(ICON_BYTES, 65535,
                                                                             65535))},
         "expect": ("err", "the image is too large: 65535x65535 pixels")},
        {"name": "plugin:image|from_bytes", "args": {"bytes": list(with_size(ICON_BYTES, 20000,
                                                                             20000))},
         "expect": ("err", "the image is too large: 20000x20000 pixels")},
        {"name": "plugin:image|from_bytes", "raw": list(with_size(ICON_BYTES, 65535, 65535)),
         "expect": ("err", "the image is too large")},
        {"name": "plugin:image|from_bytes", "args": {"bytes": []},
         "expect": ("err", "the image is empty")},
    ] + [
        {"name": "plugin:image|from_bytes", "args": {"bytes": list(ICON_BYTES[:cut])},
         "expect": ("err", "the image is incomplete")}
        for cut in (60, 120, 200, 268)
    ] + [
        {"name": "plugin:image|from_bytes", "args": {"bytes": list(ICON_BYTES)},
         "expect": ("ok-like", "")},
        {"name": "plugin:image|from_path", "args": {"path": fifo},
         "expect": ("err", "not a regular file")},
        {"name": "plugin:image|from_path", "args": {"path": "/dev/zero"},
         "expect": ("err", "not a regular file")},
        {"name": "plugin:app|version", "expect": ("ok-like", ".")},
        # ---- menus ----
        {"name": "plugin:menu|new", "setup": CHAIN % 127,
         "args": {"kind": "Menu", "options": {"items": ["$chain"]}},
         "expect": ("err", "menu items nest deeper than 128 levels")},
        {"name": "plugin:menu|new", "args": {"kind": "Menu"}, "save": "top",
         "expect": ("ok-like", "")},
        {"name": "plugin:menu|append", "args": {"rid": "$top.0", "kind": "Menu",
                                                "items": ["$chain"]},
         "expect": ("err", "menu items nest deeper than 128 levels")},
        {"name": "plugin:menu|new", "setup": CHAIN % 126,
         "args": {"kind": "Menu", "options": {"items": ["$chain"]}}, "expect": ("ok-like", "")},
        # Shown, it would expand to 2^40 items: refused before any widget.
        {"name": "plugin:menu|popup", "setup": WIDE, "args": {"rid": "$wide.0", "kind": "Menu"},
         "wait": 5, "expect": ("err", "menu shows more than 10000 items")},
        {"name": "plugin:tray|new", "args": {"options": {"id": "wide-tray", "menu": "$wide"}},
         "wait": 5, "expect": ("err", "menu shows more than 10000 items")},
        # Refused by the bridge's reader or by the menu's limit; either way
        # at once, not after seconds of work and gigabytes.
        {"name": "plugin:menu|new", "js": DEEP_OPTIONS, "wait": 5, "expect": ("err", "")},
        # ---- popups: the second closes the first, which answers null ----
        {"name": "show_popup_menu", "args": POPUP_ITEMS, "start": "first", "expect": ("started",)},
        {"name": "plugin:menu|new", "args": {"kind": "Menu", "options": {"items": [
            {"id": "h2", "text": "Second"}]}}, "save": "second",
         "setup": "await new Promise((done) => setTimeout(done, 700));",
         "expect": ("ok-like", "")},
        {"name": "plugin:menu|popup", "args": {"rid": "$second.0", "kind": "Menu"},
         "start": "second", "expect": ("started",)},
        {"name": "show_popup_menu", "await": "first", "wait": 4, "expect": ("ok", None)},
        {"name": "show_popup_menu", "args": POPUP_ITEMS, "start": "third",
         "setup": "await new Promise((done) => setTimeout(done, 700));",
         "expect": ("started",)},
        {"name": "plugin:menu|popup", "await": "second", "wait": 4, "expect": ("ok", None)},
        {"name": "show_popup_menu", "await": "third", "wait": 15, "dismiss": True,
         "expect": ("ok", None)},
        # ---- notifications and events ----
        {"name": "plugin:notification|notify", "args": {"options": {"title": 5, "body": ["x"]}},
         "expect": ("err", "invalid args `options` for command `plugin:notification|notify`: "
                           "invalid type: integer `5`, expected a string")},
        {"name": "plugin:notification|notify", "args": {"options": {"title": "t", "body": ["x"]}},
         "expect": ("err", "invalid type: sequence, expected a string")},
        {"name": "plugin:notification|batch", "args": {"notifications": [{"title": "b1"},
                                                                         {"title": 5}]},
         "expect": ("err", "invalid type: integer `5`, expected a string")},
        {"name": "plugin:notification|batch", "args": {"notifications": [{"title": "b1"}]},
         "expect": ("ok", None)},
        {"name": "plugin:event|emit_to", "args": {"target": {"label": 5}, "event": "hostile"},
         "expect": ("err", "invalid type: integer `5`, expected a string")},
        {"name": "plugin:event|emit_to", "args": {"target": 5, "event": "hostile"},
         "expect": ("err", "invalid args `target`")},
        # ---- the launcher ----
        {"name": "open_path", "args": {"path": "--help"}, "expect": ("ok", None)},
        {"name": "reveal_item_in_dir", "args": {"path": "--help"}, "expect": ("ok", None)},
        {"name": "open_external_url", "args": {"url": too_long}, "wait": 15,
         "expect": ("err", "xdg-open could not be started")},
        {"name": "plugin:app|version", "expect": ("ok-like", ".")},
    ]
    return rows


def test(session_factory):
    s = session_factory("hostile")
    # orvo runs in s.root: "--help" is a relative name of an existing file.
    with open(os.path.join(s.root, "--help"), "w") as f:
        f.write("not an option\n")
    with page_calls.NotificationService(s) as service:
        calls = rows(s.root)
        orvo, window, results = page_calls.run_calls(s, calls,
                                                     while_waiting=page_calls.dismisser(s))
        page_calls.check(calls, results)
        if "[notify] shown 'b1'" not in service.shown() or "[notify] shown 5" in service.shown():
            raise e2e.Failure("notifications shown:\n" + service.shown())
        targets = s.opened_targets()
        # The file itself, and for the revealed item its folder: absolute,
        # never an option or an empty argument.
        if os.path.join(s.root, "--help") not in targets or s.root not in targets:
            raise e2e.Failure("launcher arguments %r" % targets)
        if any(not t.startswith("/") for t in targets if not t.startswith("https:")):
            raise e2e.Failure("a launcher argument is not absolute: %r" % targets)
        if orvo.poll() is not None:
            raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
