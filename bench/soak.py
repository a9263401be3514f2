#!/usr/bin/python3
"""Soak of the real orvo under Xvfb: start/quit cycles and SIGKILL-of-the-shell
cycles, each followed by a count of what the shell left behind, then the
webview's crash recovery (three web-process kills within a minute recovered,
the fourth refused and logged).

After every cycle it counts the server ports used so far (a quick restart
keeps its port, so one is expected), and, among the processes the shell had started (the
server, the webview's processes and their children), those still running
after a bound ("leftovers") and those that ended but were left unreaped
("zombies"). In the SIGKILL cycles the dead shell itself stays unreaped while
its children are watched, so a server that only watches its parent's pid
would be caught. This script adopts orphans (it is a child subreaper), so an
orphan that ends is seen as a zombie until it is counted and reaped.

Usage: bench/soak.py <build folder> [cycles]   (default 100 of each)
Exits 1 when anything was left behind, the port moved, or the recovery did not
go as it should.
"""

import ctypes
import os
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import e2e_support as e2e  # noqa: E402
import layout  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
# How long the children of a shell that ended may take to go.
SETTLE_SECONDS = 10.0

RECOVERY_LINE = ("webview render process exited (kind 1, reason crashed, exit code 0x00000000); "
                 "reloading the page")
REFUSED_LINE = "not recovering: too many failures in the last minute"


def state_of(pid):
    fields = e2e.stat_fields(pid)
    return fields[0] if fields else None


def reap_adopted():
    """Reaps every ended child of this script (adopted orphans included)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def settle(pids):
    """Waits up to the bound for pids to end; answers (leftovers, zombies)."""
    deadline = time.monotonic() + SETTLE_SECONDS
    while time.monotonic() < deadline:
        if all(state_of(p) in (None, "Z") for p in pids):
            break
        time.sleep(0.05)
    leftovers = sum(1 for p in pids if state_of(p) not in (None, "Z"))
    # Ended but unreaped by anyone but this script: the shell's own zombies.
    zombies = sum(1 for p in pids if state_of(p) == "Z" and parent_of(p) != os.getpid())
    for p in pids:
        if state_of(p) not in (None, "Z"):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
    reap_adopted()
    return leftovers, zombies


def shell_children(orvo):
    pids = e2e.descendants(orvo.pid)
    servers = [p for p in pids if e2e.command_name(p) == "node"]
    webkit = [p for p in pids if e2e.command_name(p).startswith("WebKit")]
    if not servers or not webkit:
        raise e2e.Failure("expected a server and webview processes, found %r" % (
            [(p, e2e.command_name(p)) for p in pids]))
    return pids


def own_zombies(pid):
    """Children of pid that ended and wait to be reaped."""
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()
            and state_of(int(entry)) == "Z" and parent_of(int(entry)) == pid]


def parent_of(pid):
    fields = e2e.stat_fields(pid)
    return int(fields[1]) if fields else None


def start_watched(s):
    """Starts orvo until ready; answers it, its window, the time to ready,
    the processes it started and how many of them it holds as zombies."""
    started = time.monotonic()
    orvo, window = s.start_ready()
    ready = time.monotonic() - started
    return orvo, window, ready, shell_children(orvo), len(own_zombies(orvo.pid))


def quit_cycle(s):
    orvo, window, ready, pids, zombies_while_running = start_watched(s)
    s.click(window, *layout.QUIT)
    code = s.wait_exit(orvo)
    s.processes.remove(orvo)
    if code != 0:
        raise e2e.Failure("quit ended with %d\n%s" % (code, s.report()))
    leftovers, zombies = settle(pids)
    return ready, leftovers, zombies + zombies_while_running


def kill_cycle(s):
    orvo, _, ready, pids, zombies_while_running = start_watched(s)
    os.kill(orvo.pid, signal.SIGKILL)
    # The dead shell stays a zombie (unreaped) while its children are watched.
    e2e.wait_for(lambda: state_of(orvo.pid) == "Z", timeout=5, what="the shell to die")
    leftovers, zombies = settle(pids)
    orvo.wait()
    s.processes.remove(orvo)
    return ready, leftovers, zombies + zombies_while_running


def recovery(s):
    """Four web-process kills in a row: three reloads, then the refusal."""
    orvo, window = s.start_ready()
    outcomes = []
    for attempt in range(4):
        web = [p for p in e2e.descendants(orvo.pid)
               if e2e.command_name(p).startswith("WebKitWebProc")]
        if len(web) != 1:
            raise e2e.Failure("expected one web process, found %r\n%s" % (web, s.report()))
        os.kill(web[0], signal.SIGKILL)
        if attempt < 3:
            s.wait_log(RECOVERY_LINE, count=attempt + 1)
            s.wait_log("page load finished", count=attempt + 2)
            s.wait_title(window, layout.READY_TITLE)
            outcomes.append("recovered")
        else:
            s.wait_log(REFUSED_LINE)
            outcomes.append("refused")
    pids = e2e.descendants(orvo.pid)
    orvo.kill()
    orvo.wait()
    s.processes.remove(orvo)
    settle(pids)
    return outcomes


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    orvo_path = os.path.join(sys.argv[1], "orvo")
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    s = e2e.Session(orvo_path, "soak")
    try:
        figures = {}
        for name, cycle in (("start/quit", quit_cycle), ("SIGKILL of the shell", kill_cycle)):
            readies, leftovers, zombies, ports = [], 0, 0, set()
            for _ in range(cycles):
                ready, left, dead = cycle(s)
                readies.append(ready)
                leftovers += left
                zombies += dead
                ports.add(s.ui_prefs().get("serverPort"))
            figures[name] = (readies, leftovers, zombies, len(ports))
        outcomes = recovery(s)
    except e2e.Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        s.close()
        reap_adopted()

    print("soak of %s, %d cycles each" % (orvo_path, cycles))
    print("%-22s %10s %10s %8s %13s %6s" % ("cycle", "leftovers", "zombies", "cycles",
                                             "ready p50 (s)", "ports"))
    failed = False
    for name, (readies, leftovers, zombies, ports) in figures.items():
        # A quick restart keeps its port (and the page its origin): one port.
        print("%-22s %10d %10d %8d %13.2f %6d" % (name, leftovers, zombies, len(readies),
                                                  statistics.median(readies), ports))
        failed = failed or leftovers > 0 or zombies > 0 or ports != 1
    print("web-process kills within a minute: %s" % ", ".join(outcomes))
    if outcomes != ["recovered"] * 3 + ["refused"]:
        failed = True
    print("result: %s" % ("FAILED" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
