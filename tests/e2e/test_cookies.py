"""Cookies outlive a restart as a browser keeps them: a persistent cookie is
there after quit and start, a session cookie is not; the store lives in the
profile and the cache clean-up leaves it alone."""

import os

import e2e_support as e2e
import page_app

INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | cookies</title><!--report--></head><body>
<script>
"use strict";
if (!document.cookie.includes("seen=")) {
  document.cookie = "remember=me; max-age=31536000; path=/; SameSite=Lax";
  document.cookie = "session=only; path=/; SameSite=Lax";
  document.cookie = "seen=1; max-age=31536000; path=/; SameSite=Lax";
  report("set " + document.cookie).then(() => window.__ORVO__.invoke("quit_app"));
} else {
  report("read " + document.cookie);
}
</script></body></html>
"""


def test(session_factory):
    s = session_factory("cookies")
    app = page_app.PageApp(s, {"index.html": INDEX})
    first = s.start()
    app.wait_report("set ")
    if "session=only" not in app.wait_report("set "):
        raise e2e.Failure("the page could not set its cookies: %r" % app.reports())
    s.wait_exit(first)
    store = os.path.join(s.home, ".local", "share", "io.orvo.app", "EBWebView", "Default",
                         "cookies.sqlite")
    if not os.path.isfile(store):
        raise e2e.Failure("no cookie store in the profile\n" + s.report())

    second = s.start()
    cookies = app.wait_report("read ")[len("read "):].split("; ")
    if "remember=me" not in cookies or "session=only" in cookies:
        raise e2e.Failure("after the restart the page reads %r" % cookies)
    if second.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
