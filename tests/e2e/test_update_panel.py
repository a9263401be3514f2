"""The sample page's update panel with a long error of several lines and an
offered version: its texts flow one below the other, long words wrap, and
nothing leaves the panel. The page measures its own boxes in the real
window and reports them; the screenshot is kept beside the session."""

import json
import os

import e2e_support as e2e

LONG_WORD = "/home/someone/.local/opt/orvo.next/" + "x" * 160

# Runs after the sample page's own script: fills the panel as a failed
# install does, then reports every pair of its parts that overlap and every
# part that reaches outside it.
CHECK = r"""<script>
"use strict";
window.addEventListener("load", () => setTimeout(async () => {
  el("upd-version").textContent = "Version 0.5.0 is available";
  el("upd-date").textContent = "(2026-12-20)";
  el("upd-notes").textContent = "What is new in this version";
  el("upd-details").hidden = false;
  updateStatus("The update failed: cannot install the update: cannot write the new tree: " +
               "No space left on device (os error 28)\nwhile writing __LONG_WORD__\n" +
               "a third line", true);
  el("upd-bar").hidden = false;
  el("upd-amount").textContent = "1.0 MB of 2.0 MB";
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const panel = el("updates").getBoundingClientRect();
  const parts = ["upd-title", "upd-check", "upd-install", "upd-status", "upd-details",
                 "upd-bar", "upd-amount"];
  const boxes = parts.map((id) => [id, el(id).getBoundingClientRect()]);
  const problems = [];
  for (const [id, box] of boxes) {
    if (box.height === 0) problems.push(id + " is not shown");
    if (box.left < panel.left || box.right > panel.right || box.bottom > panel.bottom) {
      problems.push(id + " reaches outside the panel");
    }
  }
  for (let i = 0; i < boxes.length; ++i) {
    for (let k = i + 1; k < boxes.length; ++k) {
      const [a, p] = boxes[i], [b, q] = boxes[k];
      const apart = p.right <= q.left || q.right <= p.left || p.bottom <= q.top ||
                    q.bottom <= p.top;
      if (!apart) problems.push(a + " overlaps " + b);
    }
  }
  const status = el("upd-status");
  if (status.scrollWidth > status.clientWidth) problems.push("upd-status is wider than its box");
  await fetch("/__report", { method: "POST", body: JSON.stringify({ problems }) });
  document.title = "orvo | panel-checked";
}, 500));
</script>
"""


def test(session_factory):
    s = session_factory("update-panel")
    source = os.path.dirname(os.path.realpath(s.orvo))
    with open(os.path.join(source, "resources", "server", "public", "index.html"),
              encoding="utf-8") as f:
        sample = f.read()
    if "</body>" not in sample:
        raise e2e.Failure("the sample page has no </body>")
    check = CHECK.replace("__LONG_WORD__", LONG_WORD)
    s.use_page(sample.replace("</body>", check + "</body>", 1))
    orvo = s.start()
    window = s.main_window()
    s.wait_title(window, "panel-checked")
    s.screenshot(os.path.join(s.root, "update-panel.png"), window)
    with open(s.page_report, encoding="utf-8") as f:
        report = json.load(f)
    if report["problems"]:
        raise e2e.Failure("the update panel: %s" % "; ".join(report["problems"]))
    if orvo.poll() is not None:
        raise e2e.Failure("orvo ended\n" + s.report())


if __name__ == "__main__":
    e2e.run(test)
