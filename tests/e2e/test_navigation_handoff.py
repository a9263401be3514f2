"""Nothing a sub-frame or a script starts on its own reaches the desktop's
browser or mail client, however often it tries: refused navigations are
logged. A link the user clicks in the top frame is still handed on."""

import time

import e2e_support as e2e
import page_app

LINK = (60, 75)

INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | handoff</title><!--report-->
<style>#mail { position: absolute; left: 20px; top: 60px; width: 200px; height: 30px;
               display: block; background: #ccd; }</style></head>
<body><a id="mail" href="mailto:user-click@example.com">write</a><div id="frames"></div>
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
