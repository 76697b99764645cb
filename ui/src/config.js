// Build-time configuration (ui/.env or the build environment).
const env = import.meta.env;

export const firebaseConfig = {
  apiKey: env.VITE_FIREBASE_API_KEY,
  authDomain: env.VITE_FIREBASE_AUTH_DOMAIN,
  projectId: env.VITE_FIREBASE_PROJECT_ID || "harrowmere-dev",
  storageBucket: env.VITE_FIREBASE_STORAGE_BUCKET,
  messagingSenderId: env.VITE_FIREBASE_MESSAGING_SENDER_ID,
  appId: env.VITE_FIREBASE_APP_ID,
  databaseURL: env.VITE_FIREBASE_DATABASE_URL,
};

// Set only for tests and the offline demo, never in a release build.
export const authEmulatorHost = env.VITE_AUTH_EMULATOR_HOST || "";

export const contentBaseUrl = (env.VITE_CONTENT_BASE_URL || "").replace(/\/+$/, "");
export const gameManifestUrl = `${contentBaseUrl}/downloads/game/manifest.json`;
