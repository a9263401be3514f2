"""The undecorated window moves by the page's drawn title bar (through
plugin:window|start_dragging) and resizes by its edges, and its new size and
place are what the window-state file keeps."""

import json
import os
import re
import time

import e2e_support as e2e
import layout


def geometry(s, window):
    text = s.x("xdotool", "getwindowgeometry", str(window))
    x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", text).groups())
    width, height = map(int, re.search(r"Geometry: (\d+)x(\d+)", text).groups())
    return x, y, width, height


def drag(s, window, start, by):
    x, y, _, _ = geometry(s, window)
    s.x("xdotool", "mousemove", str(x + start[0]), str(y + start[1]))
    time.sleep(0.2)
    s.x("xdotool", "mousedown", "1")
    time.sleep(0.3)  # the page asks for the move while the button is down
    for step in range(1, 11):
        s.x("xdotool", "mousemove_relative", "--", str(by[0] // 10), str(by[1] // 10))
        time.sleep(0.03)
    # The last motion lands where the drag ends, whatever was coalesced.
    s.x("xdotool", "mousemove", str(x + start[0] + by[0]), str(y + start[1] + by[1]))
    time.sleep(0.3)
    s.x("xdotool", "mouseup", "1")
    time.sleep(0.3)


def test(session_factory):
    s = session_factory("controls")
    orvo, window = s.start_ready()
    x0, y0, w0, h0 = geometry(s, window)
    # The screen is 1600 wide: the window's right edge has room to grow.

    drag(s, window, (w0 - 2, h0 // 2), (80, 0))  # the right edge
    e2e.wait_for(lambda: geometry(s, window)[2] == w0 + 80,
                 what="the window to grow by 80, now %r" % (geometry(s, window),))
    if geometry(s, window)[3] != h0:
        raise e2e.Failure("the height changed: %r" % (geometry(s, window),))

    drag(s, window, layout.TITLE_BAR, (60, 40))
    e2e.wait_for(lambda: geometry(s, window)[:2] == (x0 + 60, y0 + 40),
                 what="the window to move by (60, 40), now at %r" % (geometry(s, window),))
    x1, y1, w1, h1 = geometry(s, window)

    s.click(window, *layout.QUIT)
    if s.wait_exit(orvo) != 0:
        raise e2e.Failure("quit did not exit with 0\n" + s.report())
    with open(os.path.join(s.config_dir, ".window-state.json"), encoding="utf-8") as f:
        main = json.load(f)["main"]
    if (main["x"], main["y"], main["width"], main["height"]) != (x1, y1, w1, h1):
        raise e2e.Failure("window state %r, expected %r" % (main, (x1, y1, w1, h1)))

    # The next start restores size and place.
    again, window = s.start_ready()
    if geometry(s, window) != (x1, y1, w1, h1):
        raise e2e.Failure("restored %r, expected %r" % (geometry(s, window), (x1, y1, w1, h1)))
    s.click(window, *layout.QUIT)
    s.wait_exit(again)


if __name__ == "__main__":
    e2e.run(test)
