"""Started at sign-in (--autostart) the window stays hidden; with the Node.js
runtime missing the process exits 1 and says why in desktop.log."""

import time

import e2e_support as e2e


def hidden_start(session_factory):
    s = session_factory("autostart")
    orvo = s.start("--autostart")
    s.wait_log("page load finished")
    # Past the page-load fallback (1.5 s): nothing may reveal the window.
    time.sleep(2.5)
    if s.visible_windows("^orvo"):
        raise e2e.Failure("the window was shown\n" + s.report())
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())
    if "main window revealed" in s.log():
        raise e2e.Failure("desktop.log reports a reveal\n" + s.report())


def missing_runtime(session_factory):
    s = session_factory("autostart-node")
    orvo = s.start("--autostart", env={"VEXO_DESKTOP_NODE": "/nonexistent/node"})
    code = s.wait_exit(orvo)
    if code != 1:
        raise e2e.Failure("exit code %d, expected 1\n%s" % (code, s.report()))
    expected = ("startup failed: orvo server failed to start: Node.js runtime is missing: "
                "/nonexistent/node")
    if expected not in s.log():
        raise e2e.Failure("desktop.log lacks %r\n%s" % (expected, s.report()))
    if s.visible_windows():
        raise e2e.Failure("a window was shown\n" + s.report())


def test(session_factory):
    hidden_start(session_factory)
    missing_runtime(session_factory)


if __name__ == "__main__":
    e2e.run(test)
