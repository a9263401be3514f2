"""The instant the server process is gone, another program that takes its
port (a second process, under another user where the test can) gets
nothing from orvo: the old document keeps asking for a lazily loaded script
every 50 ms, with and without bridge calls, yet no request reaches the
other program, the window shows the shell's own page within 0.5 s of the
exit and stays there, and no page gets the token. A start after an ordinary
quit keeps the page's service worker; the start after the unexpected end
removes it before its first page load and shows the real page."""

import datetime
import os
import signal
import subprocess
import sys
import threading
import time

import e2e_support as e2e
import page_app

HERE = os.path.dirname(os.path.abspath(__file__))
STOPPED = "orvo: the server stopped"
BOUND = 0.5  # seconds from the exit to the stopped page

# CALLS is replaced with true or false. The page registers a service worker
# of its own on its first start, counts its starts, keeps loading a lazy
# chunk, and reloads as soon as another server answers at its origin.
INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | own</title><!--report--></head>
<body><script>
"use strict";
localStorage.setItem("victim-data", "secret");
const start = Number(localStorage.getItem("starts") || 0) + 1;
localStorage.setItem("starts", String(start));
navigator.serviceWorker.getRegistrations().then((r) => {
  report("start=" + start + " registrations=" + r.length);
  if (start === 1) {
    navigator.serviceWorker.register("/own-sw.js")
      .then(() => navigator.serviceWorker.ready)
      .then(() => report("worker=ready"), (e) => report("worker=failed " + e));
  }
});
window.__ORVO__.invoke("get_desktop_api_token").then((t) => report("token=" + t.length));
let n = 0;
setInterval(() => {
  const chunk = document.createElement("script");
  chunk.src = "/lazy.js?n=" + (++n);
  chunk.onload = chunk.onerror = () => chunk.remove();
  document.head.appendChild(chunk);
}, 50);
if (CALLS) {
  setInterval(() => { window.__ORVO__.invoke("get_desktop_api_token").catch(() => {}); }, 50);
}
let reloading = false;
setInterval(async () => {
  let other = false;
  try { other = (await fetch("/api/alive")).headers.get("x-test-server") !== "own"; } catch (e) {}
  if (other && !reloading) { reloading = true; location.reload(); }
}, 100);
</script></body></html>
"""

PAGES = {
    "lazy.js": "window.lazyChunks = (window.lazyChunks || 0) + 1;\n",
    "own-sw.js": "self.addEventListener('install', () => self.skipWaiting());\n",
}


class Listener:
    """foreign_listener.py in a process of its own, under uid 65534 when the
    test runs as root; collects the requests it prints."""

    def __init__(self, port):
        with open(os.path.join(HERE, "foreign_listener.py"), encoding="utf-8") as f:
            source = f.read()
        other_user = {}
        if os.geteuid() == 0:
            other_user = {"user": 65534, "group": 65534, "extra_groups": []}
        self.process = subprocess.Popen([sys.executable, "-c", source, str(port)], cwd="/",
                                        stdout=subprocess.PIPE, text=True, **other_user)
        self.lines = []
        self.bound = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            line = line.strip()
            if line == "bound":
                self.bound.set()
            else:
                self.lines.append(line)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def log_time(line):
    """The wall-clock second of a desktop.log line."""
    stamp = datetime.datetime.strptime(line.split(" ", 1)[0], "%Y-%m-%dT%H:%M:%S.%fZ")
    return stamp.replace(tzinfo=datetime.timezone.utc).timestamp()


def server_pid(s, orvo):
    servers = [p for p in e2e.descendants(orvo.pid) if e2e.command_name(p) == "node"]
    if len(servers) != 1:
        raise e2e.Failure("no single server process: %r\n%s" % (servers, s.report()))
    return servers[0]


def kill_server_beside_listener(s, app, orvo, window):
    """Kills the server while another program waits for its port; checks
    what the window does and that the program is asked nothing."""
    port = s.ui_prefs()["serverPort"]
    listener = Listener(port)
    try:
        time.sleep(0.5)  # the listener is trying to bind
        log_before = len(s.log().splitlines())
        killed_at = time.time()
        os.kill(server_pid(s, orvo), signal.SIGKILL)
        if not listener.bound.wait(10):
            raise e2e.Failure("the other program never got the port\n" + s.report())
        s.wait_title(window, STOPPED)
        s.wait_log("server process exited unexpectedly (signal: 9 (SIGKILL)); see server.log")
        # The old document had 30 more chances to load its chunk.
        time.sleep(1.5)
        if listener.lines:
            raise e2e.Failure("the other program was asked for %r\n%s" % (listener.lines,
                                                                          s.report()))
        if STOPPED not in s.title(window):
            raise e2e.Failure("the window left the shell's page\n" + s.report())
        lines = s.log().splitlines()[log_before:]
        finished = [line for line in lines if line.split(" ", 1)[-1].startswith(
            "page load finished")]
        if not finished:
            raise e2e.Failure("no page load after the exit\n" + s.report())
        late = log_time(finished[0]) - killed_at
        print("the stopped page was loaded %.3f s after the exit" % late)
        if late > BOUND:
            raise e2e.Failure("the stopped page came %.3f s after the exit\n%s" % (late,
                                                                                   s.report()))
        if not os.path.exists(os.path.join(s.config_dir, "server-ended.json")):
            raise e2e.Failure("the unexpected end was not recorded\n" + s.report())
        if orvo.poll() is not None:
            raise e2e.Failure("orvo ended\n" + s.report())
        if any(r.startswith("token=") and r != "token=64" for r in app.reports()):
            raise e2e.Failure("a page got another token: %r" % app.reports())
    finally:
        listener.stop()
    if listener.lines:
        raise e2e.Failure("the other program was asked for %r\n%s" % (listener.lines, s.report()))


def quit_orvo(s, orvo):
    orvo.send_signal(signal.SIGTERM)
    if s.wait_exit(orvo) != 0:
        raise e2e.Failure("orvo did not quit with 0\n" + s.report())


def with_calls(session_factory):
    s = session_factory("server-gone-calls")
    app = page_app.PageApp(s, dict(PAGES, **{"index.html": INDEX.replace("CALLS", "true")}))
    orvo = s.start()
    window = s.main_window()
    app.wait_report("token=64")
    kill_server_beside_listener(s, app, orvo, window)


def without_calls_then_next_starts(session_factory):
    s = session_factory("server-gone")
    app = page_app.PageApp(s, dict(PAGES, **{"index.html": INDEX.replace("CALLS", "false")}))

    # An ordinary quit keeps the page's service worker.
    orvo = s.start()
    s.main_window()
    app.wait_report("worker=ready")
    time.sleep(2.0)  # the engine writes its registrations out on a timer
    quit_orvo(s, orvo)

    orvo = s.start()
    window = s.main_window()
    if app.wait_report("start=2 ") != "start=2 registrations=1":
        raise e2e.Failure("the worker did not survive an ordinary quit: %r\n%s" % (
            app.reports(), s.report()))
    app.wait_report("token=64")
    kill_server_beside_listener(s, app, orvo, window)
    quit_orvo(s, orvo)

    # The start after the unexpected end: the real page, without the
    # worker, which was removed before the page loaded.
    orvo = s.start()
    window = s.main_window()
    s.wait_title(window, "orvo | own")
    if app.wait_report("start=3 ") != "start=3 registrations=0":
        raise e2e.Failure("the worker outlived the unexpected end: %r\n%s" % (
            app.reports(), s.report()))
    s.wait_log("service workers and caches of 127.0.0.1 and localhost removed")
    lines = s.log_lines()
    removed = max(i for i, line in enumerate(lines) if line.startswith("service workers and"))
    loads = [i for i, line in enumerate(lines) if line.startswith("page load started")]
    if not loads or loads[-1] < removed:
        raise e2e.Failure("the page loaded before the removal\n" + s.report())
    if os.path.exists(os.path.join(s.config_dir, "server-ended.json")):
        raise e2e.Failure("the marker outlived its clean-up\n" + s.report())
    quit_orvo(s, orvo)
    # The marker is gone: the next start removes nothing.
    orvo = s.start()
    app.wait_report("start=4 ")
    if s.log().count("service workers and caches of") != 1:
        raise e2e.Failure("removed again after an ordinary quit\n" + s.report())


def test(session_factory):
    with_calls(session_factory)
    without_calls_then_next_starts(session_factory)


if __name__ == "__main__":
    e2e.run(test)
