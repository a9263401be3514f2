"""Once the server process is gone, another program that takes its port
serves the main window nothing: the page's next load is refused, the window
shows the shell's own page naming the log folder, and no page gets the
token."""

import http.server
import os
import signal
import socket
import threading
import time

import e2e_support as e2e
import page_app

# Reloads as soon as another server answers at its origin.
INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | own</title><!--report--></head>
<body><script>
"use strict";
window.__ORVO__.invoke("get_desktop_api_token").then((t) => report("token=" + t.length));
let reloading = false;
setInterval(async () => {
  let other = false;
  try { other = (await fetch("/api/alive")).headers.get("x-test-server") !== "own"; } catch (e) {}
  if (other && !reloading) { reloading = true; location.reload(); }
}, 100);
</script></body></html>
"""

FOREIGN = b"""<!doctype html>
<html><head><title>orvo | foreign</title></head><body><script>
window.__ORVO__.invoke("get_desktop_api_token").then(
  function (t) { fetch("/got-token?" + t.length); },
  function (e) { fetch("/refused"); });
</script></body></html>
"""


class Foreign(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):
        Foreign.requests.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(FOREIGN)))
        self.end_headers()
        self.wfile.write(FOREIGN)

    def log_message(self, *args):
        pass


def bind_foreign(port):
    deadline = time.monotonic() + 5
    while True:
        try:
            return http.server.ThreadingHTTPServer(("127.0.0.1", port), Foreign)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


def test(session_factory):
    s = session_factory("server-gone")
    app = page_app.PageApp(s, {"index.html": INDEX})
    orvo = s.start()
    window = s.main_window()
    app.wait_report("token=64")
    port = s.ui_prefs()["serverPort"]
    servers = [p for p in e2e.descendants(orvo.pid) if e2e.command_name(p) == "node"]
    if len(servers) != 1:
        raise e2e.Failure("no single server process: %r\n%s" % (servers, s.report()))

    os.kill(servers[0], signal.SIGKILL)
    foreign = bind_foreign(port)
    threading.Thread(target=foreign.serve_forever, daemon=True).start()
    try:
        e2e.wait_for(lambda: "orvo: the server stopped" in s.title(window) or any(
            not p.startswith("/api/alive") for p in Foreign.requests), what="the shell's page")
        documents = [p for p in Foreign.requests if not p.startswith("/api/alive")]
        if documents:
            raise e2e.Failure("the other server was asked for %r\n%s" % (documents, s.report()))
        s.wait_title(window, "orvo: the server stopped")
        s.wait_log("server process exited unexpectedly")
        time.sleep(1.0)
        documents = [p for p in Foreign.requests if not p.startswith("/api/alive")]
        if documents:
            raise e2e.Failure("the other server was asked for %r\n%s" % (documents, s.report()))
        if "orvo: the server stopped" not in s.title(window):
            raise e2e.Failure("the window left the shell's page\n" + s.report())
    finally:
        foreign.shutdown()
        foreign.server_close()
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
