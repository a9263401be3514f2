"""Downloads that the server's page starts land in the download folder under
safe names, never over an existing file, each told in desktop.log and by a
notification; a data: navigation that is no download stays refused."""

import os
import time

import e2e_support as e2e
import page_app
import page_calls

LONG_NAME = "L" * 296 + ".txt"  # 300 bytes


def link(i, attrs, text):
    return ('<a id="l%d" style="position:absolute;left:20px;top:%dpx;width:300px;height:30px;'
            'display:block;background:#ccd" %s>%s</a>' % (i, 20 + 40 * i, attrs, text))


def spot(i):
    return (60, 35 + 40 * i)


INDEX = ("""<!doctype html>
<html><head><meta charset="utf-8"><title>orvo | downloads</title><!--report--></head><body>
""" + link(0, 'download="notes.json" href="data:application/json;charset=utf-8,%7B%22a%22%3A1%7D"',
           "data") +
    link(1, 'download="../escape.txt"', "blob") +
    link(2, 'href="/export.bin?token=secret"', "attachment") +
    link(3, 'href="/raw.bin"', "raw") +
    link(4, 'download="%s" href="data:text/plain,long"' % LONG_NAME, "long") +
    link(5, 'href="/linked.bin"', "linked") +
    link(6, 'href="data:text/html,%3Cb%3Enot%20a%20download%3C/b%3E"', "data page") +
    """<script>
"use strict";
document.getElementById("l1").href = URL.createObjectURL(new Blob(["blob bytes"]));
// Frames of data: and blob: documents are no downloads: they stay refused.
const tell = (what) => "<script>fetch('" + location.origin + "/report', {method: 'POST', " +
    "body: '" + what + " frame loaded', mode: 'no-cors'})<\\/script>";
for (const src of ["data:text/html," + encodeURIComponent(tell("data")),
                   URL.createObjectURL(new Blob([tell("blob")], {type: "text/html"}))]) {
  const frame = document.createElement("iframe");
  frame.style = "position:absolute;left:400px;top:20px";
  frame.src = src;
  document.body.appendChild(frame);
}
report("ready");
</script></body></html>
""")

PAGES = {
    "index.html": INDEX,
    "export.bin": "a,b\n1,2\n",
    "raw.bin": "raw bytes",
    "linked.bin": "linked bytes",
}
HEADERS = {
    "/export.bin": {"Content-Type": "text/plain",
                    "Content-Disposition": 'attachment; filename="report.csv"'},
    "/raw.bin": {"Content-Type": "application/x-orvo-raw"},
}


def read(path):
    with open(path, "rb") as f:
        return f.read()


# File name in the download folder -> the bytes it must hold.
EXPECTED = {
    "notes.json": b'{"a":1}',
    "escape.txt": b"blob bytes",  # the "../" gone: nothing lands outside the folder
    "report.csv": b"older",  # there before: never overwritten
    "report (1).csv": b"a,b\n1,2\n",
    "raw.bin": b"raw bytes",
    "L" * 251 + ".txt": b"long",  # cut to 255 bytes, the extension kept
    "linked.bin": b"linked bytes",
}


def choose_menu_item(s, window, at, downs):
    """Right-clicks at the point and chooses the menu's item number `downs`."""
    s.x("xdotool", "mousemove", "--window", str(window), str(at[0]), str(at[1]))
    time.sleep(0.15)
    s.x("xdotool", "click", "3")
    time.sleep(0.6)
    s.x("xdotool", "key", *(["Down"] * downs), "Return")


def test(session_factory):
    s = session_factory("downloads")
    app = page_app.PageApp(s, PAGES, HEADERS)
    folder = os.path.join(s.home, "Downloads")
    os.makedirs(folder)
    with open(os.path.join(folder, "report.csv"), "w") as f:
        f.write("older")
    with page_calls.NotificationService(s) as notices:
        orvo = s.start()
        window = s.main_window()
        app.wait_report("ready")
        for i in range(5):
            s.click(window, *spot(i))
            time.sleep(0.3)
        choose_menu_item(s, window, spot(5), 3)  # "Download Linked File"
        s.click(window, *spot(6))

        def landed():
            names = set(os.listdir(folder))
            return names == set(EXPECTED) and names
        e2e.wait_for(landed, what="the downloads: %r\n%s" % (os.listdir(folder), s.report()))
        for name, data in EXPECTED.items():
            if read(os.path.join(folder, name)) != data:
                raise e2e.Failure("%s holds %r" % (name, read(os.path.join(folder, name))))
        if os.path.exists(os.path.join(s.home, "escape.txt")):
            raise e2e.Failure("a download left the folder")
        for name, data in EXPECTED.items():
            if name == "report.csv":
                continue
            s.wait_log("download finished: %s (%d bytes)" % (name, len(data)))
            e2e.wait_for(lambda: "'Downloaded %s' '%s'" % (name, folder) in notices.shown(),
                         what="the notification of %s: %s" % (name, notices.shown()))
        s.wait_log("navigation refused: data:text/html,")
        if "not a download" in s.title(window) or orvo.poll() is not None:
            raise e2e.Failure("the data: page showed or orvo ended\n" + s.report())
        s.wait_log("navigation refused: data:text/html,%3Cscript")
        if any("frame loaded" in r for r in app.reports()):
            raise e2e.Failure("a data: or blob: frame loaded: %r" % app.reports())
        if "secret" in s.log():
            raise e2e.Failure("a URL's query was logged\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
