"""A download that cannot be written, or that the window's end cuts short,
fails cleanly: no partial file is left, the failure is logged and told, and
orvo stays up (or ends as asked)."""

import os
import time

import e2e_support as e2e
import page_app
import page_calls

INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | failing downloads</title><!--report--></head>
<body>
<a id="data" style="position:absolute;left:20px;top:20px;width:300px;height:30px;display:block;
   background:#ccd" download="notes.json" href="data:text/plain,notes">data</a>
<a id="held" style="position:absolute;left:20px;top:60px;width:300px;height:30px;display:block;
   background:#ccd" href="/held.bin">held</a>
<a id="quit" style="position:absolute;left:20px;top:100px;width:300px;height:30px;display:block;
   background:#ccd" href="#" onclick="window.__ORVO__.invoke('quit_app'); return false">quit</a>
<script>report("ready");</script></body></html>
"""
HEADERS = {"/held.bin": {"Content-Type": "application/octet-stream", "Content-Length": "1000000",
                         "X-Test-Hold": "1"}}
DATA = (60, 35)
HELD = (60, 75)
QUIT = (60, 115)


def every_file(folder):
    found = []
    for root, _, files in os.walk(folder):
        found += [os.path.join(root, name) for name in files]
    return found


def use_download_folder(s, folder):
    config = os.path.join(s.home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="%s"\n' % folder)


def unwritable(s, orvo, window, notices, folder, expected_reason):
    """Clicks the data: download; it fails with the reason and leaves no
    file of it below the folder."""
    s.click(window, *DATA)
    line = s.wait_log("download failed: notes.json: ")
    text = [l for l in s.log_lines() if l.startswith("download failed: notes.json: ")][-1]
    if expected_reason not in text:
        raise e2e.Failure("failure logged as %r" % text)
    e2e.wait_for(lambda: "'Download failed' 'notes.json: " in notices.shown(),
                 what="the failure notification: " + notices.shown())
    time.sleep(0.5)
    left = [f for f in every_file(folder) if os.path.basename(f).startswith("notes")]
    if left or "download finished" in s.log():
        raise e2e.Failure("files left: %r\n%s" % (left, s.report()))
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())
    return line


def test(session_factory):
    # A download folder that cannot be made: its parent is a file.
    s = session_factory("download-failure")
    app = page_app.PageApp(s, {"index.html": INDEX, "held.bin": "x" * 4096}, HEADERS)
    blocker = os.path.join(s.home, "blocker")
    with open(blocker, "w") as f:
        f.write("a file, not a folder")
    use_download_folder(s, os.path.join(blocker, "Downloads"))
    with page_calls.NotificationService(s) as notices:
        orvo = s.start()
        window = s.main_window()
        app.wait_report("ready")
        unwritable(s, orvo, window, notices, s.home, "cannot be used: Not a directory (os error 20)")

    # A folder without write permission (root may write anywhere).
    if os.geteuid() != 0:
        s = session_factory("download-readonly")
        app = page_app.PageApp(s, {"index.html": INDEX}, HEADERS)
        folder = os.path.join(s.home, "Downloads")
        os.makedirs(folder)
        os.chmod(folder, 0o500)
        with page_calls.NotificationService(s) as notices:
            orvo = s.start()
            window = s.main_window()
            app.wait_report("ready")
            unwritable(s, orvo, window, notices, folder, "")

    # A download still running when orvo quits leaves no partial file.
    s = session_factory("download-cut")
    app = page_app.PageApp(s, {"index.html": INDEX, "held.bin": "x" * 4096}, HEADERS)
    folder = os.path.join(s.home, "Downloads")
    orvo = s.start()
    window = s.main_window()
    app.wait_report("ready")
    s.click(window, *HELD)
    s.wait_log("download started: held.bin (1000000 bytes)")
    e2e.wait_for(lambda: every_file(folder), what="the partial file")
    s.click(window, *QUIT)
    code = s.wait_exit(orvo)
    if code != 0 or every_file(folder):
        raise e2e.Failure("exit %d, left %r\n%s" % (code, every_file(folder), s.report()))
    s.wait_log("download failed: held.bin: orvo quit (")


if __name__ == "__main__":
    e2e.run(test)
