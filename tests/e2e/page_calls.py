"""A page that calls the bridge from a list of calls and shows every answer in
the window title, for the table-driven end-to-end tests.

A call is a dict:
  name    the command ("plugin:menu|new", "open_path", ...)
  args    its arguments; a text "$key" or "$key.0" stands for the answer that
          an earlier call saved under `save` (or that answer's first element)
  js      instead of args: a JavaScript expression for them (big or deep
          arguments are made in the page), with `saved` in scope
  raw     instead of args: a list of bytes sent as raw bytes
  setup   JavaScript run (awaited) before the call, as the body of an async
          function of `orvo` and `saved`
  save    a key to keep the answer under
  wait    seconds to wait for the answer (default 8)
  start   a key: the call is started and not waited for; a later row
          {"name": <the same command>, "await": key} waits for its answer
  dismiss the title reads "dismiss" while the page waits for this answer
          (the test then presses Escape: popups and file dialogs)
  expect  what the test accepts, checked by check():
          ("ok", value?)      resolved (with exactly that value when given)
          ("ok-like", text)   resolved, with `text` in the answer's JSON
          ("err", text)       rejected, with `text` in the failure
          ("either", text)    resolved, or rejected with `text` in the failure

Once all calls ran the page posts the results to its server (see
Session.use_page), a list of [name, "ok" | "err" | "timeout", answer or
failure (cut to 300 chars)], and its title ends in "calls-done".
"""

import json
import os
import subprocess
import time

import e2e_support as e2e

HARNESS = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>orvo</title></head>
<body style="margin:0;background:#fff"><div id="out">calls</div>
<script>
"use strict";
const orvo = window.__ORVO__;
const CALLS = __CALLS__;
const saved = {};
const started = {};
function subst(value) {
  if (typeof value === "string" && value.startsWith("$")) {
    const [key, index] = value.slice(1).split(".");
    const found = saved[key] === undefined ? null : saved[key];
    return index === undefined || found === null ? found : found[Number(index)];
  }
  if (Array.isArray(value)) return value.map(subst);
  if (value && typeof value === "object") {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = subst(v);
    return out;
  }
  return value;
}
function cut(text) {
  return text.length > 300 ? text.slice(0, 300) + "..." : text;
}
function within(promise, seconds) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(["timeout", null]), seconds * 1000);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}
async function one(call) {
  if (call.setup) await new Function("orvo", "saved",
    "return (async () => {" + call.setup + "})();")(orvo, saved);
  if (call.dismiss) document.title = "orvo | dismiss " + call.name;
  if (call.await) return finish(call, await within(started[call.await], call.wait || 8));
  let args;
  if (call.raw) args = new Uint8Array(call.raw);
  else if (call.js) args = new Function("saved", "return (" + call.js + ");")(saved);
  else args = subst(call.args === undefined ? {} : call.args);
  const answered = orvo.invoke(call.name, args).then(
    (value) => ["ok", value], (error) => ["err", String(error)]);
  if (call.start) {
    started[call.start] = answered;
    return [call.name, "started", "null"];
  }
  return finish(call, await within(answered, call.wait || 8));
}
function finish(call, [status, value]) {
  if (status === "ok" && call.save) saved[call.save] = value;
  const text = status === "ok" ? JSON.stringify(value === undefined ? null : value) : String(value);
  return [call.name, status, cut(text)];
}
(async () => {
  await orvo.invoke("app_ready", { reason: "calls" });
  const results = [];
  for (const call of CALLS) {
    document.getElementById("out").textContent = "calling " + call.name;
    document.title = "orvo | calling " + call.name;
    try {
      results.push(await one(call));
    } catch (error) {
      results.push([call.name, "harness", String(error)]);
    }
  }
  await fetch("/__report", { method: "POST", body: JSON.stringify(results) });
  document.title = "orvo | calls-done";
})();
</script></body></html>
"""


def page(calls):
    wire = []
    for call in calls:
        entry = {k: v for k, v in call.items() if k != "expect"}
        wire.append(entry)
    return HARNESS.replace("__CALLS__", json.dumps(wire))


def run_calls(s, calls, timeout=None, while_waiting=None):
    """Starts orvo on a page that makes the calls; answers the process, its
    window and the results. while_waiting(window) runs at every look."""
    s.use_page(page(calls))
    process = s.start()
    window = s.main_window()
    budget = timeout or 100

    def done():
        if while_waiting is not None:
            while_waiting(window)
        return "calls-done" in s.title(window)
    try:
        e2e.wait_for(done, budget, interval=0.5, what="the calls to finish")
    except e2e.Failure:
        raise e2e.Failure("the calls did not finish: %r\n%s" % (s.title(window), s.report()))
    with open(s.page_report, encoding="utf-8") as f:
        results = json.load(f)
    if process.poll() is not None:
        raise e2e.Failure("orvo ended during the calls\n" + s.report())
    return process, window, results


class NotificationService:
    """The stand-in notification service (notify_service.py) on the session's
    bus while the block runs; shown() is what it printed."""

    def __init__(self, s):
        self.output = os.path.join(s.root, "notify.out")
        self.env = s.env

    def __enter__(self):
        with open(self.output, "w") as sink:
            self.process = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "notify_service.py")],
                env=self.env, stdout=sink, stderr=subprocess.STDOUT)
        e2e.wait_for(lambda: "[notify] owns" in self.shown(),
                     what="the stand-in notification service")
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()

    def shown(self):
        with open(self.output) as f:
            return f.read()


def dismisser(s):
    """A while_waiting step: Escape, at most once a second, while the page
    waits for a popup or dialog (its title reads "dismiss")."""
    last = [0.0]

    def step(window):
        if time.monotonic() - last[0] > 1.0 and "dismiss" in s.title(window):
            last[0] = time.monotonic()
            s.x("xdotool", "key", "Escape", check=False)
    return step


def decoded(text):
    try:
        return json.loads(text)
    except ValueError:  # cut short
        return text


def check(calls, results):
    """Every result against its call's expectation; one Failure naming all
    that differ."""
    if len(results) != len(calls):
        raise e2e.Failure("%d results for %d calls" % (len(results), len(calls)))
    wrong = []
    for call, (name, status, value) in zip(calls, results):
        expect = call.get("expect", ("ok",))
        kind = expect[0]
        if kind == "ok":
            good = status == "ok" and (len(expect) < 2 or decoded(value) == expect[1])
        elif kind == "ok-like":
            good = status == "ok" and expect[1] in value
        elif kind == "err":
            good = status == "err" and expect[1] in value
        elif kind == "started":
            good = status == "started"
        elif kind == "either":
            good = status == "ok" or (status == "err" and expect[1] in value)
        else:
            raise e2e.Failure("unknown expectation %r" % (expect,))
        if not good:
            wrong.append("%s %s: %s %s, expected %r" % (
                name, json.dumps(call.get("args", call.get("js", "raw")))[:120], status, value,
                expect))
    if wrong:
        raise e2e.Failure("%d calls answered otherwise:\n  %s" % (len(wrong), "\n  ".join(wrong)))
