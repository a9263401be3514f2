"""Hostile bridge messages in a real window: a deeply nested message from a
sandboxed sub-frame and from the top frame is refused without a crash, a
hand-made call whose command is no name is answered, a call too large to
pass is refused, and a page of the
server delivered as a sandboxed document (an opaque origin) gets no token."""

import e2e_support as e2e
import page_app

INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | hostile</title><!--report--></head>
<body><div id="frames"></div>
<script>
"use strict";
const deep = (n) => "[".repeat(n) + "]".repeat(n);
// A call made by hand, as the page script would send it; resolves with the
// answer that carries its id, or "none".
function handMade(id, text) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve("none"), 5000);
    document.addEventListener("orvo:answer", (e) => {
      const answer = JSON.parse(e.detail);
      if (answer.id !== id) return;
      clearTimeout(timer);
      resolve(answer.ok + ":" + answer.value);
    });
    document.dispatchEvent(new CustomEvent("orvo:call", { detail: text }));
  });
}
window.addEventListener("message", async (event) => {
  if (event.data !== "frame-sent") return;
  // The shell must still answer after what the frame sent.
  setTimeout(async () => {
    try {
      await report("after=" + await window.__ORVO__.invoke("plugin:app|version"));
    } catch (error) {
      await report("after=error:" + error);
    }
    location.href = "/sandboxed.html";
  }, 1500);
});
(async () => {
  report("cmd5=" + await handMade(424242, '{"id":424242,"cmd":5}'));
  report("deep-args=" + await handMade(424243,
    '{"id":424243,"cmd":"plugin:app|version","args":' + deep(200000) + "}"));
  try {
    await window.__ORVO__.invoke("plugin:app|version", { text: "x".repeat(70 * 1024 * 1024) });
    report("large=answered");
  } catch (error) {
    report("large=" + error);
  }
  // A sandboxed frame that may call nothing sends deep ids and arguments.
  const frame = document.createElement("iframe");
  frame.sandbox = "allow-scripts";
  frame.srcdoc = "<script>" +
    "var d = function (n) { return '['.repeat(n) + ']'.repeat(n); };" +
    "document.dispatchEvent(new CustomEvent('orvo:call', { detail:" +
    " '{\\"id\\":' + d(200000) + ',\\"cmd\\":\\"app_ready\\"}' }));" +
    "document.dispatchEvent(new CustomEvent('orvo:call', { detail:" +
    " '{\\"id\\":7,\\"cmd\\":\\"app_ready\\",\\"args\\":' + d(200000) + '}' }));" +
    "setTimeout(function () { parent.postMessage('frame-sent', '*'); }, 500);" +
    "<\\/script>";
  document.getElementById("frames").appendChild(frame);
})();
</script></body></html>
"""

SANDBOXED = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | sandboxed</title><!--report--></head>
<body><script>
"use strict";
window.__ORVO__.invoke("get_desktop_api_token").then(
  (token) => report("sandboxed=token of " + token.length),
  (error) => report("sandboxed=error:" + error));
</script></body></html>
"""


def test(session_factory):
    s = session_factory("bridge-hostile")
    app = page_app.PageApp(s, {"index.html": INDEX, "sandboxed.html": SANDBOXED},
                           {"/sandboxed.html": {"Content-Security-Policy": "sandbox allow-scripts"}})
    orvo = s.start()
    expected = {
        "cmd5=": "cmd5=false:malformed bridge call: `cmd` must be a string",
        "deep-args=": "deep-args=false:malformed bridge call: recursion limit exceeded",
        "large=": "large=bridge message larger than 67108864 bytes",
        "after=": "after=0.4.0",
        "sandboxed=": "sandboxed=error:Command get_desktop_api_token not allowed by ACL",
    }
    for prefix, text in expected.items():
        got = app.wait_report(prefix, timeout=30)
        if got != text:
            raise e2e.Failure("%r instead of %r\n%s" % (got, text, s.report()))
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
