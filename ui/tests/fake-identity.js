import { vi } from "vitest";

/** A controllable promise. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * An identity client with the shape AuthProvider uses. Users carry their own
 * `refresh` so a test decides when and how each forced refresh ends.
 */
export function fakeIdentity({ stored = null } = {}) {
  let observer = null;
  let current = stored;
  const notify = () => observer?.(current);
  const client = {
    onAuthStateChanged: vi.fn((next) => {
      observer = next;
      // Like the real client: the persisted state arrives asynchronously.
      queueMicrotask(notify);
      return vi.fn(() => {
        observer = null;
      });
    }),
    signIn: vi.fn(async (email) => {
      current = fakeUser({ email });
      notify();
    }),
    signUp: vi.fn(async (email) => {
      current = fakeUser({ email });
      notify();
    }),
    signOut: vi.fn(async () => {
      current = null;
      notify();
    }),
    currentUser: () => current,
    freshToken: vi.fn((user) => user.refresh()),
    // Test controls.
    setUser(user) {
      current = user;
      notify();
    },
  };
  return client;
}

let nextUid = 1;
export function fakeUser({ email = "player@example.com", refresh } = {}) {
  const uid = `uid-${nextUid++}`;
  return { uid, email, refresh: refresh ?? (() => Promise.resolve(`token-for-${uid}`)) };
}
