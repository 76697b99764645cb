// The page the launcher embeds: its size budget, and nothing in it that only
// tests need. Run after the release build (ui/dist).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { pageSizes } from "./support/bundle-size.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, "..", "..", "ui");
const dist = resolve(process.env.HM_UI_RELEASE_DIST ?? join(ui, "dist"));
const BUDGET_BYTES = 64 * 1024;

test("script and style sheet together stay within 64 KiB gzipped", () => {
  const { files, total } = pageSizes(dist);
  assert.deepEqual(
    files.map((f) => f.file.split(".").at(-1)).sort(),
    ["css", "js"],
    "one script and one style sheet",
  );
  assert.ok(total <= BUDGET_BYTES, `${total} bytes gzipped, budget ${BUDGET_BYTES}`);
});

test("the release page carries no test hook and no emulator address", () => {
  const { files } = pageSizes(dist);
  const text = [readFileSync(join(dist, "index.html"), "utf8"), ...files.map((f) => readFileSync(f.path, "utf8"))].join("\n");
  for (const hook of ["hmReady", "hm-ready", "__fakeBridge", "scenario", "VITE_AUTH_EMULATOR_HOST", "127.0.0.1", "localhost:9099"]) {
    assert.equal(text.includes(hook), false, `the release page mentions ${hook}`);
  }
});

test("a release build refuses to run with the emulator host set", () => {
  const out = mkdtempSync(join(tmpdir(), "hm-release-"));
  try {
    const vite = join(ui, "node_modules", "vite", "bin", "vite.js");
    const r = spawnSync(process.execPath, [vite, "build", "--logLevel", "error", "--outDir", out, "--emptyOutDir"], {
      cwd: ui,
      env: { ...process.env, VITE_AUTH_EMULATOR_HOST: "127.0.0.1:9099" },
      encoding: "utf8",
    });
    assert.notEqual(r.status, 0);
    assert.match(r.stderr + r.stdout, /VITE_AUTH_EMULATOR_HOST is set: a release build never talks to the Auth Emulator/);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

test("only the emulator and demo modes may talk to the Auth Emulator, and say so in the page", () => {
  const out = mkdtempSync(join(tmpdir(), "hm-modes-"));
  const vite = join(ui, "node_modules", "vite", "bin", "vite.js");
  const build = (mode) =>
    spawnSync(process.execPath, [vite, "build", "--mode", mode, "--logLevel", "error", "--outDir", out, "--emptyOutDir"], {
      cwd: ui,
      env: { ...process.env, VITE_AUTH_EMULATOR_HOST: "127.0.0.1:9099" },
      encoding: "utf8",
    });
  try {
    for (const mode of ["staging", "development"]) {
      const r = build(mode);
      assert.notEqual(r.status, 0, mode);
      assert.match(
        r.stderr + r.stdout,
        new RegExp(`VITE_AUTH_EMULATOR_HOST is set: only the "emulator" and "demo" modes may talk to the Auth Emulator, not "${mode}"`),
      );
    }
    const demo = build("demo");
    assert.equal(demo.status, 0, demo.stderr);
    // The launcher's build refuses to embed this page unless it is a demo build.
    assert.match(readFileSync(join(out, "index.html"), "utf8"), /<meta name="hm-auth-emulator" content="127\.0\.0\.1:9099">/);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
