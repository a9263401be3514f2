"""What the end-to-end update tests share: per-user installs made from bundle
tarballs of the test executable `orvo-update-e2e`, signed releases made by
scripts/release.sh with the build's test key, and the loopback HTTPS update
server that the test executable trusts (https://127.0.0.1:47443, with the
build's test certificate).

The test executable is the orvo binary with other update settings compiled
in; in a bundle it is named `orvo`, as in a release. Its own version is
compiled in as well, so newer bundles are the same binary with a newer
VERSION: the tests tell the trees apart by VERSION and by the inode of the
running executable.
"""

import contextlib
import fcntl
import hashlib
import http.server
import os
import re
import shutil
import ssl
import stat
import subprocess
import sys
import threading
import time

import e2e_support as e2e

HOST, PORT = "127.0.0.1", 47443
BASE_URL = "https://%s:%d/releases/app" % (HOST, PORT)
MANIFEST_PATH = "/releases/app/latest.json"
TARGET = "linux-x86_64"
CURRENT = "0.4.0"  # the version compiled into the test executable
# The update server's port is fixed in the test executable: every test of
# any build folder on this machine that serves it takes its turn.
PORT_LOCK = "/tmp/orvo-update-e2e-%d.lock" % PORT
SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class Build:
    """The build folder of the orvo binary under test and its test material."""

    def __init__(self, orvo):
        self.dir = os.path.dirname(os.path.abspath(orvo))
        self.executable = os.path.join(self.dir, "orvo-update-e2e")
        material = os.path.join(self.dir, "update-e2e")
        self.key = os.path.join(material, "keys", "minisign.key")
        self.pubkey = os.path.join(material, "keys", "minisign.pub")
        self.certificate = os.path.join(material, "tls", "server.pem")
        self.certificate_key = os.path.join(material, "tls", "server.key")
        for path in (self.executable, self.key, self.certificate, self.certificate_key):
            if not os.path.isfile(path):
                raise e2e.Failure("%s is missing: build the orvo-update-e2e target" % path)
        self.cmake = cache_value(self.dir, "CMAKE_COMMAND") or "cmake"


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            match = re.match(r"%s:[A-Z]+=(.*)$" % re.escape(name), line.strip())
            if match:
                return match.group(1)
    return None


def run(*args, timeout=120):
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise e2e.Failure("%s failed (%d):\n%s%s" % (" ".join(args), result.returncode,
                                                     result.stdout[-2000:], result.stderr[-2000:]))
    return result.stdout


class Releases:
    """Bundles, tarballs and signed releases of the test executable, in a
    folder of the session."""

    def __init__(self, build, root):
        self.build = build
        self.root = os.path.join(root, "releases")
        os.makedirs(self.root)
        # The bundle's install rules, with the test executable as `orvo`.
        self.staged = os.path.join(self.root, "staged")
        run(build.cmake, "--install", build.dir, "--component", "bundle", "--prefix", self.staged,
            "--strip")
        run("strip", "-o", os.path.join(self.staged, "orvo", "orvo"), build.executable)

    def tarball(self, version, padding=0):
        """orvo-<version>-linux-x86_64.tar.gz of the bundle with this VERSION
        (and, when asked, a file of that many random bytes)."""
        folder = os.path.join(self.root, "tree-%s-%d" % (version, padding))
        shutil.copytree(self.staged, folder, symlinks=True)
        with open(os.path.join(folder, "orvo", "VERSION"), "w", encoding="utf-8") as f:
            f.write(version + "\n")
        if padding:
            with open(os.path.join(folder, "orvo", "resources", "padding.bin"), "wb") as f:
                f.write(os.urandom(padding))
        path = os.path.join(self.root, "orvo-%s-%s.tar.gz" % (version, TARGET))
        run("tar", "-czf", path, "-C", folder, "orvo")
        shutil.rmtree(folder)
        return path

    def release(self, version, key=None, notes="Release notes", padding=0, name="release"):
        """A signed release folder made by scripts/release.sh: answers the
        manifest text and the package bytes, by their URL paths."""
        out = os.path.join(self.root, "%s-%s" % (name, version))
        tarball = self.tarball(version, padding)
        run("bash", os.path.join(SOURCE_DIR, "scripts", "release.sh"), "--key",
            key or self.build.key, "--base-url", BASE_URL, "--notes", notes, "--out", out, tarball)
        os.unlink(tarball)
        package = os.path.basename(tarball)
        with open(os.path.join(out, "latest.json"), "rb") as f:
            manifest = f.read()
        with open(os.path.join(out, package), "rb") as f:
            data = f.read()
        return {MANIFEST_PATH: manifest, "/releases/app/" + package: data}

    def install(self, parent):
        """A per-user install of the current version: its tarball unpacked in
        a folder the user owns. Answers the installed executable."""
        if not hasattr(self, "_current"):
            self._current = self.tarball(CURRENT)
        os.makedirs(parent, exist_ok=True)
        run("tar", "-xzf", self._current, "-C", parent)
        return os.path.join(parent, "orvo", "orvo")

    def other_key(self):
        """A second minisign key, unknown to the test executable."""
        folder = os.path.join(self.root, "other-key")
        os.makedirs(folder)
        run("minisign", "-G", "-W", "-p", os.path.join(folder, "minisign.pub"), "-s",
            os.path.join(folder, "minisign.key"))
        return os.path.join(folder, "minisign.key")




def snapshot(folder):
    """Every entry below folder: its type, mode and, for files, a hash."""
    entries = {}
    for base, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(base, name)
            info = os.lstat(path)
            digest = None
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            entries[os.path.relpath(path, folder)] = (stat.S_IFMT(info.st_mode),
                                                      stat.S_IMODE(info.st_mode), digest)
    return entries


def read_version(tree):
    with open(os.path.join(tree, "VERSION"), encoding="utf-8") as f:
        return f.read().strip()


class Server:
    """The HTTPS update server on 127.0.0.1:47443 with the build's test
    certificate, serving `files` (URL path -> bytes, replaceable while it
    runs). Packages go out in small timed chunks when `rate` (bytes per
    second) is set, so that a download lasts long enough to watch. It stops
    itself after `lifetime` seconds at the latest."""

    def __init__(self, build, files, rate=None, lifetime=110.0):
        self.files = dict(files)
        self.rate = rate
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.requests.append(self.path)
                body = owner.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    if owner.rate and not self.path.endswith(".json"):
                        chunk = 16 * 1024
                        for start in range(0, len(body), chunk):
                            self.wfile.write(body[start:start + chunk])
                            self.wfile.flush()
                            time.sleep(chunk / owner.rate)
                    else:
                        self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass

        self.httpd = http.server.ThreadingHTTPServer((HOST, PORT), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(build.certificate, build.certificate_key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.timer = threading.Timer(lifetime, self.httpd.shutdown)
        self.timer.daemon = True

    def __enter__(self):
        self.thread.start()
        self.timer.start()
        return self

    def __exit__(self, *exc):
        self.timer.cancel()
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)


@contextlib.contextmanager
def update_world(session_factory, name):
    """A session and the releases of the build under test (argv[1]), held in
    this test's turn of the update server's port: (build, session, releases)."""
    build = Build(sys.argv[1])
    session = session_factory(name)
    with open(PORT_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield build, session, Releases(build, session.root)


def startups(session):
    """The pids of the "startup v..." lines of desktop.log, in order."""
    return [int(m) for m in re.findall(r"startup v\S+ pid (\d+) ", session.log())]


def title_answer(session, window):
    """The page's last shown result from the window title: (count, text)."""
    match = re.search(r"\| (\d+) (.*)$", session.title(window))
    return (int(match.group(1)), match.group(2)) if match else (0, "")


def click_answer(session, window, button, expected, timeout=e2e.DEFAULT_TIMEOUT):
    """Clicks a button of the update panel and waits for the panel's answer
    (its next "update:" result that is not download progress); fails when
    the answer does not start with `expected`. Answers the answer."""
    before = title_answer(session, window)[0]
    session.click(window, *button)

    def answered():
        count, text = title_answer(session, window)
        if count > before and text.startswith("update:") and \
                not text.startswith("update:downloading"):
            return text
        return None
    found = e2e.wait_for(answered, timeout, what="an answer of the update panel\n" +
                         session.report())
    if not found.startswith(expected):
        raise e2e.Failure("the update panel answered %r, expected %r\n%s" % (
            found, expected, session.report()))
    return found


def kill_tree(process):
    """SIGKILL to the process and every descendant, as a crash would."""
    for pid in [process.pid] + e2e.descendants(process.pid):
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    process.wait(10)


def command_lines(pids):
    """Every argument of the command lines of these processes."""
    found = []
    for pid in pids:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                found += f.read().decode("utf-8", "replace").split("\0")
        except OSError:
            pass
    return found


class Foreign:
    """A process this test did not start itself (a restarted orvo), in the
    shape the session's clean-up expects of its processes."""

    def __init__(self, pid):
        self.pid = pid
        self.output_path = os.devnull

    def poll(self):
        return None if e2e.is_alive(self.pid) else 0

    def kill(self):
        try:
            os.kill(self.pid, 9)
        except OSError:
            pass

    def wait(self, timeout=10):
        e2e.wait_for(lambda: not e2e.is_alive(self.pid), timeout, what="pid %d to end" % self.pid)
        return 0
