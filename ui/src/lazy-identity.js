// The identity client, evaluated only when first asked for. Its modules are most
// of the page's script; AuthProvider first asks from an effect, which runs after
// "Checking session…" has been painted. The bundler inlines the import, so the
// page stays one script.
let client = null;
let loading = null;

const load = () => (loading ??= import("./identity.js").then((m) => (client = m.firebaseIdentity)));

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
