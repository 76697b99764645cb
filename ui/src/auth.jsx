import { createContext } from "preact";
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { firebaseIdentity } from "./identity.js";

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
export function AuthProvider({ client = firebaseIdentity, children }) {
  const [user, setUser] = useState(null);
  const [loading, setLoading] = useState(true);
  const [sessionMessage, setSessionMessage] = useState(null);
  const generation = useRef(0);
  const stopped = useRef(false);

  useEffect(() => {
    stopped.current = false;
    generation.current = 0;
    const current = (n) => !stopped.current && n === generation.current;

    const settle = async (candidate, n) => {
      if (!current(n)) return;
      if (!candidate) {
        // The first call reports the restored state: none although a player was signed in
        // means the client refused the stored sign-in.
        if (n === 1 && wasSignedIn()) setSessionMessage(SESSION_EXPIRED);
        rememberSignedIn(false);
        setUser(null);
        setLoading(false);
        return;
      }
      setLoading(true);
      let refreshed = true;
      try {
        await client.freshToken(candidate);
      } catch {
        refreshed = false;
      }
      if (!current(n)) return;
      if (!refreshed) {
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
