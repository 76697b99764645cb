import { createContext } from "preact";
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { lazyIdentity } from "./lazy-identity.js";

export const SESSION_EXPIRED = "Your session has expired. Please sign in again.";

const AuthContext = createContext(null);

// The identity client drops a stored sign-in of a disabled account while it
// loads, before any observer call, so the page could not tell the player why
// they were signed out. This marker remembers that a player was signed in.
const SIGNED_IN_MARKER = "harrowmere.signedIn";

function rememberSignedIn(signedIn) {
  try {
    if (signedIn) localStorage.setItem(SIGNED_IN_MARKER, "1");
    else localStorage.removeItem(SIGNED_IN_MARKER);
  } catch {
    // Without storage the message after a dropped sign-in is simply not shown.
  }
}

function wasSignedIn() {
  try {
    return localStorage.getItem(SIGNED_IN_MARKER) === "1";
  } catch {
    return false;
  }
}

// The identity client signs the player out by itself when the token service
// says the account is disabled or its session has ended for good.
const SIGNED_OUT_BY_CLIENT = new Set(["auth/user-disabled", "auth/user-token-expired"]);

async function signOutQuietly(client) {
  try {
    await client.signOut();
  } catch {
    // The state is settled by the caller whether or not the client managed to forget the user.
  }
}

/**
 * Publishes the signed-in user only after a forced token refresh succeeded.
 * Each observer call gets a generation number: a late answer to an earlier
 * call never overwrites the outcome of a later one.
 */
export function AuthProvider({ client = lazyIdentity, children }) {
  const [user, setUser] = useState(null);
  const [loading, setLoading] = useState(true);
  const [sessionMessage, setSessionMessage] = useState(null);
  const generation = useRef(0);
  const stopped = useRef(false);
  // The forced refresh still running, as a promise of {ok, signedOutByClient}.
  const refreshing = useRef(null);

  useEffect(() => {
    stopped.current = false;
    generation.current = 0;
    const current = (n) => !stopped.current && n === generation.current;

    const settle = async (candidate, n) => {
      if (!current(n)) return;
      if (!candidate) {
        // A sign-out by the client itself arrives while the refresh that caused it
        // is still pending: wait for that refresh to learn why.
        const pending = refreshing.current;
        const outcome = pending ? await pending : null;
        if (!current(n)) return;
        // The first call reports the restored state: none although a player was signed in
        // means the client refused the stored sign-in.
        if (outcome?.signedOutByClient || (n === 1 && wasSignedIn())) setSessionMessage(SESSION_EXPIRED);
        rememberSignedIn(false);
        setUser(null);
        setLoading(false);
        return;
      }
      setLoading(true);
      const refresh = Promise.resolve()
        .then(() => client.freshToken(candidate))
        .then(
          () => ({ ok: true, signedOutByClient: false }),
          (failure) => ({ ok: false, signedOutByClient: SIGNED_OUT_BY_CLIENT.has(failure?.code) }),
        );
      refreshing.current = refresh;
      const { ok } = await refresh;
      if (refreshing.current === refresh) refreshing.current = null;
      if (!current(n)) return;
      if (!ok) {
        setSessionMessage(SESSION_EXPIRED);
        await signOutQuietly(client);
        if (current(n)) {
          setUser(null);
          setLoading(false);
        }
        return;
      }
      setSessionMessage(null);
      rememberSignedIn(true);
      setUser(candidate);
      setLoading(false);
    };

    const unsubscribe = client.onAuthStateChanged((candidate) => {
      const n = ++generation.current;
      Promise.resolve().then(() => settle(candidate, n));
    });
    return () => {
      stopped.current = true;
      unsubscribe();
    };
  }, [client]);

  const signIn = useCallback(
    async (email, password) => {
      setSessionMessage(null);
      await client.signIn(email, password);
    },
    [client],
  );
  const signUp = useCallback(
    async (email, password) => {
      setSessionMessage(null);
      await client.signUp(email, password);
    },
    [client],
  );
  const logOut = useCallback(async () => {
    setSessionMessage(null);
    await client.signOut();
  }, [client]);
  const getIdToken = useCallback(async () => {
    const current = client.currentUser();
    if (!current) throw new Error("Not signed in");
    try {
      return await client.freshToken(current);
    } catch {
      setSessionMessage(SESSION_EXPIRED);
      await signOutQuietly(client);
      throw new Error(SESSION_EXPIRED);
    }
  }, [client]);

  const value = useMemo(
    () => ({ user, loading, sessionMessage, signIn, signUp, logOut, getIdToken }),
    [user, loading, sessionMessage, signIn, signUp, logOut, getIdToken],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth() {
  const auth = useContext(AuthContext);
  if (!auth) throw new Error("useAuth must be used within AuthProvider");
  return auth;
}
