"""A popup menu opened by the page's button, an entry chosen with the
pointer, the chosen id shown by the page."""

import os
import time

import e2e_support as e2e
import layout


def test(session_factory):
    s = session_factory("popup")
    orvo, window = s.start_ready()

    s.click(window, *layout.POPUP)
    s.wait_log("popup #1 open (6 entries)")
    time.sleep(0.5)
    s.screenshot(os.path.join(s.root, "menu.png"))
    (x, y), (dx, dy) = layout.POPUP, layout.MENU_SECOND_ENTRY
    s.click(window, x + dx, y + dy)
    s.wait_title(window, "popup:beta")
    s.wait_log('popup #1 selected Some("beta")')

    # Dismissed without a choice: the page gets null.
    s.click(window, *layout.POPUP)
    s.wait_log("popup #2 open (6 entries)")
    time.sleep(0.5)
    s.x("xdotool", "key", "Escape")
    s.wait_title(window, "popup:null")
    s.wait_log("popup #2 selected None")
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
