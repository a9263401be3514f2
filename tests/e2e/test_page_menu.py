"""A menu that the page builds through the framework's menu commands,
popped up on the window, an entry chosen with the pointer: the shell's menu
handler hands "new-session" back to the page as its menu-action event."""

import os
import time

import e2e_support as e2e
import layout


def test(session_factory):
    s = session_factory("page-menu")
    orvo, window = s.start_ready()

    s.click(window, *layout.PAGE_MENU)
    s.wait_title(window, "page-menu:open")
    time.sleep(0.5)
    s.screenshot(os.path.join(s.root, "menu.png"))
    (x, y), (dx, dy) = layout.PAGE_MENU, layout.MENU_SECOND_ENTRY
    s.click(window, x + dx, y + dy)
    s.wait_title(window, "menu-action:new-session")
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
