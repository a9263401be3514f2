#!/usr/bin/python3
"""Start-up cost of the real orvo window, side by side with a bare WebKitGTK
browser (surf, when installed) on the same sample page.

For each program and run: the time from exec until the page's title bar is
on screen (its colour read back from the X server every few milliseconds),
and the resident memory of the UI process one second later. For orvo also the
bridge round trip, timed inside the page over 1000 calls (the page's
"Bridge benchmark" button).

Usage: bench/gtk_start_bench.py <build folder> [runs]   (not run in CI)
"""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import e2e_support as e2e  # noqa: E402
import layout  # noqa: E402

# The sample page's title bar colour, and a point inside it (screen
# coordinates: without a window manager windows map at the origin).
BAR_RGB = (0x2F, 0x6F, 0xDE)
PROBE = (300, 20)


class Screen:
    def __init__(self, display):
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        self.gdk = Gdk
        self.display = Gdk.Display.open(display)
        self.root = self.display.get_default_screen().get_root_window()

    def bar_shown(self):
        pixbuf = self.gdk.pixbuf_get_from_window(self.root, PROBE[0], PROBE[1], 1, 1)
        if pixbuf is None:
            return False
        pixel = pixbuf.get_pixels()[:3]
        return all(abs(a - b) <= 8 for a, b in zip(pixel, BAR_RGB))


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def time_to_paint(screen, start, timeout=30.0):
    """Starts the program and returns (seconds until painted, process)."""
    began = time.monotonic()
    process = start()
    while not screen.bar_shown():
        if time.monotonic() - began > timeout or process.poll() is not None:
            raise RuntimeError("the page never appeared")
        time.sleep(0.003)
    return time.monotonic() - began, process


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def bench_orvo(session, screen, runs):
    times, memory, bridge = [], [], None
    for run in range(runs):
        elapsed, process = time_to_paint(screen, session.start)
        time.sleep(1.0)
        memory.append(rss_mib(process.pid))
        times.append(elapsed)
        window = session.main_window()
        if run == 0:
            session.wait_title(window, layout.READY_TITLE)
            session.click(window, *layout.BENCH)
            session.wait_title(window, "bench:", timeout=60)
            bridge = session.title(window).split("bench:", 1)[1]
        session.click(window, *layout.QUIT)
        session.wait_exit(process)
        e2e.wait_for(lambda: not screen.bar_shown(), what="the window to go")
    return times, memory, bridge


def bench_surf(session, screen, build, runs):
    surf = shutil.which("surf")
    if surf is None:
        return None
    port = free_port()
    env = dict(session.env, PORT=str(port), VEXO_DESKTOP_INSTANCE_ID="bench")
    server = subprocess.Popen(["/usr/bin/node", os.path.join(build, "resources", "server",
                                                              "desktop-server.cjs")],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        e2e.wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0,
                     what="the sample server")
        times, memory = [], []
        for _ in range(runs):
            elapsed, process = time_to_paint(screen, lambda: subprocess.Popen(
                [surf, "http://127.0.0.1:%d/" % port], env=session.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(1.0)
            memory.append(rss_mib(process.pid))
            times.append(elapsed)
            process.kill()
            process.wait()
            e2e.wait_for(lambda: not screen.bar_shown(), what="surf's window to go")
        return times, memory
    finally:
        server.kill()
        server.wait()


def row(name, times, memory):
    return "%-6s paint p50 %6.0f ms  min %6.0f ms  max %6.0f ms   UI RSS p50 %6.1f MiB" % (
        name, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000,
        statistics.median(memory))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    session = e2e.Session(os.path.join(build, "orvo"), "bench")
    try:
        screen = Screen(session.display)
        orvo = bench_orvo(session, screen, runs)
        surf = bench_surf(session, screen, build, runs)
        print("exec -> page painted, %d runs each" % runs)
        print(row("orvo", orvo[0], orvo[1]))
        if surf is None:
            print("surf   not installed")
        else:
            print(row("surf", surf[0], surf[1]))
        print("orvo bridge round trip over 1000 calls (runs of 10): %s" % orvo[2])
    finally:
        session.close()


if __name__ == "__main__":
    main()
