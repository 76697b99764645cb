import { defineConfig, loadEnv } from "vite";
import preact from "@preact/preset-vite";

// The build the launcher embeds is the "production" mode. The page for the
// browser tests is built with `--mode emulator` and the demo launcher's with
// `--mode demo`, both with VITE_AUTH_EMULATOR_HOST: no other mode may carry it.
// A page that talks to the emulator says so in a meta element, which the step
// that embeds a page into the launcher refuses outside a demo build.
const EMULATOR_MODES = ["emulator", "demo"];

export default defineConfig(({ command, mode }) => {
  const env = loadEnv(mode, process.cwd(), "VITE_");
  const emulatorHost = env.VITE_AUTH_EMULATOR_HOST;
  if (command === "build" && emulatorHost && !EMULATOR_MODES.includes(mode)) {
    throw new Error(
      mode === "production"
        ? "VITE_AUTH_EMULATOR_HOST is set: a release build never talks to the Auth Emulator (build the test page with --mode emulator)"
        : `VITE_AUTH_EMULATOR_HOST is set: only the "emulator" and "demo" modes may talk to the Auth Emulator, not "${mode}"`,
    );
  }
  const emulatorMarker = {
    name: "hm-auth-emulator-marker",
    transformIndexHtml: () =>
      emulatorHost ? [{ tag: "meta", attrs: { name: "hm-auth-emulator", content: emulatorHost }, injectTo: "head" }] : [],
  };
  return {
    plugins: [preact({ devToolsInProd: false, prefreshEnabled: false }), emulatorMarker],
    build: {
      target: "es2020",
      // The style sheet is for the launcher's two web views (WebView2 and
      // WebKitGTK), which know system-ui: for older browsers the minifier
      // would spell it out as seven more families, each one more font look-up
      // before the web view draws its first text.
      cssTarget: ["chrome109", "safari16"],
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
