"""plugin:process|restart replaces the process image (same pid) without
leaving the stopped server or the webview's processes behind as zombies:
after three restarts the process holds no ended child.

A copy of the build output runs with a server of this test's own, which
counts the page loads and tells the page to restart until it has loaded
four times."""

import os

import e2e_support as e2e

SERVER = r"""
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const port = Number(process.env.PORT);
const counter = path.join(__dirname, "loads");
const lifeline = Number(process.env.VEXO_DESKTOP_LIFELINE_FD);
if (lifeline > 0) {
  const s = new (require("node:net").Socket)({ fd: lifeline, readable: true, writable: false });
  s.on("data", () => {});
  s.on("end", () => process.exit(0));
}
http.createServer((req, res) => {
  if (req.url === "/api/desktop/identity") {
    res.writeHead(204, { "x-vexo-desktop-instance": process.env.VEXO_DESKTOP_INSTANCE_ID || "" });
    return res.end();
  }
  let loads = 0;
  try { loads = Number(fs.readFileSync(counter, "utf8")); } catch {}
  loads += 1;
  fs.writeFileSync(counter, String(loads));
  const restart = loads < 4;
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  res.end(`<!doctype html><title>loads:${loads}</title><script>
    const orvo = window.__ORVO__;
    orvo.invoke("app_ready", { reason: "restart test" });
    if (${restart}) setTimeout(() => orvo.invoke("plugin:process|restart"), 300);
  </script>`);
}).listen(port, "127.0.0.1");
"""


def ended_children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = e2e.stat_fields(int(entry))
            if fields and fields[0] == "Z" and int(fields[1]) == pid:
                found.append((int(entry), e2e.command_name(int(entry))))
    return found


def test(session_factory):
    s = session_factory("restart")
    s.use_server(SERVER)

    orvo = s.start()
    # The page names the window by its load count.
    e2e.wait_for(lambda: s.visible_windows("^loads:4$"), timeout=60,
                 what="the fourth load\n" + s.report())
    e2e.wait_for(lambda: s.log().count("startup v0.4.0") == 4, what="four starts\n" + s.report())
    if orvo.poll() is not None:
        raise e2e.Failure("the process ended instead of restarting\n" + s.report())
    left = ended_children(orvo.pid)
    if left:
        raise e2e.Failure("ended children left unreaped after three restarts: %r\n%s" % (
            left, s.report()))


if __name__ == "__main__":
    e2e.run(test)
