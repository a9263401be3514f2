"""A popup menu opened by the page's button, an entry chosen with the
pointer, the chosen id shown by the page; and a popup opened while another
is open, whose choice by a real click reaches its own call."""

import os
import time

import e2e_support as e2e
import layout
import page_calls

# The second popup opens here, in window coordinates.
SECOND_AT = (300, 200)

OVERLAPPING = [
    {"name": "show_popup_menu", "start": "first", "expect": ("started",),
     "args": {"items": [{"kind": "item", "id": "a1", "text": "First", "enabled": True}],
              "at": {"x": 60, "y": 60}}},
    # Opened 1.5 s later, while the first is still up: the first closes.
    {"name": "show_popup_menu", "start": "second", "expect": ("started",),
     "setup": "await new Promise((done) => setTimeout(done, 1500));",
     "args": {"items": [{"kind": "item", "id": "b1", "text": "One", "enabled": True},
                        {"kind": "item", "id": "b2", "text": "Two", "enabled": True}],
              "at": {"x": SECOND_AT[0], "y": SECOND_AT[1]}}},
    {"name": "show_popup_menu", "await": "first", "wait": 6, "expect": ("ok", None)},
    # The title reads "dismiss" while the page waits: the test then clicks.
    {"name": "show_popup_menu", "await": "second", "wait": 20, "dismiss": True,
     "expect": ("ok", "b2")},
]


def click_second_entry(s):
    """A while_waiting step: one real click on the second popup's second
    entry once the page waits for it."""
    clicked = [False]

    def step(window):
        if not clicked[0] and "dismiss" in s.title(window):
            clicked[0] = True
            s.wait_log("popup #2 open (2 entries)")
            time.sleep(0.5)
            s.screenshot(os.path.join(s.root, "second-menu.png"))
            (x, y), (dx, dy) = SECOND_AT, layout.MENU_SECOND_ENTRY
            s.click(window, x + dx, y + dy)
    return step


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

    # A shell popup, then another shell popup while the first is open.
    s = session_factory("popup-overlapping")
    orvo, window, results = page_calls.run_calls(s, OVERLAPPING,
                                                 while_waiting=click_second_entry(s))
    page_calls.check(OVERLAPPING, results)
    s.wait_log("popup #1 selected None")
    s.wait_log('popup #2 selected Some("b2")')
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
