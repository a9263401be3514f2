// The sample web application the shell starts: plain Node.js, no packages.
//
// It listens on 127.0.0.1 at PORT, proves its identity on
// GET /api/desktop/identity (204 with x-vexo-desktop-instance), serves the
// files under ./public, and stops itself once the shell is gone: at once when
// the pipe named by VEXO_DESKTOP_LIFELINE_FD closes (the shell held its other
// end), else when the process named by VEXO_WEB_PARENT_PID no longer exists.
// Requests whose Host is not this server's own loopback name are refused, so
// a page of another site that rebinds its name to 127.0.0.1 reads nothing.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const path = require("node:path");
const { performance } = require("node:perf_hooks");

const HOST = "127.0.0.1";
const PUBLIC_DIR = path.join(__dirname, "public");
const IDENTITY_PATH = "/api/desktop/identity";

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".txt": "text/plain; charset=utf-8",
  ".woff2": "font/woff2",
};

function parsePort(text) {
  if (!/^[0-9]{1,5}$/.test(text || "")) return null;
  const port = Number(text);
  return port >= 1 && port <= 65535 ? port : null;
}

const port = parsePort(process.env.PORT);
if (port === null) {
  console.error(`desktop-server: PORT must be a port number, got ${JSON.stringify(process.env.PORT)}`);
  process.exit(2);
}
const instanceId = process.env.VEXO_DESKTOP_INSTANCE_ID || "";
const OWN_HOSTS = new Set([`127.0.0.1:${port}`, `localhost:${port}`]);

function sendText(res, status, text, extra = {}) {
  const body = Buffer.from(text, "utf8");
  res.writeHead(status, {
    "Content-Type": "text/plain; charset=utf-8",
    "Content-Length": body.length,
    "Cache-Control": "no-store",
    "X-Content-Type-Options": "nosniff",
    ...extra,
  });
  res.end(body);
}

// Maps a request path to a file below PUBLIC_DIR, or null when it would leave
// that folder (after decoding, and after following links).
function resolvePublicFile(urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes("\0") || decoded.includes("\\")) return null;
  if (decoded.endsWith("/")) decoded += "index.html";
  const candidate = path.resolve(PUBLIC_DIR, "." + path.posix.normalize("/" + decoded));
  let real;
  let root;
  try {
    root = fs.realpathSync(PUBLIC_DIR);
    real = fs.realpathSync(candidate);
  } catch {
    return null;
  }
  if (!real.startsWith(root + path.sep)) return null;
  let stat;
  try {
    stat = fs.statSync(real);
  } catch {
    return null;
  }
  return stat.isFile() ? { file: real, size: stat.size } : null;
}

function serveFile(req, res, urlPath) {
  const found = resolvePublicFile(urlPath);
  if (found === null) return sendText(res, 404, "not found\n");
  const type = CONTENT_TYPES[path.extname(found.file).toLowerCase()] || "application/octet-stream";
  res.writeHead(200, {
    "Content-Type": type,
    "Content-Length": found.size,
    // Always revalidated, so a new shell never shows a stale page.
    "Cache-Control": "no-cache",
    "X-Content-Type-Options": "nosniff",
  });
  if (req.method === "HEAD") return res.end();
  const stream = fs.createReadStream(found.file);
  stream.on("error", () => res.destroy());
  stream.pipe(res);
}

const server = http.createServer((req, res) => {
  // Host names compare without case; anything else (another name, another
  // port, none at all) is a request for some other server.
  const host = (req.headers.host || "").toLowerCase();
  if (!OWN_HOSTS.has(host)) return sendText(res, 421, "misdirected request\n");
  let urlPath;
  try {
    urlPath = new URL(req.url, "http://127.0.0.1").pathname;
  } catch {
    return sendText(res, 400, "bad request\n");
  }
  if (urlPath === IDENTITY_PATH) {
    if (req.method !== "GET" && req.method !== "HEAD") {
      return sendText(res, 405, "method not allowed\n", { Allow: "GET, HEAD" });
    }
    res.writeHead(204, { "x-vexo-desktop-instance": instanceId, "Cache-Control": "no-store" });
    return res.end();
  }
  if (req.method !== "GET" && req.method !== "HEAD") {
    return sendText(res, 405, "method not allowed\n", { Allow: "GET, HEAD" });
  }
  serveFile(req, res, urlPath);
});

server.on("error", (error) => {
  console.error(`desktop-server: ${error.message}`);
  process.exit(1);
});

server.listen(port, HOST, () => {
  console.log(`listening on ${port} after ${Math.round(performance.now())}ms`);
});

// The shell's end of the lifeline pipe closes when the shell dies, even while
// it waits unreaped or after its pid went to another process.
const lifelineFd = parsePort(process.env.VEXO_DESKTOP_LIFELINE_FD);
if (lifelineFd !== null) {
  try {
    const lifeline = new net.Socket({ fd: lifelineFd, readable: true, writable: false });
    const gone = () => {
      console.log("the shell is gone; stopping");
      process.exit(0);
    };
    // Nothing is ever written: the pipe only tells of the other end closing.
    lifeline.on("data", () => {});
    lifeline.on("end", gone);
    lifeline.on("error", gone);
  } catch (error) {
    console.error(`desktop-server: cannot watch the shell: ${error.message}`);
  }
}

// The shell does not tie the server to itself, so the server watches it.
const parentPid = Number(process.env.VEXO_WEB_PARENT_PID);
if (Number.isInteger(parentPid) && parentPid > 0) {
  setInterval(() => {
    try {
      process.kill(parentPid, 0);
    } catch (error) {
      // EPERM: the process exists but belongs to someone else.
      if (error.code === "ESRCH") {
        console.log(`parent ${parentPid} is gone; stopping`);
        process.exit(0);
      }
    }
  }, 1000);
}

for (const signal of ["SIGTERM", "SIGINT"]) {
  process.on(signal, () => server.close(() => process.exit(0)));
}
