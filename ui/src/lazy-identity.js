// The identity client, evaluated only once the first frame is on screen. Its
// modules are most of the page's script, and the web view shows nothing before
// the page has loaded and painted: an effect (which may run before the first
// frame) is too early. The bundler inlines the import, so the page stays one
// script.
let client = null;
let loading = null;

// A window that is not shown gets no frames: then the client loads anyway.
const FRAME_WAIT_LIMIT_MS = 1000;

function afterFirstFrame() {
  return new Promise((resolve) => {
    const painted = () => {
      const limit = setTimeout(resolve, FRAME_WAIT_LIMIT_MS);
      // The second frame callback comes after the first frame has been drawn.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          clearTimeout(limit);
          setTimeout(resolve, 0);
        }),
      );
    };
    if (document.readyState === "complete") painted();
    else window.addEventListener("load", painted, { once: true });
  });
}

const load = () =>
  (loading ??= afterFirstFrame()
    .then(() => import("./identity.js"))
    .then((m) => (client = m.firebaseIdentity)));

/** The same shape as firebaseIdentity. */
export const lazyIdentity = {
  onAuthStateChanged(observer) {
    let ended = false;
    let unsubscribe = null;
    load().then((c) => {
      if (!ended) unsubscribe = c.onAuthStateChanged(observer);
    });
    return () => {
      ended = true;
      unsubscribe?.();
    };
  },
  signIn: (email, password) => load().then((c) => c.signIn(email, password)),
  signUp: (email, password) => load().then((c) => c.signUp(email, password)),
  signOut: () => load().then((c) => c.signOut()),
  // Nobody is signed in before the client has loaded.
  currentUser: () => client?.currentUser() ?? null,
  freshToken: (user) => load().then((c) => c.freshToken(user)),
};
