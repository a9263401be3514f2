"""The link menu's "Open Link" and "Open Link in New Window" are the user's
own choice: a link of another site goes to the desktop, once per choice; a
link of the server's own loads in the window (the shell has one window);
items that could do nothing here are left out."""

import time

import e2e_support as e2e
import page_app


def page(name, internal):
    return ("""<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | %s</title><!--report-->
<style>a { position: absolute; left: 20px; width: 300px; height: 30px; display: block;
           background: #ccd; }</style></head>
<body><a style="top: 20px" href="https://example.com/menu?from=%s">external</a>
<a style="top: 60px" href="%s">internal</a>
<script>report("at " + location.href);</script></body></html>
""" % (name, name, internal))


EXTERNAL = (60, 35)
INTERNAL = (60, 75)
OPEN_LINK, OPEN_IN_NEW_WINDOW = 1, 2  # their places in the menu


def choose(s, window, at, item):
    s.x("xdotool", "mousemove", "--window", str(window), str(at[0]), str(at[1]))
    time.sleep(0.15)
    s.x("xdotool", "click", "3")
    time.sleep(0.6)
    s.x("xdotool", "key", *(["Down"] * item), "Return")


def test(session_factory):
    s = session_factory("link-menu")
    app = page_app.PageApp(s, {"index.html": page("first", "/second.html"),
                               "second.html": page("second", "/third.html"),
                               "third.html": page("third", "/index.html")})
    orvo = s.start()
    window = s.main_window()
    app.wait_report("at ")

    choose(s, window, EXTERNAL, OPEN_LINK)
    e2e.wait_for(lambda: s.opened_targets(), what="the link handed on\n" + s.report())
    choose(s, window, EXTERNAL, OPEN_IN_NEW_WINDOW)
    e2e.wait_for(lambda: len(s.opened_targets()) >= 2, what="the second hand-off: %r\n%s" % (
        s.opened_targets(), s.report()))
    time.sleep(1.0)
    if s.opened_targets() != ["https://example.com/menu?from=first"] * 2:
        raise e2e.Failure("handed on: %r" % s.opened_targets())
    if "first" not in s.title(window):
        raise e2e.Failure("the window left its page: %r" % s.title(window))
    # A download of another site's link would be refused: its item is left
    # out, so the third item is the next one ("Copy Link Location").
    choose(s, window, EXTERNAL, 3)
    time.sleep(1.0)
    if "download" in s.log():
        raise e2e.Failure("the menu offered a download of another site\n" + s.report())

    choose(s, window, INTERNAL, OPEN_LINK)
    s.wait_title(window, "orvo | second")
    app.wait_report("at http://127.0.0.1:%d/second.html" % s.ui_prefs()["serverPort"])
    choose(s, window, INTERNAL, OPEN_IN_NEW_WINDOW)
    s.wait_title(window, "orvo | third")
    app.wait_report("at http://127.0.0.1:%d/third.html" % s.ui_prefs()["serverPort"])

    if len(s.opened_targets()) != 2 or "navigation refused" in s.log():
        raise e2e.Failure("launched or refused besides the choices: %r\n%s" % (
            s.opened_targets(), s.report()))
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
