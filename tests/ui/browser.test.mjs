// The built page in headless Chromium against the local Auth Emulator, with a
// fake launcher bridge injected before the page's own script runs.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { axeSummary, axeViolations } from "./support/axe.mjs";
import { createAccount, deleteAllAccounts, disableAccount, startAuthEmulator } from "./support/emulator.mjs";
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
  await page.locator(".app-shell").waitFor();
}

// Every screen and state the tests reach is checked with axe-core.
// The pointer is moved off the card first: the hover colours of Play, Install
// and Update Launcher are fixed below AA (white on them is 3.3-3.4:1).
async function expectAccessible(screen) {
  await page.mouse.move(0, 0);
  const landmarks = await page.evaluate(() => [document.querySelectorAll("main").length, document.querySelectorAll("h1").length]);
  assert.deepEqual(landmarks, [1, 1], `one main landmark and one level-1 heading on ${screen}`);
  const { violations, incomplete } = await axeViolations(page, screen);
  assert.deepEqual(violations, [], `axe on ${screen}`);
  // Left for review only: the card's heading over the page's gradient (#e8eaed on
  // at darkest #151a21, at lightest #161c23: 14.2:1 or more).
  for (const item of incomplete) {
    assert.match(item, /^color-contrast: h[12]: Element's background color could not be determined due to a background gradient$/);
  }
}

const focused = () =>
  page.evaluate(() => {
    const a = document.activeElement;
    return {
      tag: a.tagName,
      text: (a.textContent || a.getAttribute("aria-labelledby") || a.type || "").trim(),
      ring: getComputedStyle(a).outlineStyle !== "none" && parseFloat(getComputedStyle(a).outlineWidth) >= 2,
    };
  });

const outOfCard = () =>
  page.evaluate(() => {
    const card = document.querySelector(".panel").getBoundingClientRect();
    return [...document.querySelectorAll(".panel *")].filter((e) => e.getBoundingClientRect().right > card.right + 0.5).length;
  });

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
});

// Each group starts in a browser context of its own (its own storage, so no
// signed-in player carried over) and signs in an account of its own where it
// needs one: a group passes or fails whatever ran before it.
async function freshContext() {
  await context?.close();
  context = await browser.newContext({ viewport: { width: 960, height: 540 } });
  for (const script of ["ui/tests/fake-bridge.js", "tests/ui/support/scenarios.js", "tests/ui/support/paint-probe.js"]) {
    await context.addInitScript({ path: join(repo, script) });
  }
  page = await context.newPage();
  page.on("request", (r) => {
    if (r.url().startsWith("http://127.0.0.1:9099/")) emulatorRequests.push(r.url());
    else if (!r.url().startsWith(server.url) && !r.url().startsWith("data:")) elsewhereRequests.push(r.url());
  });
}

async function signedIn(email) {
  await createAccount(email, PASSWORD);
  await open();
  await signInScreen();
  await submitCredentials(email, PASSWORD);
  await mainPanel();
}

after(async () => {
  writeFileSync(join(artifacts, "axe.json"), `${JSON.stringify(axeSummary, null, 2)}\n`);
  await browser?.close();
  await server?.close();
  await emulator?.stop();
});

describe("sign-in against the Auth Emulator", () => {
  before(freshContext);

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
    await expectAccessible("sign-in");
    await shot("sign-in");
  });

  test("a 5-character password is refused by the form in both modes, and nothing is sent", async () => {
    const before = emulatorRequests.length;
    for (const mode of ["Sign in", "Create account"]) {
      if (mode === "Create account") {
        await page.getByRole("button", { name: "Need an account? Register" }).click();
        await expectAccessible("register");
      }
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
      assert.equal(await page.getByRole("alert").textContent(), await error.textContent());
      await expectAccessible(`${mode} error`);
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
  before(async () => {
    await freshContext();
    await signedIn("looks@example.com");
  });

  test("update mode", async () => {
    await open("update");
    await page.getByRole("button", { name: "Update Launcher (1.2.0)" }).waitFor();
    assert.equal(await page.locator(".status").textContent(), "Launcher update 1.2.0 is available.");
    await expectAccessible("main panel, update");
    await shot("main-update");
  });

  test("install mode with a running install", async () => {
    await open("install");
    const install = page.getByRole("button", { name: "Install", exact: true });
    await install.waitFor();
    await expectAccessible("main panel, install");
    await shot("main-install");
    await install.click();
    await page.locator(".progress-percent").waitFor();
    assert.equal(await page.locator(".progress-percent").textContent(), "45%");
    await page.waitForTimeout(300); // the bar's width transition
    const bar = await page.locator(".progress-bar").evaluate((b) => b.getBoundingClientRect().width / b.parentElement.getBoundingClientRect().width);
    assert.ok(Math.abs(bar - 0.45) < 0.01, `width ratio ${bar}`);
    const progressbar = page.getByRole("progressbar", { name: "Downloading Harrowmere/Content/Paks/pakchunk0-Windows.pak…" });
    assert.equal(await progressbar.getAttribute("aria-valuenow"), "45");
    await expectAccessible("main panel, installing");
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
    await expectAccessible("main panel, preparing");
    await shot("main-install-preparing");
  });

  test("with reduced motion the indeterminate bar does not move", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    try {
      await open("install-preparing");
      await page.getByRole("button", { name: "Install", exact: true }).click();
      const bar = page.locator(".progress-bar.indeterminate");
      await bar.waitFor();
      const x1 = await bar.evaluate((b) => b.getBoundingClientRect().x);
      await page.waitForTimeout(250);
      assert.equal(await bar.evaluate((b) => b.getBoundingClientRect().x), x1);
    } finally {
      await page.emulateMedia({ reducedMotion: null });
    }
  });

  test("an install running in the back end before a reload shows as installing", async () => {
    await open("install-running");
    await page.getByRole("button", { name: "Installing…" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Installing…" }).isDisabled(), true);
    for (const name of ["Settings", "Sign out"]) assert.equal(await page.getByRole("button", { name }).isDisabled(), true);
    await page.locator(".progress-percent").waitFor();
    await expectAccessible("main panel, install from before a reload");
  });

  test("the install marker is acted on by the first load of a window, not by a reload", async () => {
    const launchArgsAsked = () => page.waitForFunction(() => window.__fakeBridge.commands().includes("get_launch_args"));
    await open("marker");
    await page.waitForFunction(() => window.__fakeBridge.commands().includes("prepare_game_install"));
    await page.reload();
    await mainPanel();
    await launchArgsAsked();
    await page.waitForTimeout(200);
    assert.deepEqual(await bridgeCalls("prepare_game_install"), []);
    // A new launcher process starts with a fresh navigation, and acts again.
    await open("marker");
    await page.waitForFunction(() => window.__fakeBridge.commands().includes("prepare_game_install"));
  });

  test("a back-end message keeps its lines, and its long path wraps inside the card", async () => {
    await open("install-refused");
    await page.getByRole("button", { name: "Install", exact: true }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.match(await alert.innerText(), /^Cannot write to game install folder:\n {2}C:\\Program Files\\Harrowmere\\game\\AVery/);
    assert.equal(await outOfCard(), 0, "nothing runs out of the card");
    await expectAccessible("main panel, install error");
    await shot("main-install-error");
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
    await expectAccessible("main panel, play");
    await shot("main-play");
    await page.getByRole("button", { name: "Save session for editor" }).click();
    await page.locator(".status", { hasText: "Session saved." }).waitFor();
    assert.equal(await outOfCard(), 0, "the saved path wraps inside the card");
    await expectAccessible("main panel, session saved");
  });

  test("settings panel", async () => {
    await open("settings");
    await page.getByRole("button", { name: "Settings" }).click();
    const field = page.getByRole("textbox", { name: "Game install folder", exact: true });
    assert.equal(await page.getByRole("button", { name: "Browse", exact: true }).count(), 1);
    await page.waitForFunction(() => document.querySelector(".path-row input")?.value !== "");
    assert.equal(await field.inputValue(), "C:\\Program Files\\Harrowmere\\game");
    await page.getByRole("button", { name: "Save" }).click();
    await page.locator(".success").waitFor();
    assert.equal(await page.getByRole("status").textContent(), "Settings saved.");
    assert.equal(await outOfCard(), 0, "nothing runs out of the card");
    await expectAccessible("settings, saved");
    await shot("settings");
    await field.fill("X:\\Broken");
    await page.getByRole("button", { name: "Save" }).click();
    assert.equal(await page.getByRole("alert").textContent(), "Failed to save settings");
    await expectAccessible("settings, save failed");
    await page.getByRole("button", { name: "Close" }).click();
    await page.getByRole("button", { name: "Play" }).waitFor();
  });
});

describe("game updates", () => {
  before(async () => {
    await freshContext();
    await signedIn("game-updates@example.com");
  });

  test("update game mode: offered with its size, running with its bar, done", async () => {
    await open("game-update");
    const button = page.getByRole("button", { name: "Update game (1.1.0)" });
    await button.waitFor();
    assert.equal(await page.locator(".status").textContent(), "Game update 1.1.0 is available (214.0 MB to download).");
    assert.equal(
      await page.locator(".hint").textContent(),
      "The installed version stays as it is until the update has been downloaded and checked.",
    );
    await expectAccessible("main panel, game update");
    await shot("main-game-update");
    await button.click();
    await page.getByRole("button", { name: "Updating game…" }).waitFor();
    await page.locator(".progress-percent").waitFor();
    assert.equal(await page.locator(".progress-percent").textContent(), "45%");
    assert.notEqual((await focused()).tag, "BODY");
    await expectAccessible("main panel, updating game");
    await shot("main-game-updating");
    await page.evaluate(() => window.__finishGameUpdate());
    await page.locator(".status", { hasText: "Game updated — ready to play." }).waitFor();
    await page.getByRole("button", { name: "Play" }).waitFor();
    await expectAccessible("main panel, game updated");
    await shot("main-game-updated");
  });

  test("settings: verify, then uninstall; the focus stays on screen", async () => {
    await open("game-files");
    await page.getByRole("button", { name: "Play" }).waitFor();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Verify game files" }).waitFor();
    await expectAccessible("settings, game files");
    await page.getByRole("button", { name: "Verify game files" }).click();
    await page.locator(".status", { hasText: "Game files verified — 2 repaired." }).waitFor();
    assert.notEqual((await focused()).tag, "BODY");
    await expectAccessible("main panel, game files verified");
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Uninstall game" }).click();
    await page.locator(".status", { hasText: "Game uninstalled." }).waitFor();
    await page.getByRole("button", { name: "Install", exact: true }).waitFor();
    assert.notEqual((await focused()).tag, "BODY");
    await expectAccessible("main panel, game uninstalled");
  });
});

describe("forced sign-out", () => {
  before(async () => {
    await freshContext();
    await signedIn("expires@example.com");
  });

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
    await submitCredentials("expires@example.com", PASSWORD);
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
    await expectAccessible("sign-in, expired");
    await shot("sign-in-expired");
  });

  test("an account disabled right after a sign-in: the expired message, and the typed e-mail stays", async () => {
    const uid = await createAccount("disabled.later@example.com", PASSWORD);
    await open();
    await signInScreen();
    // The forced refresh after the sign-in reaches the emulator only once the account is disabled.
    await context.route("http://127.0.0.1:9099/securetoken.googleapis.com/**", async (route) => {
      await disableAccount(uid);
      await route.continue();
    });
    try {
      await submitCredentials("disabled.later@example.com", PASSWORD);
      await page.locator(".auth-panel > .error").waitFor();
    } finally {
      await context.unroute("http://127.0.0.1:9099/securetoken.googleapis.com/**");
    }
    assert.equal(await page.locator(".auth-panel > .error").textContent(), EXPIRED);
    assert.equal(await page.locator('input[type="email"]').inputValue(), "disabled.later@example.com");
    assert.equal((await focused()).tag, "INPUT");
  });
});

describe("keyboard only", () => {
  before(freshContext);

  test("sign in, install, settings and save, then play, without the mouse", async () => {
    await createAccount("keys@example.com", PASSWORD);
    await open("walk");
    await signInScreen();
    // Every button disabled while it holds the focus: the web view then drops the
    // focus to the page, so each must hand it on first.
    await page.evaluate(() => {
      window.__disabledWithFocus = [];
      const own = Object.getOwnPropertyDescriptor(HTMLButtonElement.prototype, "disabled");
      Object.defineProperty(HTMLButtonElement.prototype, "disabled", {
        ...own,
        set(value) {
          if (value && !this.disabled && this === document.activeElement) window.__disabledWithFocus.push(this.textContent);
          own.set.call(this, value);
        },
      });
    });
    const steps = [];
    const expectFocus = async (tag, text) => {
      const f = await focused();
      steps.push(f);
      assert.equal(f.tag, tag, JSON.stringify(steps));
      if (text !== undefined) assert.equal(f.text, text);
      if (tag !== "P") assert.ok(f.ring, `a visible focus ring on ${f.tag} ${f.text}`);
    };
    await expectFocus("INPUT");
    await page.keyboard.type("keys@example.com");
    await page.keyboard.press("Tab");
    await expectFocus("INPUT", "password");
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press("Enter");

    await page.getByRole("button", { name: "Install", exact: true }).waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent === "Install");
    await expectFocus("BUTTON", "Install");
    await page.keyboard.press("Enter");
    await page.getByText("Game installed — ready to play.").waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent === "Play");
    await expectFocus("BUTTON", "Play");

    await page.keyboard.press("Shift+Tab");
    await expectFocus("BUTTON", "Sign out");
    await page.keyboard.press("Shift+Tab");
    await expectFocus("BUTTON", "Settings");
    await page.keyboard.press("Enter");
    await expectFocus("INPUT", "install-folder-label");
    // The saved folder arrives with the settings; replace it once it is there.
    await page.waitForFunction(() => document.activeElement?.value === "C:\\Program Files\\Harrowmere\\game");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("D:\\Games\\Harrowmere");
    await page.keyboard.press("Enter");
    await page.getByRole("status").filter({ hasText: "Settings saved." }).waitFor();
    await page.keyboard.press("Shift+Tab");
    await expectFocus("BUTTON", "Close");
    await page.keyboard.press("Enter");
    await expectFocus("BUTTON", "Settings");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await expectFocus("BUTTON", "Play");
    await page.keyboard.press("Enter");
    await page.getByText("Game started — closing launcher…").waitFor();
    await expectFocus("P");
    assert.deepEqual(await page.evaluate(() => window.__disabledWithFocus), []);
    const [{ gameInstallPath }] = await bridgeCalls("launch_game");
    assert.equal(gameInstallPath, "C:\\Program Files\\Harrowmere\\game");
    const [{ settings }] = await bridgeCalls("save_settings");
    assert.equal(settings.gameInstallPath, "D:\\Games\\Harrowmere");
  });
});

test("the page talks to nothing but itself and the identity service", () => {
  assert.deepEqual(elsewhereRequests, []);
});
