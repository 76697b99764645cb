// The page's side of the bridge, injected at document start into the top frame
// of either web view: WebKitGTK (a script message handler named "harrowmere")
// or WebView2 (window.chrome.webview), whichever this document has. Every call
// travels as JSON text. Answers, events and channel messages come back in one
// ordered stream through __HARROWMERE__._deliver.
(() => {
  "use strict";
  if (window !== window.top) return;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.harrowmere;
  const webview = window.chrome && window.chrome.webview;
  const post = webkit ? (text) => webkit.postMessage(text) : (text) => webview.postMessage(text);
  // This document's token: the back end addresses everything it sends to the
  // document that said it was ready last, and a document takes only what is
  // addressed to it.
  const load = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("-");
  let nextId = 1;
  const calls = new Map();     // call id -> {resolve, reject}
  const listeners = new Map(); // event name -> Map(handler id -> handler)
  const channels = new Map();  // channel id -> {next, pending: Map(index -> message), onMessage}

  function send(message) {
    post(JSON.stringify({ ...message, load }));
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      calls.set(id, { resolve, reject });
      try {
        send({ kind: "invoke", id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        calls.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  // The handler is registered before the back end confirms, so no event sent
  // after the call is missed; a refused call takes it away again.
  function listen(event, handler) {
    const id = nextId++;
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    const drop = () => {
      handlers.delete(id);
      if (handlers.size === 0 && listeners.get(event) === handlers) listeners.delete(event);
    };
    return invoke("plugin:event|listen", { event, handler: id }).then(
      () => () => {
        drop();
        return invoke("plugin:event|unlisten", { event, eventId: id });
      },
      (error) => {
        drop();
        throw error;
      });
  }

  function channel(onMessage) {
    const id = nextId++;
    channels.set(id, { next: 0, pending: new Map(), onMessage });
    return id;
  }

  function settle(item) {
    const call = calls.get(item.id);
    if (!call) return;
    calls.delete(item.id);
    if ("err" in item) call.reject(item.err);
    else call.resolve(item.ok);
  }

  function fire(item) {
    const handlers = listeners.get(item.event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event: item.event, id, payload: item.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Messages carry their index on the channel; any that come early wait for
  // their predecessors.
  function message(item) {
    const ch = channels.get(item.channel);
    if (!ch) return;
    ch.pending.set(item.index, item.message);
    while (ch.pending.has(ch.next)) {
      const m = ch.pending.get(ch.next);
      ch.pending.delete(ch.next);
      ch.next++;
      try {
        ch.onMessage(m);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Only what is addressed to this document: the back end may still be
  // sending to the one before while this one starts.
  function deliver(to, items) {
    if (to !== load) return;
    for (const item of items) {
      if (item.k === "r") settle(item);
      else if (item.k === "e") fire(item);
      else if (item.k === "c") message(item);
    }
  }

  Object.defineProperty(window, "__HARROWMERE__", {
    value: Object.freeze({ invoke, listen, channel, _deliver: deliver }),
    writable: false,
    configurable: false,
  });
  // Until this arrives the back end holds back events, so none is lost.
  send({ kind: "ready" });
})();
