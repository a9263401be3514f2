"""A token given through VEXO_DESKTOP_API_TOKEN survives plugin:process|restart:
the page reads the same token from the new process image, and still no
webview process inherits it (the shell takes it out of its environment at
start, and the restart hands it to the new image only).

A copy of the build output runs with a server of this test's own that
counts the page loads; the first load asks for the restart."""


import e2e_support as e2e

TOKEN = "e2e-restart-token-" + "5" * 40

SERVER = r"""
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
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
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  res.end(`<!doctype html><title>loading</title><script>
    const orvo = window.__ORVO__;
    orvo.invoke("get_desktop_api_token").then((token) => {
      document.title = "load ${loads} token " + token;
      orvo.invoke("app_ready", { reason: "token test" });
      if (${loads} === 1) setTimeout(() => orvo.invoke("plugin:process|restart"), 300);
    });
  </script>`);
}).listen(Number(process.env.PORT), "127.0.0.1");
"""


def environment_of(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return None


def test(session_factory):
    s = session_factory("restart-token")
    s.use_server(SERVER)

    orvo = s.start(env={"VEXO_DESKTOP_API_TOKEN": TOKEN})
    titles = {}
    for load in (1, 2):
        window = e2e.wait_for(lambda: next(iter(s.visible_windows("^load %d token" % load)), None),
                              timeout=60, what="load %d\n%s" % (load, s.report()))
        titles[load] = s.title(window)
    if orvo.poll() is not None or s.log().count("startup v") != 2:
        raise e2e.Failure("no restart in the same process\n" + s.report())
    for load, title in titles.items():
        if title != "load %d token %s" % (load, TOKEN):
            raise e2e.Failure("load %d read another token: %r\n%s" % (load, title, s.report()))

    children = {pid: e2e.command_name(pid) for pid in e2e.descendants(orvo.pid)}
    engines = [pid for pid, name in children.items() if name.startswith("WebKit")]
    if not engines:
        raise e2e.Failure("no webview processes: %r\n%s" % (children, s.report()))
    for pid in engines:
        variables = environment_of(pid)
        if variables is None or any(v.startswith(b"VEXO_DESKTOP_API_TOKEN=") for v in variables):
            raise e2e.Failure("%s (%d) inherited the token" % (children[pid], pid))


if __name__ == "__main__":
    e2e.run(test)
