"""A plain start: the window shows the painted page, desktop.log tells the
start in order, and ui-prefs.json remembers the server's port."""

import os
import re

import e2e_support as e2e


def test(session_factory):
    s = session_factory("start")
    orvo, window = s.start_ready()
    shot = s.wait_painted(window, os.path.join(s.root, "start.png"))
    if s.colours(shot) < 8:
        raise e2e.Failure("the window looks blank")

    s.wait_log("main window revealed by")
    lines = s.log_lines()
    expected = [
        r"startup v0\.4\.0 pid %d \(linux\)" % orvo.pid,
        r"server ready at http://127\.0\.0\.1:(\d+)/",
        r"startup timing: server ready \(\+\d+ms\)",
        r"window built, hidden \(\+\d+ms\)",
        r"main window revealed by .+ \(\+\d+ms\)",
    ]
    position, port = 0, None
    for pattern in expected:
        while position < len(lines) and not re.fullmatch(pattern, lines[position]):
            position += 1
        if position == len(lines):
            raise e2e.Failure("desktop.log lacks %r in order\n%s" % (pattern, s.report()))
        match = re.fullmatch(pattern, lines[position])
        if match.groups():
            port = int(match.group(1))
        position += 1

    prefs = s.ui_prefs()
    if prefs.get("serverPort") != port:
        raise e2e.Failure("ui-prefs.json does not hold the port %d: %r" % (port, prefs))
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended early\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
