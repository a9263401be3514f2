"""A server that watches neither its lifeline nor the shell's pid still ends
the moment the shell is killed, on the first start (the cache purge keeps
the launch on the main thread) and on an ordinary one (the launch runs on a
thread of its own while the webview gets ready); the next start then finds
its port free and keeps it, and with it the page's origin.

A copy of the build output runs with a server of this test's own that
ignores every notice of the shell's death."""

import os
import signal

import e2e_support as e2e

SERVER = r"""
"use strict";
const http = require("node:http");
http.createServer((req, res) => {
  if (req.url === "/api/desktop/identity") {
    res.writeHead(204, { "x-vexo-desktop-instance": process.env.VEXO_DESKTOP_INSTANCE_ID || "" });
    return res.end();
  }
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  res.end(`<!doctype html><title>orvo | deaf server ${process.pid}</title><script>
    window.__ORVO__.invoke("app_ready", { reason: "deaf server" });
  </script>`);
}).listen(Number(process.env.PORT), "127.0.0.1");
"""


def start_and_kill(s, starts):
    """Starts orvo, waits for its page, SIGKILLs it; answers the port its
    server had. The server must be gone within a second."""
    orvo = s.start()
    s.wait_log("server ready at", count=starts)
    window = s.main_window()
    s.wait_title(window, "deaf server")
    servers = [pid for pid in e2e.descendants(orvo.pid) if e2e.command_name(pid) == "node"]
    if len(servers) != 1:
        raise e2e.Failure("servers: %r\n%s" % (servers, s.report()))
    port = s.ui_prefs()["serverPort"]
    os.kill(orvo.pid, signal.SIGKILL)
    orvo.wait()
    try:
        e2e.wait_for(lambda: not e2e.is_alive(servers[0]), timeout=1.0,
                     what="the server (%d) to end with the shell\n%s" % (servers[0], s.report()))
    finally:
        if e2e.is_alive(servers[0]):
            os.kill(servers[0], signal.SIGKILL)
    return port


def test(session_factory):
    s = session_factory("server-ends-with-shell")
    s.use_server(SERVER)
    last_version = os.path.join(s.config_dir, "last-version.json")

    first = start_and_kill(s, 1)
    if not os.path.exists(last_version):
        raise e2e.Failure("the first start did not record its version\n" + s.report())
    # The version is current now: no purge, so the launch runs beside the
    # webview's start.
    second = start_and_kill(s, 2)
    s.start()
    s.wait_log("server ready at", count=3)
    third = s.ui_prefs()["serverPort"]
    ready = "server ready at http://127.0.0.1:%d/" % first
    if (first, second) != (third, third) or s.log().count(ready) != 3:
        raise e2e.Failure("the port moved: %r\n%s" % ([first, second, third], s.report()))

if __name__ == "__main__":
    e2e.run(test)
