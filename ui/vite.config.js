import { defineConfig, loadEnv } from "vite";
import preact from "@preact/preset-vite";

// The build the launcher embeds is the "production" mode. The page for the
// browser tests is built with `--mode emulator` and the demo launcher's with
// `--mode demo`, both with VITE_AUTH_EMULATOR_HOST.
export default defineConfig(({ command, mode }) => {
  const env = loadEnv(mode, process.cwd(), "VITE_");
  if (command === "build" && mode === "production" && env.VITE_AUTH_EMULATOR_HOST) {
    throw new Error(
      "VITE_AUTH_EMULATOR_HOST is set: a release build never talks to the Auth Emulator (build the test page with --mode emulator)",
    );
  }
  return {
    plugins: [preact({ devToolsInProd: false, prefreshEnabled: false })],
    build: {
      target: "es2020",
      // The back end embeds exactly three files: keep everything in one script
      // (the identity client's late import included) and one style sheet.
      assetsInlineLimit: 0,
      cssCodeSplit: false,
      modulePreload: { polyfill: false },
      rolldownOptions: { output: { codeSplitting: false } },
    },
    test: {
      environment: "happy-dom",
      include: ["tests/**/*.test.{js,jsx}"],
      setupFiles: ["tests/setup.js"],
    },
  };
});
