"""The page's quit button: the process exits 0, no server process (nor any
other child) is left, and the window's size was saved by label."""

import json
import os

import e2e_support as e2e
import layout


def test(session_factory):
    s = session_factory("quit")
    orvo, window = s.start_ready()
    children = e2e.descendants(orvo.pid)
    servers = [pid for pid in children if e2e.command_name(pid) == "node"]
    if not servers:
        raise e2e.Failure("no server process among the children %r" % children)

    s.click(window, *layout.QUIT)
    code = s.wait_exit(orvo)
    if code != 0:
        raise e2e.Failure("exit code %d, expected 0\n%s" % (code, s.report()))
    e2e.wait_for(lambda: not any(e2e.is_alive(pid) for pid in children), timeout=10,
                 what="the children %r to end" % [p for p in children if e2e.is_alive(p)])
    s.wait_log("exit")

    with open(os.path.join(s.config_dir, ".window-state.json"), encoding="utf-8") as f:
        state = json.load(f)
    main = state.get("main", {})
    if (main.get("width"), main.get("height")) != (1440, 900) or main.get("maximized") is not False:
        raise e2e.Failure("unexpected window state %r" % state)
    if "visible" in main:
        raise e2e.Failure("visibility must not be saved: %r" % state)


if __name__ == "__main__":
    e2e.run(test)
