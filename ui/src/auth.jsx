import { createContext } from "preact";
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { firebaseIdentity } from "./identity.js";

export const SESSION_EXPIRED = "Your session has expired. Please sign in again.";

const AuthContext = createContext(null);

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
