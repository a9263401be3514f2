"""The engine's own keys in the real window, pressed as a user would: Ctrl+plus
(equals, keypad plus), Ctrl+minus, Ctrl+0 and Ctrl+wheel zoom the whole page
along a browser's ladder (the page's innerWidth moves with it), the level
lasts through a reload and a new web process; a page that takes Ctrl+plus
itself keeps it; Ctrl+P prints as the page's window.print() does."""

import os
import signal

import e2e_support as e2e
import page_app

INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | page keys</title><!--report-->
<style>body { margin: 0; height: 3000px; }</style></head>
<body><p>Keys</p>
<script>
"use strict";
let take = false;
function show() { document.title = "orvo | w=" + innerWidth + (take ? " taking" : ""); }
addEventListener("resize", show);
addEventListener("keydown", (e) => {
  if (e.key === "t") { take = true; show(); }
  if (e.key === "r") location.reload();
  if (take && e.ctrlKey && (e.key === "+" || e.key === "=")) {
    e.preventDefault();
    report("took " + e.key);
  }
});
addEventListener("beforeprint", () => report("beforeprint w=" + innerWidth));
addEventListener("afterprint", () => report("afterprint"));
show();
</script></body></html>
"""

# innerWidth of the 1440-pixel window at each zoom level.
WIDTH = {1.0: 1440, 1.1: 1309, 1.25: 1152}


def test(session_factory):
    s = session_factory("page-keys")
    app = page_app.PageApp(s, {"index.html": INDEX})
    orvo = s.start()
    window = s.main_window()
    s.wait_title(window, "w=1440")
    s.click(window, 700, 500)  # the page has the keyboard focus

    def key(name, level):
        s.x("xdotool", "key", name)
        s.wait_title(window, "w=%d" % WIDTH[level])

    def wheel(button, level):
        s.x("xdotool", "keydown", "ctrl", "click", button, "keyup", "ctrl")
        s.wait_title(window, "w=%d" % WIDTH[level])

    key("ctrl+plus", 1.1)
    key("ctrl+equal", 1.25)
    key("ctrl+minus", 1.1)
    key("ctrl+0", 1.0)
    key("ctrl+KP_Add", 1.1)
    key("ctrl+KP_Subtract", 1.0)
    wheel("4", 1.1)
    wheel("4", 1.25)
    wheel("5", 1.1)

    # The level outlives the document: a reload, then a new web process.
    finished = s.log().count("page load finished")
    s.x("xdotool", "key", "r")
    s.wait_log("page load finished", count=finished + 1)
    s.wait_title(window, "w=%d" % WIDTH[1.1])
    web = [pid for pid in e2e.descendants(orvo.pid)
           if e2e.command_name(pid).startswith("WebKitWebProc")]
    if len(web) != 1:
        raise e2e.Failure("expected one web process, found %r" % web)
    os.kill(web[0], signal.SIGKILL)
    s.wait_log("page load finished", count=finished + 2)
    s.wait_title(window, "w=%d" % WIDTH[1.1])
    s.click(window, 700, 500)
    key("ctrl+0", 1.0)

    # A page that takes Ctrl+plus keeps it; Ctrl+minus it leaves alone.
    s.x("xdotool", "key", "t")
    s.wait_title(window, "w=1440 taking")
    s.x("xdotool", "key", "ctrl+plus")
    app.wait_report("took +")
    s.x("xdotool", "key", "ctrl+equal")
    app.wait_report("took =")
    if "w=1440 taking" not in s.title(window):
        raise e2e.Failure("the page's own Ctrl+plus zoomed: %r" % s.title(window))
    s.x("xdotool", "key", "ctrl+minus")
    e2e.wait_for(lambda: "w=1440" not in s.title(window), what="Ctrl+minus to zoom out")

    # Ctrl+P: the print dialog; printing to a file fires the page's events.
    s.x("xdotool", "key", "ctrl+0")
    s.wait_title(window, "w=1440 taking")
    s.x("xdotool", "key", "ctrl+p")
    dialog = e2e.wait_for(lambda: next(iter(s.visible_windows("^Print$")), None),
                          what="the print dialog\n" + s.report())
    s.x("xdotool", "windowfocus", "--sync", str(dialog))
    # The printer list, its one printer (print to a file), Print.
    for name in ("Tab", "Down", "Return"):
        s.x("xdotool", "key", name)
    app.wait_report("beforeprint w=")
    app.wait_report("afterprint")
    e2e.wait_for(lambda: not s.visible_windows("^Print$"), what="the dialog to close")
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
