"""The window commands that only a window manager carries out, under openbox:
`plugin:window|minimize` iconifies the main window and `show_main_window_cmd`
brings it back; `toggle_maximize` maximizes it and restores it. Seen both by
the page (is_minimized, is_maximized) and from outside (the window's state
properties that the window manager sets)."""

import e2e_support as e2e
import page_calls


def hold(label):
    """A setup step: the page names the state to look at and waits for it."""
    return ('document.title = "orvo | hold %s";'
            ' await new Promise((done) => setTimeout(done, 1500));' % label)


CALLS = [
    # First a pause: the test finds the window while it is still shown.
    {"name": "plugin:window|is_maximized", "setup": hold("start"), "expect": ("ok", False)},
    {"name": "plugin:window|minimize", "expect": ("ok", None)},
    {"name": "plugin:window|is_minimized", "setup": hold("minimized"), "expect": ("ok", True)},
    {"name": "show_main_window_cmd", "expect": ("ok", None)},
    {"name": "plugin:window|is_minimized", "setup": hold("shown"), "expect": ("ok", False)},
    {"name": "plugin:window|is_visible", "expect": ("ok", True)},
    {"name": "plugin:window|toggle_maximize", "expect": ("ok", None)},
    {"name": "plugin:window|is_maximized", "setup": hold("maximized"), "expect": ("ok", True)},
    {"name": "plugin:window|toggle_maximize", "expect": ("ok", None)},
    {"name": "plugin:window|is_maximized", "setup": hold("restored"), "expect": ("ok", False)},
]


def test(session_factory):
    s = session_factory("window-manager", window_manager="openbox")
    seen = {}

    def look(window):
        title = s.title(window)
        if "hold " in title:
            label = title.split("hold ", 1)[1]
            seen.setdefault(label, s.x("xprop", "-id", str(window), "_NET_WM_STATE", "WM_STATE",
                                       check=False))
    orvo, _, results = page_calls.run_calls(s, CALLS, while_waiting=look)
    page_calls.check(CALLS, results)

    def state(label):
        if label not in seen:
            raise e2e.Failure("the state %r was not seen (seen: %r)" % (label, sorted(seen)))
        return seen[label]
    if "Iconic" not in state("minimized") or "_NET_WM_STATE_HIDDEN" not in state("minimized"):
        raise e2e.Failure("not minimized:\n" + state("minimized"))
    if "Normal" not in state("shown") or "_NET_WM_STATE_HIDDEN" in state("shown"):
        raise e2e.Failure("not shown again:\n" + state("shown"))
    for label, maximized in (("maximized", True), ("restored", False)):
        flags = ("_NET_WM_STATE_MAXIMIZED_VERT" in state(label),
                 "_NET_WM_STATE_MAXIMIZED_HORZ" in state(label))
        if flags != (maximized, maximized):
            raise e2e.Failure("%s:\n%s" % (label, state(label)))
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
