// A server of the tests' own in place of the sample server: it proves its
// identity like the sample server, serves the files of ORVO_TEST_PAGES with
// the extra headers that folder's headers.json names per path (pages as
// .html, scripts as .js, other files as .bin; a path with "X-Test-Hold"
// never ends its response), and appends what pages POST to /report to
// reports.txt in that folder.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");

const pages = process.env.ORVO_TEST_PAGES || "";
const port = Number(process.env.PORT);
const instanceId = process.env.VEXO_DESKTOP_INSTANCE_ID || "";
let headers = {};
try {
  headers = JSON.parse(fs.readFileSync(path.join(pages, "headers.json"), "utf8"));
} catch {}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  if (url.pathname === "/api/desktop/identity") {
    res.writeHead(204, { "x-vexo-desktop-instance": instanceId });
    return res.end();
  }
  if (url.pathname === "/api/alive") {
    res.writeHead(204, { "x-test-server": "own", "Cache-Control": "no-store" });
    return res.end();
  }
  if (url.pathname === "/report" && req.method === "POST") {
    let body = "";
    req.on("data", (chunk) => { if (body.length < 4096) body += chunk; });
    req.on("end", () => {
      fs.appendFileSync(path.join(pages, "reports.txt"), body.replace(/\n/g, " ") + "\n");
      res.writeHead(204, { "Access-Control-Allow-Origin": "*" });
      res.end();
    });
    return;
  }
  const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
  if (!/^[a-z0-9_-]+\.(html|js|bin)$/.test(name)) {
    res.writeHead(404);
    return res.end();
  }
  let body;
  try {
    body = fs.readFileSync(path.join(pages, name));
  } catch {
    res.writeHead(404);
    return res.end();
  }
  const extra = headers["/" + name] || {};
  res.writeHead(200, {
    "Content-Type": name.endsWith(".js") ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8",
    "Cache-Control": "no-store",
    ...extra,
  });
  // "X-Test-Hold": the body is sent, the response never ends.
  if (extra["X-Test-Hold"]) return res.write(body);
  res.end(body);
});
server.listen(port, "127.0.0.1");

// Stops with the shell, as the sample server does.
const parentPid = Number(process.env.VEXO_WEB_PARENT_PID);
if (Number.isInteger(parentPid) && parentPid > 0) {
  setInterval(() => {
    try {
      process.kill(parentPid, 0);
    } catch (error) {
      if (error.code === "ESRCH") process.exit(0);
    }
  }, 1000);
}
