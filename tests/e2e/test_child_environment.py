"""A token given through VEXO_DESKTOP_API_TOKEN reaches the server through
its own environment and no other child: neither the webview's processes nor
the desktop's launcher (nor what that starts) inherit it. The launcher also
inherits no descriptor of the shell beyond standard input, output and
error."""

import os

import e2e_support as e2e
import layout

TOKEN = "e2e-token-" + "7" * 40


def environment_of(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return None


def test(session_factory):
    s = session_factory("child-environment")
    # The launcher stand-in writes down the environment it was started with
    # and the descriptors it holds (a program it starts inherits those).
    dump = os.path.join(s.root, "launcher.env")
    fds = os.path.join(s.root, "launcher.fds")
    with open(os.path.join(s.bin, "xdg-open"), "w") as f:
        f.write('#!/bin/sh\nenv > "%s"\nls -l /proc/self/fd > "%s"\nprintf "%%s\\n" "$*" >> "%s"\n'
                % (dump, fds, s.opened))
    orvo, window = s.start_ready(env={"VEXO_DESKTOP_API_TOKEN": TOKEN})
    entry = ("VEXO_DESKTOP_API_TOKEN=" + TOKEN).encode()

    children = {pid: e2e.command_name(pid) for pid in e2e.descendants(orvo.pid)}
    servers = [pid for pid, name in children.items() if name == "node"]
    engines = [pid for pid, name in children.items() if name.startswith("WebKit")]
    if len(servers) != 1 or not engines:
        raise e2e.Failure("children: %r\n%s" % (children, s.report()))
    if entry not in (environment_of(servers[0]) or []):
        raise e2e.Failure("the server did not get the token\n" + s.report())
    for pid in engines:
        variables = environment_of(pid)
        if variables is None or any(v.startswith(b"VEXO_DESKTOP_API_TOKEN=") for v in variables):
            raise e2e.Failure("%s (%d) inherited the token" % (children[pid], pid))

    s.click(window, *layout.LOGS)
    e2e.wait_for(lambda: os.path.exists(dump) and s.opened_targets(),
                 what="the launcher to start\n" + s.report())
    with open(dump, "rb") as f:
        if b"VEXO_DESKTOP_API_TOKEN" in f.read():
            raise e2e.Failure("the launcher inherited the token")
    with open(fds) as f:
        listing = f.read()
    # The listing's own descriptor is the one that names a /proc folder; the
    # redirection gives ls its standard output.
    held = [line.split(" -> ")[0].split()[-1] for line in listing.splitlines()
            if " -> " in line and not line.split(" -> ")[1].startswith("/proc/")]
    if sorted(held, key=int) != ["0", "1", "2"]:
        raise e2e.Failure("the launcher inherited descriptors:\n" + listing)


if __name__ == "__main__":
    e2e.run(test)
