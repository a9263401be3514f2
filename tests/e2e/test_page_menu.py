"""A menu that the page builds through the framework's menu commands,
popped up on the window, an entry chosen with the pointer: the shell's menu
handler hands "new-session" back to the page as its menu-action event."""

import os
import time

import e2e_support as e2e
import layout

# The menu opens at the pointer; its second entry ("New session") lies about
# this far below and to the right of it with the toolkit's default theme.
SECOND_ENTRY = (40, 40)


def test(session_factory):
    s = session_factory("page-menu")
    orvo = s.start()
    window = s.main_window()
    s.wait_title(window, layout.READY_TITLE)

    s.click(window, *layout.PAGE_MENU)
    s.wait_title(window, "page-menu:open")
    time.sleep(0.5)
    s.screenshot(os.path.join(s.root, "menu.png"))
    s.click(window, layout.PAGE_MENU[0] + SECOND_ENTRY[0], layout.PAGE_MENU[1] + SECOND_ENTRY[1])
    s.wait_title(window, "menu-action:new-session")
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
