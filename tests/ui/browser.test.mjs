// The built page in headless Chromium against the local Auth Emulator, with a
// fake launcher bridge injected before the page's own script runs.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { deleteAllAccounts, disableAccount, startAuthEmulator } from "./support/emulator.mjs";
import { serveFolder } from "./support/static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..", "..");
const dist = resolve(process.env.HM_UI_EMULATOR_DIST ?? join(repo, "ui", "dist-emulator"));
const artifacts = resolve(process.env.HM_UI_ARTIFACTS ?? join(repo, "artifacts", "ui"));
const EXPIRED = "Your session has expired. Please sign in again.";
const PASSWORD = "correct-horse-1";

let emulator;
let server;
let browser;
let context;
let page;
const emulatorRequests = [];
const elsewhereRequests = [];

async function bridgeCalls(cmd) {
  return page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
}

async function open(scenario) {
  await page.goto(scenario ? `${server.url}/?scenario=${scenario}` : `${server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.hmReady === "1");
}

const signInScreen = () => page.locator(".auth-panel").waitFor();
const mainPanel = () => page.getByRole("button", { name: "Sign out" }).waitFor();
const shot = (name) => page.screenshot({ path: join(artifacts, `${name}.png`) });

async function submitCredentials(email, password) {
  await page.locator('input[type="email"]').fill(email);
  await page.locator('input[type="password"]').fill(password);
  await page.locator('button[type="submit"]').click();
}

async function register(email) {
  await page.getByRole("button", { name: "Need an account? Register" }).click();
  await submitCredentials(email, PASSWORD);
  await mainPanel();
}

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  emulator = await startAuthEmulator();
  await deleteAllAccounts();
  server = await serveFolder(dist);
  browser = await chromium.launch({
    executablePath: process.env.HM_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  context = await browser.newContext({ viewport: { width: 960, height: 540 } });
  for (const script of ["ui/tests/fake-bridge.js", "tests/ui/support/scenarios.js", "tests/ui/support/paint-probe.js"]) {
    await context.addInitScript({ path: join(repo, script) });
  }
  page = await context.newPage();
  page.on("request", (r) => {
    if (r.url().startsWith("http://127.0.0.1:9099/")) emulatorRequests.push(r.url());
    else if (!r.url().startsWith(server.url) && !r.url().startsWith("data:")) elsewhereRequests.push(r.url());
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
  await emulator?.stop();
});

describe("sign-in against the Auth Emulator", () => {
  test("first start paints 'Checking session…' first, then the sign-in screen without a message", async () => {
    await open();
    await signInScreen();
    const log = await page.evaluate(() => window.__paintLog);
    assert.equal(log.texts[0].text, "Checking session…");
    assert.equal(await page.locator(".error").count(), 0);
    const at = (name) => log.paints.find((p) => p.name === name)?.at;
    const figures = {
      firstPaintMs: at("first-paint"),
      firstContentfulPaintMs: at("first-contentful-paint"),
      checkingRenderedMs: log.texts[0].at,
      signInShownMs: log.texts.at(-1).at,
      layoutShift: log.layoutShift,
    };
    writeFileSync(join(artifacts, "startup.json"), `${JSON.stringify(figures, null, 2)}\n`);
    assert.equal(log.layoutShift, 0);
    await shot("sign-in");
  });

  test("a 5-character password is refused by the form in both modes, and nothing is sent", async () => {
    const before = emulatorRequests.length;
    for (const mode of ["Sign in", "Create account"]) {
      if (mode === "Create account") await page.getByRole("button", { name: "Need an account? Register" }).click();
      await submitCredentials("short@example.com", "12345");
      assert.equal(await page.locator('input[type="password"]').evaluate((i) => i.validity.tooShort), true);
      assert.equal(await page.locator('button[type="submit"]').textContent(), mode);
    }
    assert.equal(emulatorRequests.length, before);
    await page.getByRole("button", { name: "Already have an account? Sign in" }).click();
  });

  test("register, sign out, sign in again; the session file gets the account and a token", async () => {
    await open();
    await signInScreen();
    await register("player.one@example.com");
    assert.equal(await page.locator(".main-header .subtitle").textContent(), "player.one@example.com");
    await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "write_session_file"));
    const [{ session }] = await bridgeCalls("write_session_file");
    assert.equal(session.email, "player.one@example.com");
    assert.match(session.uid, /^\w+$/);
    assert.equal(session.authToken.split(".").length, 3);

    await page.getByRole("button", { name: "Sign out" }).click();
    await signInScreen();
    await submitCredentials("player.one@example.com", PASSWORD);
    await mainPanel();
  });

  test("a wrong password and a taken e-mail show the identity client's message and keep the fields", async () => {
    await page.getByRole("button", { name: "Sign out" }).click();
    await signInScreen();
    const cases = [
      ["Sign in", "wrong-password-1", /^Firebase: .*\(auth\/(wrong-password|invalid-credential)\)\.$/],
      ["Create account", PASSWORD, /^Firebase: .*\(auth\/email-already-in-use\)\.$/],
    ];
    for (const [mode, password, message] of cases) {
      if (mode === "Create account") await page.getByRole("button", { name: "Need an account? Register" }).click();
      await submitCredentials("player.one@example.com", password);
      const error = page.locator("form .error");
      await error.waitFor();
      assert.match(await error.textContent(), message);
      assert.equal(await page.locator('input[type="email"]').inputValue(), "player.one@example.com");
      assert.equal(await page.locator('button[type="submit"]').textContent(), mode);
    }
    await page.getByRole("button", { name: "Already have an account? Sign in" }).click();
    await submitCredentials("player.one@example.com", PASSWORD);
    await mainPanel();
  });

  test("a reload restores the sign-in", async () => {
    await open();
    await mainPanel();
    const log = await page.evaluate(() => window.__paintLog);
    assert.equal(log.texts[0].text, "Checking session…");
    assert.equal(await page.locator(".auth-panel").count(), 0);
  });
});

describe("main panel and settings look", () => {
  test("update mode", async () => {
    await open("update");
    await page.getByRole("button", { name: "Update Launcher (1.2.0)" }).waitFor();
    assert.equal(await page.locator(".status").textContent(), "Launcher update 1.2.0 is available.");
    await shot("main-update");
  });

  test("install mode with a running install", async () => {
    await open("install");
    const install = page.getByRole("button", { name: "Install", exact: true });
    await install.waitFor();
    await shot("main-install");
    await install.click();
    await page.locator(".progress-percent").waitFor();
    assert.equal(await page.locator(".progress-percent").textContent(), "45%");
    await page.waitForTimeout(300); // the bar's width transition
    const bar = await page.locator(".progress-bar").evaluate((b) => b.getBoundingClientRect().width / b.parentElement.getBoundingClientRect().width);
    assert.ok(Math.abs(bar - 0.45) < 0.01, `width ratio ${bar}`);
    await shot("main-install-progress");
  });

  test("install preparing: the indeterminate bar is 40% wide and moves", async () => {
    await open("install-preparing");
    await page.getByRole("button", { name: "Install", exact: true }).click();
    const bar = page.locator(".progress-bar.indeterminate");
    await bar.waitFor();
    const width = await bar.evaluate((b) => b.getBoundingClientRect().width / b.parentElement.getBoundingClientRect().width);
    assert.ok(Math.abs(width - 0.4) < 0.01, `width ratio ${width}`);
    const x1 = await bar.evaluate((b) => b.getBoundingClientRect().x);
    await page.waitForTimeout(250);
    const x2 = await bar.evaluate((b) => b.getBoundingClientRect().x);
    assert.notEqual(x1, x2);
    assert.equal(await page.locator(".progress-percent").count(), 0);
    await shot("main-install-preparing");
  });

  test("play mode", async () => {
    await open("play");
    await page.getByRole("button", { name: "Play" }).waitFor();
    // The button's class changes once the check ends; let its colour transition finish.
    await page.waitForFunction(() => document.getAnimations().length === 0);
    const styles = await page.evaluate(() => {
      const css = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        play: css(".actions button.primary").backgroundColor,
        panelRadius: css(".panel").borderRadius,
        panelWidth: document.querySelector(".panel").getBoundingClientRect().width,
        status: css(".status").color,
      };
    });
    assert.deepEqual(styles, { play: "rgb(35, 134, 54)", panelRadius: "12px", panelWidth: 460, status: "rgb(139, 148, 158)" });
    await shot("main-play");
  });

  test("settings panel", async () => {
    await open("settings");
    await page.getByRole("button", { name: "Settings" }).click();
    const field = page.locator(".path-row input");
    await page.waitForFunction(() => document.querySelector(".path-row input")?.value !== "");
    assert.equal(await field.inputValue(), "C:\\Program Files\\Harrowmere\\game");
    await page.getByRole("button", { name: "Save" }).click();
    await page.locator(".success").waitFor();
    const overflow = await page.evaluate(() => {
      const card = document.querySelector(".panel").getBoundingClientRect();
      return [...document.querySelectorAll(".panel *")].filter((e) => e.getBoundingClientRect().right > card.right + 0.5).length;
    });
    assert.equal(overflow, 0, "nothing runs out of the card");
    await shot("settings");
    await page.getByRole("button", { name: "Close" }).click();
    await page.getByRole("button", { name: "Play" }).waitFor();
  });
});

describe("forced sign-out", () => {
  test("a stored sign-in without network shows the expired-session message", async () => {
    await open();
    await mainPanel();
    await context.route("http://127.0.0.1:9099/**", (route) => route.abort("internetdisconnected"));
    try {
      await open();
      await page.locator(".auth-panel > .error").waitFor();
      assert.equal(await page.locator(".auth-panel > .error").textContent(), EXPIRED);
    } finally {
      await context.unroute("http://127.0.0.1:9099/**");
    }
    await submitCredentials("player.one@example.com", PASSWORD);
    await mainPanel();
    assert.equal(await page.locator(".auth-panel").count(), 0);
  });

  test("a disabled account at start-up shows the expired-session message", async () => {
    await open();
    await mainPanel();
    await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "write_session_file"));
    const [{ session }] = await bridgeCalls("write_session_file");
    await disableAccount(session.uid);
    await open();
    await page.locator(".auth-panel > .error").waitFor();
    assert.equal(await page.locator(".auth-panel > .error").textContent(), EXPIRED);
    await shot("sign-in-expired");
  });
});

test("the page talks to nothing but itself and the identity service", () => {
  assert.deepEqual(elsewhereRequests, []);
});
