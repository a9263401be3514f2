"""Shared helpers of the end-to-end tests: one Xvfb display, a temporary home
with its own XDG folders, the real `orvo` binary, and ways to look at what
it does (window titles, screenshots, desktop.log, files).

Every wait is bounded; a test that cannot see what it expects fails with the
log and the last window title in its message.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import layout

DEFAULT_TIMEOUT = 20.0


class Failure(Exception):
    pass


def wait_for(predicate, timeout=DEFAULT_TIMEOUT, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


def descendants(pid):
    """Every live descendant of pid, found through the parent links in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        rest = stat_fields(int(entry))
        if rest is None or len(rest) < 2 or rest[0] == "Z":
            continue
        children.setdefault(int(rest[1]), []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (state, parent,
    ...), or None when the process is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    # The command name is in parentheses and may hold blanks.
    return stat[stat.rfind(")") + 2:].split()


def is_alive(pid):
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


class Session:
    """One test's world: a display, a home, and the orvo processes it starts."""

    def __init__(self, orvo, name, screen="1600x1000x24", window_manager=None):
        self.orvo = os.path.abspath(orvo)
        self.root = tempfile.mkdtemp(prefix="orvo-e2e-%s-" % name)
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        self.bin = os.path.join(self.root, "bin")
        self.opened = os.path.join(self.root, "xdg-open.log")
        for folder in (self.home, self.runtime, self.bin):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        # What the shell hands to the desktop is recorded instead of opened.
        fake = os.path.join(self.bin, "xdg-open")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.opened)
        os.chmod(fake, 0o755)
        self._store_free_port()
        self.processes = []
        self.xvfb = None
        self.display = None
        self.screen = screen
        self._start_xvfb()
        self.env = self._environment()
        self.window_manager = None
        if window_manager == "openbox":
            self._start_openbox()
        elif window_manager is not None:
            raise Failure("unknown window manager %r" % window_manager)

    # ---- set-up and tear-down ----

    def _store_free_port(self):
        """Stores a port the system says is free as the remembered server port,
        so this test's server stays clear of the fixed candidate ports that
        tests running beside it may hold."""
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        os.makedirs(self.config_dir, exist_ok=True)
        with open(os.path.join(self.config_dir, "ui-prefs.json"), "w", encoding="utf-8") as f:
            json.dump({"serverPort": port}, f)

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten",
             "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise Failure("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended before it named its display")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def _start_openbox(self):
        """A real window manager on the display, for what bare Xvfb cannot
        show: minimizing, maximizing, raising."""
        log = open(os.path.join(self.root, "openbox.out"), "wb")
        self.window_manager = subprocess.Popen(
            ["openbox", "--sm-disable"], env=self._environment(), stdout=log,
            stderr=subprocess.STDOUT)
        log.close()

        def managing():
            result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                    capture_output=True, text=True, timeout=10)
            return "window id" in result.stdout
        wait_for(managing, 15, what="openbox to manage the display")

    def use_page(self, html):
        """Runs orvo from a copy whose server serves `html` as its page: the
        executable (hard-linked where the file system allows) beside its own
        resources folder with the sample server. The page may POST a report
        to /__report; it lands in self.page_report."""
        app = os.path.join(self.root, "app")
        public = os.path.join(app, "resources", "server", "public")
        os.makedirs(public)
        source = os.path.dirname(os.path.realpath(self.orvo))
        with open(os.path.join(source, "resources", "server", "desktop-server.cjs"),
                  encoding="utf-8") as f:
            server = f.read()
        self.page_report = os.path.join(self.root, "page-report.json")
        hook = ('  if (req.method === "POST" && urlPath === "/__report") {\n'
                '    const chunks = [];\n'
                '    req.on("data", (chunk) => chunks.push(chunk));\n'
                '    req.on("end", () => {\n'
                '      fs.writeFileSync(%s, Buffer.concat(chunks));\n'
                '      res.writeHead(204);\n'
                '      res.end();\n'
                '    });\n'
                '    return;\n'
                '  }\n' % json.dumps(self.page_report))
        anchor = "  if (urlPath === IDENTITY_PATH) {"
        if anchor not in server:
            raise Failure("the sample server changed: no place for the report hook")
        with open(os.path.join(app, "resources", "server", "desktop-server.cjs"), "w",
                  encoding="utf-8") as f:
            f.write(server.replace(anchor, hook + anchor, 1))
        with open(os.path.join(public, "index.html"), "w", encoding="utf-8") as f:
            f.write(html)
        target = os.path.join(app, "orvo")
        try:
            os.link(self.orvo, target)
        except OSError:
            shutil.copy2(self.orvo, target)
        self.orvo = target

    def use_server(self, script):
        """Runs orvo from a copy whose bundled server is `script` (the text of
        a desktop-server.cjs), with the build's bundled runtime if it has one."""
        build = os.path.dirname(self.orvo)
        app = os.path.join(self.root, "app")
        server_dir = os.path.join(app, "resources", "server")
        os.makedirs(server_dir)
        shutil.copy2(self.orvo, os.path.join(app, "orvo"))
        with open(os.path.join(server_dir, "desktop-server.cjs"), "w") as f:
            f.write(script)
        if os.path.isdir(os.path.join(build, "resources", "node")):
            shutil.copytree(os.path.join(build, "resources", "node"),
                            os.path.join(app, "resources", "node"))
        self.orvo = os.path.join(app, "orvo")

    def _environment(self):
        env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "GDK_BACKEND", "VEXO_DESKTOP_API_TOKEN"):
            env.pop(key, None)
        env.update({
            "DISPLAY": self.display,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "VEXO_DESKTOP_NODE": "/usr/bin/node",
            "PATH": self.bin + ":" + env.get("PATH", "/usr/bin:/bin"),
            "NO_AT_BRIDGE": "1",
        })
        return env

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                for child in descendants(process.pid):
                    try:
                        os.kill(child, signal.SIGKILL)
                    except OSError:
                        pass
                process.kill()
                process.wait()
        if getattr(self, "window_manager", None) is not None:
            self.window_manager.terminate()
            try:
                self.window_manager.wait(5)
            except subprocess.TimeoutExpired:
                self.window_manager.kill()
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- the application ----

    def start(self, *args, env=None):
        environment = dict(self.env)
        if env:
            environment.update(env)
        output = os.path.join(self.root, "orvo-%d.out" % len(self.processes))
        with open(output, "wb") as sink:
            process = subprocess.Popen([self.orvo] + list(args), env=environment, cwd=self.root,
                                       stdout=sink, stderr=subprocess.STDOUT)
        process.output_path = output
        self.processes.append(process)
        return process

    def wait_exit(self, process, timeout=DEFAULT_TIMEOUT):
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the process did not end within %ss\n%s" % (timeout, self.report()))

    @property
    def config_dir(self):
        return os.path.join(self.home, ".config", "io.orvo.app")

    @property
    def log_path(self):
        return os.path.join(self.home, ".local", "share", "io.orvo.app", "logs", "desktop.log")

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def log_lines(self):
        # Each line: "<timestamp> <message>".
        return [line.split(" ", 1)[1] for line in self.log().splitlines() if " " in line]

    def wait_log(self, text, timeout=DEFAULT_TIMEOUT, count=1):
        return wait_for(lambda: self.log().count(text) >= count, timeout,
                        what="%r in desktop.log\n%s" % (text, self.report()))

    def opened_targets(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def ui_prefs(self):
        with open(os.path.join(self.config_dir, "ui-prefs.json"), encoding="utf-8") as f:
            return json.load(f)

    def report(self):
        titles = []
        try:
            titles = [self.title(w) for w in self.visible_windows()]
        except Exception:  # the display may be gone already
            pass
        outputs = ""
        for process in self.processes:
            try:
                with open(process.output_path, errors="replace") as f:
                    outputs += "--- output of pid %d ---\n%s\n" % (process.pid, f.read()[-3000:])
            except OSError:
                pass
        return "visible windows: %r\n--- desktop.log ---\n%s%s" % (titles, self.log(), outputs)

    # ---- the display ----

    def x(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=30)
        if check and result.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def visible_windows(self, name="."):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                env=self.env, capture_output=True, text=True, timeout=30)
        return [int(w) for w in result.stdout.split()]

    def title(self, window):
        return self.x("xdotool", "getwindowname", str(window), check=False).strip()

    def start_ready(self, *args, env=None):
        """Starts orvo and waits until its window shows the sample page ready;
        answers the process and the window."""
        process = self.start(*args, env=env)
        window = self.main_window()
        self.wait_title(window, layout.READY_TITLE)
        return process, window

    def second_start(self, window, *args, code=0):
        """Starts orvo again while it runs; checks the exit code of that start
        and that the running instance shows its window. Answers the output."""
        second = self.start(*args)
        ended = self.wait_exit(second)
        with open(second.output_path, errors="replace") as f:
            output = f.read()
        if ended != code:
            raise Failure("the second start exited with %d, expected %d: %r\n%s" % (
                ended, code, output[-500:], self.report()))
        wait_for(lambda: window in self.visible_windows(), what="the window to show again\n" +
                 self.report())
        return output

    def main_window(self, timeout=DEFAULT_TIMEOUT):
        return wait_for(lambda: next(iter(self.visible_windows("^orvo")), None), timeout,
                        what="a visible orvo window\n" + self.report())

    def wait_title(self, window, text, timeout=DEFAULT_TIMEOUT):
        return wait_for(lambda: text in self.title(window), timeout,
                        what="a window title with %r (now %r)\n%s" % (
                            text, self.title(window), self.report()))

    def click(self, window, x, y):
        self.x("xdotool", "mousemove", "--window", str(window), str(x), str(y))
        time.sleep(0.15)
        self.x("xdotool", "click", "1")

    def screenshot(self, path, window="root"):
        self.x("import", "-window", str(window), path)
        return path

    def colours(self, path):
        return int(self.x("convert", path, "-format", "%k", "info:").strip())

    def wait_painted(self, window, path, minimum=8, timeout=DEFAULT_TIMEOUT):
        """A screenshot of the window with at least `minimum` distinct colours."""
        def painted():
            self.screenshot(path, window)
            return self.colours(path) >= minimum
        wait_for(painted, timeout, interval=0.3, what="the window to be painted\n" + self.report())
        return path


def run(test):
    """Runs test(session_factory) and reports like a test runner: exit 0 or 1."""
    orvo = sys.argv[1]
    sessions = []

    def factory(name, **kwargs):
        session = Session(orvo, name, **kwargs)
        sessions.append(session)
        return session

    try:
        test(factory)
    except Failure as failure:
        print("FAILED: %s" % failure)
        sys.exit(1)
    finally:
        for session in sessions:
            session.close()
    print("passed")
