#!/usr/bin/python3
"""The real orvo window side by side with bare WebKitGTK, in one run, one table.

- Start-up: exec -> page painted, for orvo (which starts its own node server)
  and for surf on the same page of a sample server that is already running,
  once with the engine's defaults and once with WEBKIT_DISABLE_DMABUF_RENDERER=1,
  the setting orvo makes for itself: the gap between the two surf rows is the
  engine's, the gap between orvo and the second the shell's. The three take
  turns run by run, so that a change of load on the machine falls on all of
  them; the load averages before and after are printed with the table.
  "Painted" is the same for all: the page's title bar colour read back from
  the X server at one point, polled every few milliseconds.
- Bridge: the page's "Bridge benchmark" (1000 calls of plugin:app|version in
  runs of 10, timed in the page) in orvo, and the same page and loop in
  bench/bare_webview, a bare WebKitGTK view whose script-message handler with
  reply answers the text it got, on orvo's own server; the two take turns,
  and each figure is the median over --rounds.
- Memory and idle: the UI process's resident memory one second after paint
  (median over the start-up runs), and the CPU time over an idle spell (the
  server monitor probes every 5 s meanwhile) of the UI process alone and of
  its whole process tree (web and network processes; for orvo also the node
  server), beside surf's.

Usage: bench/shell_bench.py <build folder> [--runs N] [--idle SECONDS] [--rounds N]
Needs Xvfb, xdotool, surf and the python3 with `gi` (not run in CI).
"""

import argparse
import os
import re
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
TICKS = os.sysconf("SC_CLK_TCK")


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


def cpu_ticks(pid):
    fields = e2e.stat_fields(pid)
    return None if fields is None else int(fields[11]) + int(fields[12])  # utime + stime


def idle_cpu(pid, seconds):
    """CPU seconds of pid, and of pid with all its descendants, over an idle
    spell. A process that appears meanwhile counts whole."""
    def sample():
        return {p: cpu_ticks(p) for p in [pid] + e2e.descendants(pid)}
    before = sample()
    time.sleep(seconds)
    after = sample()
    own = (after[pid] - before[pid]) / TICKS
    tree = 0
    for p, ticks in after.items():
        if ticks is not None:
            tree += ticks - (before.get(p) or 0)
    return own, tree / TICKS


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


def wait_gone(screen):
    e2e.wait_for(lambda: not screen.bar_shown(), interval=0.02, what="the window to go")


def median_bridge(lines):
    """The median of each figure over the rounds' result lines."""
    rounds = [parse_bridge(line) for line in lines]
    return {key: statistics.median(r[key] for r in rounds) for key in rounds[0]}


def bench_bridges(session, window, build, rounds):
    """Rounds of the page's bridge benchmark, in turn in orvo's window and in
    the bare view on the same page of orvo's own server, so that both meet
    the same load on the machine. Answers both lists of result lines."""
    url = re.findall(r"server ready at (\S+)", session.log())[-1]
    mine, bare = [], []
    for _ in range(rounds):
        before = session.title(window)
        session.click(window, *layout.BENCH)
        e2e.wait_for(lambda: "bench:" in session.title(window) and
                     session.title(window) != before, timeout=120, what="the bridge benchmark")
        mine.append(session.title(window).split("bench:", 1)[1])
        result = subprocess.run([os.path.join(build, "bench", "bare_webview"), url],
                                env=session.env, capture_output=True, text=True, timeout=180)
        lines = result.stdout.strip().splitlines()
        if result.returncode != 0 or len(lines) != 1:
            raise RuntimeError("bare_webview failed: " + result.stderr[-2000:])
        bare.append(lines[0])
    return mine, bare


class OrvoRuns:
    """orvo's start-up runs; the first also spends the idle spell and the
    bridge rounds."""

    def __init__(self, session, screen, build, idle, rounds):
        self.session, self.screen, self.build = session, screen, build
        self.idle, self.rounds = idle, rounds
        self.times, self.memory, self.bridge, self.cpu = [], [], None, None

    def run(self):
        session = self.session
        elapsed, process = time_to_paint(self.screen, session.start)
        time.sleep(1.0)
        self.memory.append(rss_mib(process.pid))
        self.times.append(elapsed)
        window = session.main_window()
        session.wait_title(window, layout.READY_TITLE)
        if self.cpu is None:
            self.cpu = idle_cpu(process.pid, self.idle)
            self.bridge = bench_bridges(session, window, self.build, self.rounds)
        session.click(window, *layout.QUIT)
        session.wait_exit(process)
        wait_gone(self.screen)


class SurfRuns:
    """surf's start-up runs on the sample server's page, with the engine
    settings of `env`; the first also spends the idle spell."""

    def __init__(self, surf, url, env, screen, idle):
        self.surf, self.url, self.env = surf, url, env
        self.screen, self.idle = screen, idle
        self.times, self.memory, self.cpu = [], [], None

    def run(self):
        elapsed, process = time_to_paint(self.screen, lambda: subprocess.Popen(
            [self.surf, self.url], env=self.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        time.sleep(1.0)
        self.memory.append(rss_mib(process.pid))
        self.times.append(elapsed)
        if self.cpu is None:
            self.cpu = idle_cpu(process.pid, self.idle)
        process.kill()
        process.wait()
        wait_gone(self.screen)


def start_sample_server(session, build):
    """The sample server for surf, on a free port; answers (process, url)."""
    port = free_port()
    env = dict(session.env, PORT=str(port), VEXO_DESKTOP_INSTANCE_ID="bench")
    server = subprocess.Popen(["/usr/bin/node", os.path.join(build, "resources", "server",
                                                              "desktop-server.cjs")],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        e2e.wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0,
                     what="the sample server")
    except BaseException:
        server.kill()
        server.wait()
        raise
    return server, "http://127.0.0.1:%d/" % port


def bench_in_turn(session, screen, build, runs, idle, rounds):
    """orvo, surf and surf without the DMA-BUF renderer, one run of each in
    turn, `runs` times. surf's sample server runs throughout."""
    surf = shutil.which("surf")
    if surf is None:
        raise RuntimeError("surf is not installed")
    server, url = start_sample_server(session, build)
    try:
        orvo = OrvoRuns(session, screen, build, idle, rounds)
        plain = SurfRuns(surf, url, session.env, screen, idle)
        no_dmabuf = SurfRuns(surf, url, dict(session.env, WEBKIT_DISABLE_DMABUF_RENDERER="1"),
                             screen, idle)
        for _ in range(runs):
            for program in (orvo, plain, no_dmabuf):
                program.run()
        return orvo, plain, no_dmabuf
    finally:
        server.kill()
        server.wait()


def load_average():
    """The 1, 5 and 15 minute load averages, as /proc/loadavg says them."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def parse_bridge(text):
    """'p50=0.500ms p99=0.900ms mean=0.480ms' -> {'p50': 0.5, ...}"""
    figures = {}
    for part in text.split():
        key, _, value = part.partition("=")
        figures[key] = float(value.rstrip("ms"))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--orvo", help="the orvo executable (default: the build folder's)")
    parser.add_argument("--idle", type=float, default=60.0, help="idle spell in seconds")
    parser.add_argument("--rounds", type=int, default=5,
                        help="bridge benchmark rounds (1000 calls each); medians are shown")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    session = e2e.Session(options.orvo or os.path.join(build, "orvo"), "bench")
    # Every program starts from the engine's defaults (the second surf row
    # adds the one setting orvo makes); orvo makes its own choices inside.
    for key in [k for k in session.env if k.startswith("WEBKIT_")]:
        del session.env[key]
    load_before = load_average()
    try:
        screen = Screen(session.display)
        orvo, surf, surf_no_dmabuf = bench_in_turn(session, screen, build, options.runs,
                                                   options.idle, options.rounds)
    finally:
        session.close()
    load_after = load_average()

    o_times, s_times, d_times = orvo.times, surf.times, surf_no_dmabuf.times
    ob, bb = median_bridge(orvo.bridge[0]), median_bridge(orvo.bridge[1])
    rows = [
        ("exec -> painted p50 (ms)", statistics.median(o_times) * 1000,
         statistics.median(s_times) * 1000, "surf, server up", "<= 0.70"),
        ("exec -> painted min (ms)", min(o_times) * 1000, min(s_times) * 1000,
         "surf, server up", ""),
        ("exec -> painted max (ms)", max(o_times) * 1000, max(s_times) * 1000,
         "surf, server up", ""),
        ("exec -> painted p50 (ms)", statistics.median(o_times) * 1000,
         statistics.median(d_times) * 1000, "surf, no DMA-BUF", ""),
        ("exec -> painted min (ms)", min(o_times) * 1000, min(d_times) * 1000,
         "surf, no DMA-BUF", ""),
        ("exec -> painted max (ms)", max(o_times) * 1000, max(d_times) * 1000,
         "surf, no DMA-BUF", ""),
        ("bridge round trip p50 (ms)", ob["p50"], bb["p50"], "bare view", "<= 1.10"),
        ("bridge round trip mean (ms)", ob["mean"], bb["mean"], "bare view", "<= 1.10"),
        ("bridge round trip p99 (ms)", ob["p99"], bb["p99"], "bare view", "<= 1.25"),
        ("UI process RSS p50 (MiB)", statistics.median(orvo.memory),
         statistics.median(surf.memory), "surf", "<= 1.10"),
        ("idle CPU, UI process (s)", orvo.cpu[0], surf.cpu[0], "surf", ""),
        ("idle CPU, process tree (s)", orvo.cpu[1], surf.cpu[1], "surf (no server)", ""),
    ]
    print("orvo against bare WebKitGTK, %d start-up runs each in turn, idle spell %.0f s, "
          "bridge: median of %d rounds" % (options.runs, options.idle, options.rounds))
    print("load average (1, 5, 15 min): %s before, %s after" % (load_before, load_after))
    print("%-30s %10s %10s %7s  %-17s %s" % ("figure", "orvo", "baseline", "ratio", "baseline is",
                                           "target"))
    for name, mine, theirs, what, target in rows:
        ratio = mine / theirs if theirs else float("nan")
        print("%-30s %10.3f %10.3f %7.2f  %-17s %s" % (name, mine, theirs, ratio, what, target))
    print("start-up runs (ms): orvo             %s" % " ".join("%.0f" % (t * 1000)
                                                               for t in o_times))
    print("                    surf             %s" % " ".join("%.0f" % (t * 1000)
                                                               for t in s_times))
    print("                    surf, no DMA-BUF %s" % " ".join("%.0f" % (t * 1000)
                                                               for t in d_times))


if __name__ == "__main__":
    main()
