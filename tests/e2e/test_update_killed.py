"""orvo killed in the middle of updating itself: while the package
downloads, while the new tree is being written beside the installed one,
and as soon as the new tree is in place (before or during the restart).
Each time the folder holds a complete tree, old or new, that starts and
shows its window, and that start clears what the update left behind (the
partial download, the half-written tree)."""

import os
import shutil
import time

import e2e_support as e2e
import layout
import update_fixture as fx

NEW = "0.4.1"
# Enough data that writing the new tree takes a while.
PADDING = 48 * 1024 * 1024


def partial_files(s, apps):
    folder = os.path.join(s.home, ".cache", "io.orvo.app", "updates")
    return [name for name in os.listdir(folder) if name.endswith(".part")] \
        if os.path.isdir(folder) else []


def staging_exists(s, apps):
    return os.path.isdir(os.path.join(apps, "orvo.next"))


def exchanged(s, apps):
    try:
        return fx.read_version(os.path.join(apps, "orvo")) == NEW
    except OSError:
        return False


KILL_POINTS = [
    ("while the package downloads", partial_files),
    ("while the new tree is written", staging_exists),
    ("once the new tree is in place", exchanged),
]


def wait_point(s, apps, orvo, reached, timeout=60):
    deadline = time.monotonic() + timeout
    while not reached(s, apps):
        if time.monotonic() > deadline or orvo.poll() is not None:
            raise e2e.Failure("the update never got there\n" + s.report())
        time.sleep(0.001)


def test(session_factory):
    with fx.update_world(session_factory, "update-killed") as (build, s, releases):
        files = releases.release(NEW, padding=PADDING)
        with fx.Server(build, files):
            for number, (name, reached) in enumerate(KILL_POINTS):
                apps = os.path.join(s.root, "apps-%d" % number)
                s.orvo = releases.install(apps)
                orvo, window = s.start_ready()
                fx.click_answer(s, window, layout.UPDATE_CHECK, "update:available " + NEW)
                s.click(window, *layout.UPDATE_INSTALL)
                wait_point(s, apps, orvo, reached)
                fx.kill_tree(orvo)

                tree = os.path.join(apps, "orvo")
                version = fx.read_version(tree)
                if version not in (fx.CURRENT, NEW):
                    raise e2e.Failure("%s: the tree says VERSION %r" % (name, version))
                again, window = s.start_ready()
                s.wait_painted(window, os.path.join(s.root, "killed-%d.png" % number))
                expected = ["orvo"] if fx.read_version(tree) == fx.CURRENT else \
                    ["orvo", "orvo.previous"]
                e2e.wait_for(lambda: sorted(os.listdir(apps)) == expected, what="%s: %r beside "
                             "the tree after a start, now %r" % (name, expected, os.listdir(apps)))
                e2e.wait_for(lambda: not partial_files(s, apps), what="%s: the partial download "
                             "to go: %r" % (name, partial_files(s, apps)))
                if len(expected) == 2 and fx.read_version(os.path.join(apps, "orvo.previous")) != \
                        fx.CURRENT:
                    raise e2e.Failure("%s: orvo.previous is not the old tree" % name)
                s.click(window, *layout.QUIT)
                s.wait_exit(again)
                shutil.rmtree(apps)


if __name__ == "__main__":
    e2e.run(test)
