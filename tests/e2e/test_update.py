"""Self-update of a per-user install: orvo installed from a bundle tarball
finds a newer signed release on the update server through the page's update
panel, shows the download's progress, installs it and restarts into the new
tree: the running executable is the new tree's file, whose VERSION is the
new one, and the old tree is kept as orvo.previous."""

import os
import re
import time

import e2e_support as e2e
import layout
import update_fixture as fx

NEW = "0.4.1"


def watch_download(s, window, first_pid, timeout=60):
    """The percentages the panel showed until orvo started again."""
    percents = []
    deadline = time.monotonic() + timeout
    while len(fx.startups(s)) < 2:
        if time.monotonic() > deadline:
            raise e2e.Failure("orvo did not restart after the install\n" + s.report())
        text = fx.title_answer(s, window)[1]
        match = re.fullmatch(r"update:downloading (\d+)%", text)
        if match and (not percents or percents[-1] != int(match.group(1))):
            percents.append(int(match.group(1)))
        if text.startswith("update:error"):
            raise e2e.Failure("the update failed: %s\n%s" % (text, s.report()))
        if not e2e.is_alive(first_pid):
            raise e2e.Failure("orvo ended instead of restarting\n" + s.report())
        time.sleep(0.02)
    return percents


def test(session_factory):
    with fx.update_world(session_factory, "update") as (build, s, releases):
        apps = os.path.join(s.root, "apps")
        s.orvo = releases.install(apps)
        tree = os.path.join(apps, "orvo")
        old_inode = os.stat(s.orvo).st_ino
        files = releases.release(NEW, notes="Starts faster.\nThe tray menu is fixed.")
        package = len(files["/releases/app/orvo-%s-%s.tar.gz" % (NEW, fx.TARGET)])
        # About two seconds of download, to watch its progress.
        with fx.Server(build, files, rate=max(package // 2, 64 * 1024)) as server:
            orvo, window = s.start_ready()
            fx.click_answer(s, window, layout.UPDATE_CHECK, "update:available " + NEW)
            s.click(window, *layout.UPDATE_INSTALL)
            percents = watch_download(s, window, orvo.pid)
            pid = fx.startups(s)[-1]
            if pid != orvo.pid:
                s.processes.append(fx.Foreign(pid))
            window = s.main_window()
            s.wait_title(window, layout.READY_TITLE)

            if not any(0 < p < 100 for p in percents) or percents != sorted(percents):
                raise e2e.Failure("the page showed no rising progress: %r" % percents)
            wanted = [fx.MANIFEST_PATH, "/releases/app/orvo-%s-%s.tar.gz" % (NEW, fx.TARGET)]
            if [path for path in server.requests if path in wanted] != wanted:
                raise e2e.Failure("the server saw %r" % server.requests)

        # The restarted process runs the new tree's executable.
        exe = "/proc/%d/exe" % pid
        if os.readlink(exe) != os.path.realpath(s.orvo):
            raise e2e.Failure("orvo runs %s, not %s" % (os.readlink(exe), s.orvo))
        if os.stat(exe).st_ino != os.stat(s.orvo).st_ino or os.stat(exe).st_ino == old_inode:
            raise e2e.Failure("the running executable is not the new tree's file")
        if fx.read_version(tree) != NEW:
            raise e2e.Failure("the installed VERSION says %s" % fx.read_version(tree))
        previous = os.path.join(apps, "orvo.previous")
        if sorted(os.listdir(apps)) != ["orvo", "orvo.previous"] or \
                fx.read_version(previous) != fx.CURRENT:
            raise e2e.Failure("beside the new tree: %r" % os.listdir(apps))
        # Each step left its line in the log, in order, before the restart.
        log = s.log()
        steps = ["update check: v%s offered (running v%s)" % (NEW, fx.CURRENT),
                 "update download finished: v%s, %d bytes, signature verified" % (NEW, package),
                 "update installed: v%s \u2192 v%s, restarting" % (fx.CURRENT, NEW),
                 "exit", "startup v"]
        at = 0
        for step in steps:
            found = log.find(step, at)
            if found < 0:
                raise e2e.Failure("no %r after the earlier steps in desktop.log:\n%s" % (step, log))
            at = found + len(step)
        scripts = fx.command_lines(e2e.descendants(pid))
        if os.path.join(tree, "resources", "server", "desktop-server.cjs") not in scripts:
            raise e2e.Failure("the new process serves no server of %s: %r" % (tree, scripts))

        s.click(window, *layout.QUIT)
        e2e.wait_for(lambda: not e2e.is_alive(pid), what="orvo to quit\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
