"""A plain start: the window shows the painted page, desktop.log tells the
start in order, and ui-prefs.json remembers the server's port. A second start
(no cache purge due, so its webview is made while the server starts) tells the
same story, and its webview, made ahead, loads nothing but the page."""

import os
import re

import e2e_support as e2e
import layout


def check_start(s, orvo, window, number):
    shot = s.wait_painted(window, os.path.join(s.root, "start-%d.png" % number))
    if s.colours(shot) < 8:
        raise e2e.Failure("the window looks blank")

    s.wait_log("main window revealed by", count=number)
    s.wait_log("page load finished", count=number)
    lines = s.log_lines()
    starts = [i for i, line in enumerate(lines) if line.startswith("startup v")]
    lines = lines[starts[number - 1]:]
    for what in ("page load started", "page load finished"):
        found = [line for line in lines if line.startswith(what)]
        if len(found) != 1:
            raise e2e.Failure("start %d logged %r %d times\n%s" % (number, what, len(found),
                                                                   s.report()))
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


def test(session_factory):
    s = session_factory("start")
    for number in (1, 2):
        orvo, window = s.start_ready()
        check_start(s, orvo, window, number)
        s.click(window, *layout.QUIT)
        s.wait_exit(orvo)


if __name__ == "__main__":
    e2e.run(test)
