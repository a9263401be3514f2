"""Without --autostart a failed start shows the error dialog; dismissing it
ends the process with 1."""

import os

import e2e_support as e2e

TITLE = "orvo 启动失败"


def test(session_factory):
    s = session_factory("dialog")
    orvo = s.start(env={"VEXO_DESKTOP_NODE": "/nonexistent/node"})
    dialog = e2e.wait_for(lambda: next(iter(s.visible_windows("^" + TITLE + "$")), None),
                          what="the error dialog\n" + s.report())
    shot = s.wait_painted(dialog, os.path.join(s.root, "dialog.png"))
    if s.colours(shot) < 8:
        raise e2e.Failure("the dialog looks blank")
    if orvo.poll() is not None:
        raise e2e.Failure("the process ended before the dialog was dismissed")
    if "startup failed: orvo server failed to start: Node.js runtime is missing" not in s.log():
        raise e2e.Failure("desktop.log lacks the failure\n" + s.report())

    s.x("xdotool", "windowfocus", "--sync", str(dialog))
    s.x("xdotool", "key", "Return")
    code = s.wait_exit(orvo)
    if code != 1:
        raise e2e.Failure("exit code %d, expected 1\n%s" % (code, s.report()))


if __name__ == "__main__":
    e2e.run(test)
