// A stand-in for the bundled server, for the supervisor's tests.
//
// The mode comes from ORVO_FAKE_MODE; ORVO_FAKE_DIR (when set) receives the
// pid file and whatever the mode records. Answers are written as raw bytes so
// every shape of response can be produced.
"use strict";

const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");
const { spawn } = require("node:child_process");

const mode = process.env.ORVO_FAKE_MODE || "ok";
const dir = process.env.ORVO_FAKE_DIR || "";
const port = Number(process.env.PORT);
const id = process.env.VEXO_DESKTOP_INSTANCE_ID || "";

function record(name, text) {
  if (dir) fs.writeFileSync(path.join(dir, name), text);
}
function flag(name) {
  return dir !== "" && fs.existsSync(path.join(dir, name));
}

record("pid", String(process.pid));

const responses = {
  ok: `HTTP/1.1 204 No Content\r\nx-vexo-desktop-instance: ${id}\r\n\r\n`,
  "wrong-id": "HTTP/1.1 204 No Content\r\nx-vexo-desktop-instance: " + "0".repeat(64) + "\r\n\r\n",
  "status-200": `HTTP/1.1 200 OK\r\nx-vexo-desktop-instance: ${id}\r\nContent-Length: 0\r\n\r\n`,
  "header-in-body":
    `HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\nx-vexo-desktop-instance: ${id}\r\n\r\n`,
};

// Answers once the request head has arrived, as a real server would.
function answer(socket, text) {
  let head = "";
  socket.on("data", (chunk) => {
    head += chunk.toString("latin1");
    if (head.includes("\r\n\r\n")) socket.end(text);
  });
  socket.on("error", () => {});
}

function listen(onConnection) {
  const server = net.createServer(onConnection);
  server.listen(port, "127.0.0.1", () => console.log(`fake ${mode} listening on ${port}`));
  return server;
}

// Starts a node process running code; detached ones lead a session of their own.
function startNode(code, detached) {
  const child = spawn(process.execPath, ["-e", code], { stdio: "ignore", detached });
  child.unref();
  return child;
}

const keepAlive = () => setInterval(() => {}, 1 << 30);

switch (mode) {
  case "exit1":
    console.error("fake server fails at once");
    process.exit(1);
    break;
  case "never-listen":
    console.log("fake server never listens");
    keepAlive();
    break;
  case "silent":
    listen(() => {});  // accepts and never writes
    break;
  case "close":
    // Reads the request, then closes without a byte of answer.
    listen((socket) => answer(socket, ""));
    break;
  case "endless-head":
    // A head that never ends, on a connection that stays open: only the
    // probe's 8 KiB read cap can end its reading before the time-out.
    listen((socket) => {
      let head = "";
      socket.on("data", (chunk) => {
        head += chunk.toString("latin1");
        if (!head.includes("\r\n\r\n")) return;
        head = "";
        socket.write(`HTTP/1.1 204 No Content\r\nx-vexo-desktop-instance: ${id}\r\n` +
          "x-pad: " + "a".repeat(16384));
      });
      socket.on("error", () => {});
    });
    break;
  case "flaky":
    // "exit" makes the process leave with code 3; "silent" makes it close
    // every connection without an answer.
    setInterval(() => {
      if (flag("exit")) process.exit(3);
    }, 20);
    listen((socket) => {
      if (flag("silent")) {
        fs.appendFileSync(path.join(dir, "refused"), "x");
        return socket.destroy();
      }
      answer(socket, responses.ok);
    });
    break;
  case "env":
    record("env.json", JSON.stringify({ env: process.env, cwd: process.cwd(), argv: process.argv }));
    console.log("fake env to stdout");
    console.error("fake env to stderr");
    listen((socket) => answer(socket, responses.ok));
    break;
  case "tree": {
    // Two levels in the server's process group, and two more in a session of
    // their own; every process appends its pid to tree-pids.
    const pids = path.join(dir, "tree-pids");
    const leaf = `require("fs").appendFileSync(${JSON.stringify(pids)}, process.pid + "\\n");` +
      "setInterval(() => {}, 1 << 30);";
    // A parent starts one leaf, which stays in the parent's group.
    const parent =
      `const { spawn } = require("child_process");` +
      `spawn(process.execPath, ["-e", ${JSON.stringify(leaf)}], { stdio: "ignore", detached: false });` +
      leaf;
    startNode(parent, false);
    startNode(parent, true);
    const started = setInterval(() => {
      const text = fs.existsSync(pids) ? fs.readFileSync(pids, "utf8") : "";
      if (text.trim().split("\n").filter(Boolean).length < 4) return;
      clearInterval(started);
      listen((socket) => answer(socket, responses.ok));
    }, 10);
    keepAlive();
    break;
  }
  case "take-port":
  case "take-port-once": {
    // Another process (detached, in a session of its own) takes the port
    // first, as a second copy starting in the same moment would, and this
    // server's listen then fails. With take-port-once only the first launch
    // meets a taken port. Every holder appends its pid to holder-pids and
    // leaves by itself after a minute.
    if (mode === "take-port-once" && flag("took")) {
      listen((socket) => answer(socket, responses.ok));
      break;
    }
    record("took", "");
    const holders = path.join(dir, "holder-pids");
    const count = () => (fs.existsSync(holders) ? fs.readFileSync(holders, "utf8") : "")
      .split("\n").filter(Boolean).length;
    const before = count();
    startNode(`const fs = require("fs");` +
      `require("net").createServer().listen(${port}, "127.0.0.1", () => ` +
      `fs.appendFileSync(${JSON.stringify(holders)}, process.pid + "\\n"));` +
      "setTimeout(() => process.exit(0), 60000);", true);
    const taken = setInterval(() => {
      if (count() === before) return;
      clearInterval(taken);
      listen(() => {});
    }, 10);
    break;
  }
  default:
    if (!(mode in responses)) {
      console.error(`unknown ORVO_FAKE_MODE ${mode}`);
      process.exit(2);
    }
    listen((socket) => answer(socket, responses[mode]));
}
