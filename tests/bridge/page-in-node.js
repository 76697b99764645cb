// Runs the page's bridge script (bridge.js) as a web view would, with a node
// vm context standing in for the document and its web view's transport.
//
//   node page-in-node.js BRIDGE_JS webkit|webview2|frame
//
// Reads one JSON request per line on standard input and writes JSON lines:
//   {"posted": MESSAGE}                   the page posted MESSAGE (parsed)
//   {"tag": T, "ok": V} / {"tag": T, "err": E, "type": typeof E}   a call settled
//   {"tag": T, "event": PAYLOAD}          a listener of tag T fired
//   {"tag": T, "channel": ID}             channel(...) gave ID
//   {"tag": T, "message": M}              a message arrived on channel T
//   {"idle": true}                        the request and what it set off are done
// Requests: {"invoke": [CMD, ARGS], "tag": T}, {"listen": EVENT, "tag": T},
// {"channel": true, "tag": T}, {"run": SCRIPT} (a script of the back end),
// {"reload": true} (a new document).
"use strict";
const vm = require("vm");
const fs = require("fs");
const readline = require("readline");

const [bridgeFile, transport] = process.argv.slice(2);
const source = fs.readFileSync(bridgeFile, "utf8");
const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const post = (text) => {
  if (typeof text !== "string") throw new Error("the page posted a " + typeof text);
  out({ posted: JSON.parse(text) });
};

function newDocument() {
  const page = vm.createContext({ console, crypto: globalThis.crypto });
  page.window = page;
  page.top = transport === "frame" ? {} : page;
  if (transport === "webkit") page.webkit = { messageHandlers: { harrowmere: { postMessage: post } } };
  else page.chrome = { webview: { postMessage: post } };
  vm.runInContext(source, page, { filename: "bridge.js" });
  return page;
}

let page = newDocument();

function handle(request) {
  const bridge = page.__HARROWMERE__;
  const tag = request.tag;
  if (request.reload) page = newDocument();
  else if (request.run !== undefined) vm.runInContext(request.run, page);
  else if (!bridge) out({ tag, err: "no bridge in this document", type: "string" });
  else if (request.invoke) {
    bridge.invoke(...request.invoke).then(
      (v) => out({ tag, ok: v === undefined ? null : v }),
      (e) => out({ tag, err: e, type: typeof e }));
  } else if (request.listen) {
    bridge.listen(request.listen, (e) => out({ tag, event: e.payload })).then(
      () => out({ tag, ok: "listening" }),
      (e) => out({ tag, err: e, type: typeof e }));
  } else if (request.channel) {
    out({ tag, channel: bridge.channel((m) => out({ tag, message: m })) });
  }
}

// Promise reactions run before setImmediate callbacks: "idle" comes after them.
readline.createInterface({ input: process.stdin }).on("line", (line) => {
  handle(JSON.parse(line));
  setImmediate(() => out({ idle: true }));
});
setImmediate(() => out({ idle: true }));
