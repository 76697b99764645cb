// The only module that talks to the host window. Everything else imports
// these three functions, so the page also runs against a fake host in tests.

function host() {
  const h = window.__HARROWMERE__;
  if (!h) throw new Error("The launcher bridge is not available");
  return h;
}

/** Calls a back-end command or platform operation. Rejects with the error text. */
export function invoke(cmd, args = {}) {
  try {
    return host().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

// The host may deliver {event, payload} envelopes; neither an event payload
// nor a channel message of ours has a "payload" key, so a bare value is taken as is.
const unwrap = (message) =>
  message !== null && typeof message === "object" && "payload" in message ? message.payload : message;

/**
 * Subscribes to a back-end event; the handler gets the event's payload.
 * Resolves with the function that ends the subscription.
 */
export function listen(event, handler) {
  try {
    return host().listen(event, (message) => handler(unwrap(message)));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Opens a message channel for a platform operation; returns its id. */
export function channel(onMessage) {
  return host().channel((message) => onMessage(unwrap(message)));
}
