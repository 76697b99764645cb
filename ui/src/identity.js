import { initializeApp } from "firebase/app";
import {
  connectAuthEmulator,
  createUserWithEmailAndPassword,
  getAuth,
  getIdToken,
  onAuthStateChanged,
  signInWithEmailAndPassword,
  signOut,
} from "firebase/auth";
import { authEmulatorHost, firebaseConfig } from "./config.js";

let app = null;
let auth = null;

// Created on first use and kept for the page's lifetime.
function authHandle() {
  if (!auth) {
    app ??= initializeApp(firebaseConfig);
    auth = getAuth(app);
    if (authEmulatorHost) {
      const url = /^https?:\/\//.test(authEmulatorHost) ? authEmulatorHost : `http://${authEmulatorHost}`;
      connectAuthEmulator(auth, url, { disableWarnings: true });
    }
  }
  return auth;
}

/**
 * The identity client as the page uses it. AuthProvider takes any object of
 * this shape, which lets tests drive the sign-in state without the service.
 */
export const firebaseIdentity = {
  onAuthStateChanged: (observer) => onAuthStateChanged(authHandle(), observer),
  signIn: (email, password) => signInWithEmailAndPassword(authHandle(), email, password),
  signUp: (email, password) => createUserWithEmailAndPassword(authHandle(), email, password),
  signOut: () => signOut(authHandle()),
  currentUser: () => authHandle().currentUser,
  // Always asks the token service, never the cached token.
  freshToken: (user) => getIdToken(user, true),
};
