"""Killing the webview's web process: desktop.log holds the recovery line and
the page comes back (loaded again, its scripts and bridge working)."""

import os
import signal

import e2e_support as e2e
import layout


def test(session_factory):
    s = session_factory("webprocess")
    orvo, window = s.start_ready()
    s.click(window, *layout.ECHO)
    s.wait_title(window, "2 event:echo")

    web = [pid for pid in e2e.descendants(orvo.pid) if e2e.command_name(pid).startswith("WebKitWebProc")]
    if len(web) != 1:
        raise e2e.Failure("expected one web process, found %r" % web)
    finished = s.log().count("page load finished")
    os.kill(web[0], signal.SIGKILL)

    s.wait_log("webview render process exited (kind 1, reason crashed, exit code 0x00000000); "
               "reloading the page")
    s.wait_log("page load finished", count=finished + 1)
    # A fresh document: the counter of the page starts again, and it reached
    # the shell through the bridge.
    s.wait_title(window, "1 " + layout.READY_TITLE)
    s.click(window, *layout.ECHO)
    s.wait_title(window, "2 event:echo")
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
