"""The tray on a desktop with a status-notifier host: the indicator carries
the three menu entries, and choosing "open the log folder" from it reaches
the shell's tray handler (the folder is handed to the desktop)."""

import os
import subprocess

import e2e_support as e2e

LOGS_LABEL = "打开日志文件夹"


def test(session_factory):
    s = session_factory("tray")
    output = os.path.join(s.root, "watcher.out")
    with open(output, "w") as sink:
        watcher = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "sni_watcher.py"),
             LOGS_LABEL], env=s.env, stdout=sink, stderr=subprocess.STDOUT)
    try:
        def watched():
            with open(output) as f:
                return f.read()
        e2e.wait_for(lambda: "[watcher] owns" in watched(), what="the stand-in watcher")
        orvo, window = s.start_ready()
        e2e.wait_for(lambda: "[watcher] clicked" in watched(),
                     what="the tray menu to be read and clicked\n" + watched() + s.report())
        labels = "[watcher] labels ['显示 orvo', '打开日志文件夹', '退出 orvo']"
        if labels not in watched():
            raise e2e.Failure("unexpected tray menu:\n" + watched())
        log_dir = os.path.dirname(s.log_path)
        e2e.wait_for(lambda: log_dir in s.opened_targets(),
                     what="the log folder to be opened: %r" % s.opened_targets())
        if orvo.poll() is not None:
            raise e2e.Failure("orvo ended\n" + s.report())
    finally:
        watcher.kill()
        watcher.wait()


if __name__ == "__main__":
    e2e.run(test)
