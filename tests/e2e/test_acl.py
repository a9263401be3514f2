"""Calls that do not come from the main frame of the main window are refused
with the permission check's text; a frame of another origin never loads, and
is not handed to the desktop either: only a link the user follows in the top
frame is."""

import e2e_support as e2e
import layout


def test(session_factory):
    s = session_factory("acl")
    orvo, window = s.start_ready()

    # A sub-frame of the page's own origin calls the bridge itself.
    s.click(window, *layout.SUBFRAME)
    s.wait_title(window, "frame:Command app_ready not allowed by ACL")
    if s.log().count("ui ready") != 1:
        raise e2e.Failure("the refused call reached the shell\n" + s.report())

    # A frame of another origin (localhost instead of 127.0.0.1), made by the
    # page on the user's click: refused and logged, not launched.
    port = s.ui_prefs()["serverPort"]
    s.click(window, *layout.FOREIGN)
    s.wait_log("navigation refused: http://localhost:%d/" % port)
    if s.opened_targets():
        raise e2e.Failure("a sub-frame was handed to the desktop: %r\n%s" % (
            s.opened_targets(), s.report()))
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
