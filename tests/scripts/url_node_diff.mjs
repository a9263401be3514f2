// Compares url_tool with Node's URL over the conformance inputs and generated ones.
// Usage: node url_node_diff.mjs <url_tool> <urltestdata.json>
// Prints every disagreement as a JSON line; exits 1 when there is any.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";

const [tool, testdata] = process.argv.slice(2);
const members = ["href", "protocol", "username", "password", "host", "hostname", "port",
                 "pathname", "search", "hash", "origin"];

const cases = [];
for (const c of JSON.parse(readFileSync(testdata, "utf8"))) {
  if (typeof c !== "object") continue;
  cases.push({ input: c.input.toWellFormed(), base: c.base == null ? null : c.base.toWellFormed() });
}

// A fixed seed keeps the generated inputs the same from run to run.
let seed = 0x5eed1234;
function random() {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 0x100000000;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const schemes = ["http:", "https:", "HTTP:", "ws:", "wss:", "ftp:", "file:", "mailto:", "about:",
                 "data:", "blob:", "foo:", "sc:", "javascript:", "", "h\ttp:"];
const slashes = ["//", "/", "", "\\\\", "///", "/\\", " //"];
const users = ["", "", "", "user@", "user:pass@", ":@", "a:b:c@", "@", "us%65r@", "u r@", "a@b@"];
const hosts = ["127.0.0.1", "localhost", "example.com", "EXAMPLE.com", "0x7f.1", "2130706433",
               "0177.0.0.1", "1.2.3.4.", "1.2.3.256", "[::1]", "[0:0::1:0:0]", "[::ffff:1.2.3.4]",
               "[1:2:3:4:5:6:7:8]", "[::1", "bücher.de", "xn--bcher-kva.de", "Ｅｘａｍｐｌｅ.com",
               "a%41b", "a%2eb", "%zz", "faß.de", "ex ample", "a<b", "", "..", "0x", "09", "1.0x",
               "münchen.DE", "☕.us", "a.b-.c", "-x.y", "xn--", "\u00ad", "ab|c", "[v1.x]"];
const ports = ["", "", "", ":80", ":443", ":0", ":65535", ":65536", ":1", ":00080", ":x", ":"];
const segments = ["a", "b", ".", "..", "%2e", "%2E%2e", ".%2e", "c d", "é", "%", "%41", "?", "#",
                  "C:", "c|", "\\", "~x", "{}", "`", "^", "'", "\"", "<>", "", "\u0000"];
const tails = ["", "?", "?a=b", "?a b'c", "?é#", "#", "#frag", "# x`", "?q#f", "#\u{1F600}"];
const bases = [null, null, "http://example.com/a/b?c#d", "file:///C:/dir/file",
               "mailto:x@y", "sc://h/p", "about:blank", "https://user:pw@h:8443/"];

function generate() {
  let path = "";
  const n = Math.floor(random() * 5);
  for (let i = 0; i < n; i++) path += (random() < 0.85 ? "/" : "\\") + pick(segments);
  let text = pick(schemes) + pick(slashes) + pick(users) + pick(hosts) + pick(ports) + path +
             pick(tails);
  if (random() < 0.1) text = " \t" + text + "\n ";
  return { input: text, base: pick(bases) };
}
for (let i = 0; i < 4000; i++) cases.push(generate());

const run = spawnSync(tool, [], {
  input: cases.map((c) => JSON.stringify(c)).join("\n") + "\n",
  maxBuffer: 256 * 1024 * 1024,
  encoding: "utf8",
});
if (run.status !== 0) {
  console.log(JSON.stringify({ tool_failed: run.status, stderr: run.stderr }));
  process.exit(1);
}
const lines = run.stdout.split("\n").filter((l) => l.length > 0);
if (lines.length !== cases.length) {
  console.log(JSON.stringify({ wrong_line_count: lines.length, expected: cases.length }));
  process.exit(1);
}

// Where Node 20's URL departs from the URL rules (the conformance data agrees with
// the rules in each of these): a disagreement of one of these kinds is counted, not
// failed.
function parsesOpaque(text) {
  try {
    const u = new URL(text);
    return u.host === "" && !u.pathname.startsWith("/");
  } catch {
    return false;
  }
}
const dotDot = /(^|[\/\\])(\.|%2e)(\.|%2e)(?=[\/\\?#]|$)/i;
const nodeDepartures = [
  // Node resolves a relative text against a base with an opaque path (about:blank,
  // mailto:); the rules allow only a lone fragment there.
  ["relative reference against an opaque-path base",
   (c, ours) => ours.failure === "relative URL without a base" && c.base !== null &&
                parsesOpaque(c.base)],
  // Node keeps a file path segment holding a colon when ".." follows it.
  ["dot-dot after a file path segment with a colon",
   (c, ours, theirs) => ours.protocol === "file:" && dotDot.test(c.input) &&
                        (theirs.pathname ?? "").includes(":")],
  // Node leaves a non-special path empty when ".." removes its last segment; the
  // rules leave one empty segment ("/").
  ["dot-dot emptying a non-special path",
   (c, ours, theirs) => ours.pathname === "/" && theirs.pathname === "" && dotDot.test(c.input)],
];
const departures = new Map();

let differences = 0;
cases.forEach((c, i) => {
  const ours = JSON.parse(lines[i]);
  let theirs;
  try {
    const u = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
    theirs = Object.fromEntries(members.map((m) => [m, u[m]]));
  } catch (e) {
    theirs = { failure: e.code ?? String(e) };
  }
  const bad = ("failure" in ours) !== ("failure" in theirs) ||
      (!("failure" in ours) && members.some((m) => ours[m] !== theirs[m]));
  if (bad) {
    const known = nodeDepartures.find(([, test]) => test(c, ours, theirs));
    if (known) {
      departures.set(known[0], (departures.get(known[0]) ?? 0) + 1);
      return;
    }
    differences++;
    console.log(JSON.stringify({ case: c, ours, node: theirs }));
  }
});
for (const [kind, count] of departures) console.log(`known Node departure (${kind}): ${count}`);
console.log(`${cases.length} inputs compared, ${differences} differences`);
process.exit(differences === 0 ? 0 : 1);
