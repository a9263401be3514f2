"""Nothing a sub-frame or a script starts on its own reaches the desktop's
browser or mail client, however often it tries: refused navigations are
logged. A click in the top frame lends nothing to a link clicked in a
cross-origin sub-frame just after it. A link the user clicks in the top
frame is still handed on."""

import time

import e2e_support as e2e
import page_app

LINK = (60, 75)
# An empty spot of the top page, and a link in each cross-origin sub-frame
# (one whose scripts run, one without any).
TOP = (700, 30)
FRAME_LINKS = [(400, 110, "https://example.com/subframe-click"),
               (400, 260, "https://example.com/scriptless-subframe-click")]

INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | handoff</title><!--report-->
<style>#mail { position: absolute; left: 20px; top: 60px; width: 200px; height: 30px;
               display: block; background: #ccd; }</style></head>
<body><a id="mail" href="mailto:user-click@example.com">write</a><div id="frames"></div>
<iframe sandbox="allow-scripts" style="position: absolute; left: 300px; top: 60px; width: 300px;
  height: 110px; border: 0" srcdoc="<a href='https://example.com/subframe-click' style='display:
  block; height: 100px; background: #dcb'>go</a>"></iframe>
<iframe sandbox="" style="position: absolute; left: 300px; top: 210px; width: 300px;
  height: 110px; border: 0" srcdoc="<a href='https://example.com/scriptless-subframe-click'
  style='display: block; height: 100px; background: #bdc'>go</a>"></iframe>
<script>
"use strict";
function frame(sandbox, script) {
  const f = document.createElement("iframe");
  if (sandbox) f.sandbox = "allow-scripts";
  f.srcdoc = "<script>" + script + "<\\/script>";
  document.getElementById("frames").appendChild(f);
}
// Sub-frames, one sandboxed, that try to leave in a loop.
frame(true, "setInterval(function () { location.href = 'mailto:sandboxed@example.com'; }, 50);");
frame(false, "setInterval(function () { location.href = 'https://example.com/frame'; }, 50);" +
             "setInterval(function () { window.open('https://example.com/frame-popup'); }, 50);");
// The top frame's own scripts, with no user action.
let tries = 0;
const loop = setInterval(() => {
  location.href = "mailto:scripted@example.com";
  window.open("https://example.com/scripted-popup");
  if (++tries === 20) { clearInterval(loop); report("tried"); }
}, 50);
</script></body></html>
"""


def test(session_factory):
    s = session_factory("navigation-handoff")
    app = page_app.PageApp(s, {"index.html": INDEX})
    orvo = s.start()
    window = s.main_window()
    app.wait_report("tried")
    time.sleep(1.5)
    if s.opened_targets():
        raise e2e.Failure("launched without the user: %r\n%s" % (s.opened_targets(), s.report()))
    s.wait_log("navigation refused: ")
    refused = [line for line in s.log_lines() if line.startswith("navigation refused: ")]
    # At most one line a second, whatever the pages try.
    if len(refused) > 6:
        raise e2e.Failure("%d refusals logged\n%s" % (len(refused), s.report()))

    # A real click on the top page, then within 0.3 s one on a sub-frame's
    # link: the top frame's action is not the sub-frame's.
    for x, y, target in FRAME_LINKS:
        s.x("xdotool", "mousemove", "--window", str(window), str(TOP[0]), str(TOP[1]), "click",
            "1", "sleep", "0.1", "mousemove", "--window", str(window), str(x), str(y), "click",
            "1")
        time.sleep(1.5)  # beyond the time a hand-off takes, and the top click's action
        if s.opened_targets():
            raise e2e.Failure("a sub-frame's link was handed on: %r\n%s" % (
                s.opened_targets(), s.report()))

    s.click(window, *LINK)
    e2e.wait_for(lambda: "mailto:user-click@example.com" in s.opened_targets(),
                 what="the clicked link to be handed on: %r\n%s" % (s.opened_targets(),
                                                                      s.report()))
    time.sleep(1.0)
    if s.opened_targets() != ["mailto:user-click@example.com"]:
        raise e2e.Failure("launched besides the click: %r" % s.opened_targets())
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
