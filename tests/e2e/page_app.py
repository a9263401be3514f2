"""A copy of the orvo binary whose server is tests/e2e/page_server.cjs, so
that a test shows pages of its own, served with the headers it chooses."""

import json
import os
import shutil

import e2e_support as e2e

HERE = os.path.dirname(os.path.abspath(__file__))

# Sends a line to the server's reports.txt (a page that navigates away next
# awaits it first); pages include it as they are.
REPORT_SCRIPT = """<script>
function report(text) {
  return fetch("/report", { method: "POST", body: String(text), mode: "no-cors" });
}
</script>"""


class PageApp:
    def __init__(self, session, pages, headers=None):
        """pages: file name -> HTML text; headers: "/name.html" -> {header: value}."""
        self.session = session
        app = os.path.join(session.root, "app")
        os.makedirs(os.path.join(app, "resources", "server"), exist_ok=True)
        binary = os.path.join(app, "orvo")
        shutil.copy2(session.orvo, binary)
        shutil.copy2(os.path.join(HERE, "page_server.cjs"),
                     os.path.join(app, "resources", "server", "desktop-server.cjs"))
        self.pages = os.path.join(session.root, "pages")
        os.makedirs(self.pages, exist_ok=True)
        for name, text in pages.items():
            with open(os.path.join(self.pages, name), "w", encoding="utf-8") as f:
                f.write(text.replace("<!--report-->", REPORT_SCRIPT))
        with open(os.path.join(self.pages, "headers.json"), "w", encoding="utf-8") as f:
            json.dump(headers or {}, f)
        session.orvo = binary
        session.env["ORVO_TEST_PAGES"] = self.pages

    def reports(self):
        try:
            with open(os.path.join(self.pages, "reports.txt"), encoding="utf-8") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def wait_report(self, prefix, timeout=e2e.DEFAULT_TIMEOUT):
        def found():
            return next((r for r in self.reports() if r.startswith(prefix)), None)
        return e2e.wait_for(found, timeout, what="a report starting with %r: %r\n%s" % (
            prefix, self.reports(), self.session.report()))
