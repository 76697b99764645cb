// Build-time configuration (ui/.env or the build environment). Each value is
// read by its full name so the bundler puts in the value alone.
export const firebaseConfig = {
  apiKey: import.meta.env.VITE_FIREBASE_API_KEY,
  authDomain: import.meta.env.VITE_FIREBASE_AUTH_DOMAIN,
  projectId: import.meta.env.VITE_FIREBASE_PROJECT_ID || "harrowmere-dev",
  storageBucket: import.meta.env.VITE_FIREBASE_STORAGE_BUCKET,
  messagingSenderId: import.meta.env.VITE_FIREBASE_MESSAGING_SENDER_ID,
  appId: import.meta.env.VITE_FIREBASE_APP_ID,
  databaseURL: import.meta.env.VITE_FIREBASE_DATABASE_URL,
};

// Set only in the emulator build for tests and the offline demo: a release
// build refuses it (vite.config.js), and the code that uses it is left out.
export const authEmulatorHost = import.meta.env.VITE_AUTH_EMULATOR_HOST || "";

export const contentBaseUrl = (import.meta.env.VITE_CONTENT_BASE_URL || "").replace(/\/+$/, "");
export const gameManifestUrl = `${contentBaseUrl}/downloads/game/manifest.json`;
