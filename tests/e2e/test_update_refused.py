"""Packages that must not be installed: one changed after it was signed and
one signed by a key the build does not know. Each is refused with its
error on the page, nothing of it is kept in the download folder, the
installed tree stays byte for byte as it was and orvo keeps running."""

import os

import e2e_support as e2e
import layout
import update_fixture as fx

NEW = "0.4.1"
PACKAGE = "/releases/app/orvo-%s-%s.tar.gz" % (NEW, fx.TARGET)


def tampered(releases):
    files = releases.release(NEW, name="tampered")
    data = bytearray(files[PACKAGE])
    data[len(data) // 2] ^= 0x01  # same length, one bit changed
    files[PACKAGE] = bytes(data)
    return files


def other_key(releases):
    return releases.release(NEW, key=releases.other_key(), name="other-key")


CASES = [
    ("changed after signing", tampered,
     "update:error:signature verification failed: the package does not match its signature"),
    ("signed with another key", other_key,
     "update:error:signature verification failed: the package was signed with another key"),
]


def test(session_factory):
    with fx.update_world(session_factory, "update-refused") as (build, s, releases):
        apps = os.path.join(s.root, "apps")
        s.orvo = releases.install(apps)
        before = fx.snapshot(apps)
        downloads = os.path.join(s.home, ".cache", "io.orvo.app", "updates")
        with fx.Server(build, {}) as server:
            orvo, window = s.start_ready()
            for name, make, error in CASES:
                server.files = make(releases)
                fx.click_answer(s, window, layout.UPDATE_CHECK, "update:available " + NEW)
                fx.click_answer(s, window, layout.UPDATE_INSTALL, error)
                if PACKAGE not in server.requests:
                    raise e2e.Failure("%s: the package was never fetched" % name)
                server.requests.clear()
                if fx.snapshot(apps) != before:
                    raise e2e.Failure("%s: the installed tree changed" % name)
                kept = os.listdir(downloads) if os.path.isdir(downloads) else []
                if kept:
                    raise e2e.Failure("%s: the download folder keeps %r" % (name, kept))
                if orvo.poll() is not None:
                    raise e2e.Failure("%s: orvo ended\n%s" % (name, s.report()))


if __name__ == "__main__":
    e2e.run(test)
