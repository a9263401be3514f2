"""Hand-overs to the running instance never wait for each other: idle
clients (more than the listening backlog once held) do not delay a second
start, each idle client is closed after its deadline, and a second start
whose arguments are too large exits cleanly (1, no panic) while the running
window is still shown."""

import os
import socket

import e2e_support as e2e
import layout


def still_open(client):
    """True while the running instance has not closed the connection."""
    client.setblocking(False)
    try:
        return client.recv(1) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def test(session_factory):
    s = session_factory("handover")
    first, window = s.start_ready()
    path = os.path.join(s.runtime, "io.orvo.app.sock")

    idle = []
    for _ in range(40):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.settimeout(5)
        client.connect(path)
        idle.append(client)

    s.click(window, *layout.CLOSE)
    e2e.wait_for(lambda: window not in s.visible_windows(), what="the window to hide")
    s.second_start(window, "--second")
    # The second start did not wait behind the idle clients: the latest of
    # them is still within its deadline.
    if not still_open(idle[-1]):
        raise e2e.Failure("the second start was served only after an idle client's deadline")
    # Every idle client is closed once its deadline has passed.
    e2e.wait_for(lambda: not any(still_open(c) for c in idle), timeout=15,
                 what="the idle clients to be closed")
    for client in idle:
        client.close()

    s.click(window, *layout.CLOSE)
    e2e.wait_for(lambda: window not in s.visible_windows(), what="the window to hide")
    # About 1.4 MiB of arguments, more than a hand-over may hold.
    output = s.second_start(window, *["x" * (120 * 1024) for _ in range(12)], code=1)
    if "too large to hand over" not in output or "panicked" in output:
        raise e2e.Failure("oversized second start: output %r\n%s" % (output[-500:], s.report()))
    if first.poll() is not None or "PANIC" in s.log():
        raise e2e.Failure("the running instance suffered\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
