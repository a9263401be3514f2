// Watches the lifeline as the server does, and says how it ended.
"use strict";
const net = require("node:net");
const fd = Number(process.env.ORVO_TEST_LIFELINE);
const lifeline = new net.Socket({ fd, readable: true, writable: false });
const timer = setTimeout(() => process.exit(3), 60000);
lifeline.on("data", () => {});
const said = (what) => () => {
  clearTimeout(timer);
  process.stdout.write(what + "\n", () => process.exit(0));
};
lifeline.on("end", said("end"));
lifeline.on("error", said("error"));
