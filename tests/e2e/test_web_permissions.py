"""Web permission requests in the real window, with a stand-in notification
service on the session bus: the server's own page, in the top frame, is
granted notifications, and its notification reaches the desktop with the
application's name and icon (a click on it shows the window again and
reaches the page); a sub-frame's request is denied; geolocation, the camera
and the microphone are refused at once, and each refusal that reaches orvo
is logged once however often the page asks.

The session gets a sound server of its own with one silent source, so the
engine has a microphone to ask for. It has no camera: the engine refuses
that request itself before asking anyone."""

import os
import shutil
import subprocess
import time

from gi.repository import Gio, GLib

import e2e_support as e2e
import page_app
import page_calls

FRAME = (120, 150)
NOTIFY = (120, 40)
DEVICES = (120, 290)
MINIMIZE = (120, 360)

INDEX = """<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | permissions</title><!--report-->
<style>
  body { margin: 0; }
  button, iframe { position: absolute; left: 20px; width: 200px; border: 0; }
  #notify { top: 20px; height: 40px; } #frame { top: 100px; height: 100px; }
  #devices { top: 270px; height: 40px; } #minimize { top: 340px; height: 40px; }
</style></head>
<body>
<button id="notify">notify</button>
<iframe id="frame" src="/frame.html"></iframe>
<button id="devices">devices</button>
<button id="minimize">minimize</button>
<script>
"use strict";
document.getElementById("notify").onclick = async () => {
  const answer = await Notification.requestPermission();
  await report("top " + answer);
  const n = new Notification("Build done", { body: "All 12 steps passed" });
  n.onclick = () => report("notification clicked");
};
document.getElementById("devices").onclick = () => {
  const start = performance.now();
  const took = () => Math.round(performance.now() - start);
  navigator.geolocation.getCurrentPosition(() => report("geolocation granted"),
    (e) => report("geolocation error " + e.code + " in " + took()));
  navigator.mediaDevices.getUserMedia({ video: true }).then(() => report("camera granted"),
    (e) => report("camera refused " + e.name + " in " + took()));
  navigator.mediaDevices.getUserMedia({ audio: true }).then(() => report("microphone granted"),
    (e) => report("microphone refused " + e.name + " in " + took()));
};
document.getElementById("minimize").onclick = () => window.__ORVO__.invoke("plugin:window|minimize");
report("loaded " + Notification.permission);
</script></body></html>
"""

FRAME_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><!--report--></head>
<body style="margin:0;background:#cdf;height:100px" onclick="ask()">frame
<script>
async function ask() { report("frame " + await Notification.requestPermission()); }
</script></body></html>
"""


def click_notification(bus, notification_id):
    bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                  "io.orvo.test.Clicker", "Click", GLib.Variant("(u)", (notification_id,)), None, 0,
                  5000, None)


class SoundServer:
    """A sound server of the session's own with one silent source."""

    def __init__(self, s):
        self.s = s

    def __enter__(self):
        if shutil.which("pulseaudio") is None:
            raise e2e.Failure("pulseaudio is missing (scripts/install-deps.sh installs it)")
        self.output = open(os.path.join(self.s.root, "pulseaudio.out"), "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm",
             "-L", "module-null-source", "-L", "module-native-protocol-unix"],
            env=self.s.env, stdout=self.output, stderr=subprocess.STDOUT)
        socket = os.path.join(self.s.runtime, "pulse", "native")
        e2e.wait_for(lambda: os.path.exists(socket), what="the sound server")
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()
        self.output.close()


def test(session_factory):
    s = session_factory("web-permissions", window_manager="openbox")
    app = page_app.PageApp(s, {"index.html": INDEX, "frame.html": FRAME_PAGE})
    with page_calls.NotificationService(s) as service, SoundServer(s):
        orvo = s.start()
        window = s.main_window()
        app.wait_report("loaded default")

        # A sub-frame of the server's own origin asks upon a click in it.
        s.click(window, *FRAME)
        app.wait_report("frame denied")
        time.sleep(1.2)  # clear of the frame's click

        # The top frame asks upon the user's click: granted, and shown.
        s.click(window, *NOTIFY)
        app.wait_report("top granted")
        e2e.wait_for(lambda: "[notify] shown 'Build done' 'All 12 steps passed'" in service.shown(),
                     what="the notification on the desktop\n" + service.shown() + s.report())
        detail = next(line for line in service.shown().splitlines() if "detail id=" in line)
        if "app='orvo'" not in detail or "icon=image-data" not in detail or \
                "'default'" not in detail:
            raise e2e.Failure("not the application's clickable notification: %r" % detail)
        notification_id = int(detail.split("id=", 1)[1].split()[0])

        # Geolocation, camera, microphone: refused at once, however often
        # asked.
        kinds = ("geolocation error 1 in ", "camera refused ", "microphone refused NotAllowedError ")
        for rounds in range(1, 4):
            s.click(window, *DEVICES)
            e2e.wait_for(lambda: all(len([r for r in app.reports() if r.startswith(kind)]) == rounds
                                     for kind in kinds),
                         what="round %d of refused requests: %r" % (rounds, app.reports()))
        for report in app.reports():
            if report.startswith(kinds):
                if int(report.rsplit(" in ", 1)[1]) > 2000:
                    raise e2e.Failure("a request was left waiting: %r" % report)
        origin = "http://127.0.0.1:%d" % s.ui_prefs()["serverPort"]
        s.wait_log("permission refused: geolocation for " + origin)
        s.wait_log("permission refused: microphone for " + origin)
        refused = [line for line in s.log_lines() if line.startswith("permission refused: ")]
        expected = ["permission refused: %s for %s" % (kind, origin)
                    for kind in ("notification", "geolocation", "microphone")]
        if sorted(refused) != sorted(expected):
            raise e2e.Failure("refusals logged: %r, expected each of %r once" % (refused, expected))

        # A click on the notification shows the minimized window and tells
        # the page.
        s.click(window, *MINIMIZE)
        e2e.wait_for(lambda: "_NET_WM_STATE_HIDDEN" in s.x("xprop", "-id", str(window),
                                                           "_NET_WM_STATE", check=False),
                     what="the window to be minimized")
        click_notification(Gio.bus_get_sync(Gio.BusType.SESSION, None), notification_id)
        app.wait_report("notification clicked")
        e2e.wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in s.x("xprop", "-id", str(window),
                                                               "_NET_WM_STATE", check=False),
                     what="the window to show again")
        if orvo.poll() is not None:
            raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
