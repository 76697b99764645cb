import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AppShell } from "../src/app-shell.jsx";
import { AuthProvider, SESSION_EXPIRED } from "../src/auth.jsx";
import { gameManifestUrl, contentBaseUrl } from "../src/config.js";
import { deferred, fakeIdentity, fakeUser } from "./fake-identity.js";
import { watchFocusedDisabling } from "./focus-watch.js";

const fake = window.__fakeBridge;
beforeEach(() => {
  fake.reset();
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const INSTALLED = { installed: true, gameRoot: "C:\\Games\\Harrowmere", exePath: "C:\\Games\\Harrowmere\\H.exe", manifestVersion: "1.0.0" };
const UPDATE = { rid: 3, currentVersion: "0.1.3", version: "1.2.0", date: null, body: null, rawJson: {} };

async function showPanel({ user = fakeUser(), client } = {}) {
  client ??= fakeIdentity({ stored: user });
  render(
    <AuthProvider client={client}>
      <AppShell />
    </AuthProvider>,
  );
  await screen.findByText("Sign out");
  return { client, user };
}

const mainButton = () => document.querySelector(".actions button");
const saveButton = () => document.querySelector(".actions button.ghost");
const statusLine = () => document.querySelector(".status").textContent;
const errorLine = () => document.querySelector(".main-panel .error")?.textContent ?? null;
const settled = () => waitFor(() => expect(statusLine()).not.toBe("Checking for updates…"));
const commandArgs = (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const headerButtons = () => [...document.querySelectorAll(".header-actions button")];
const progressEvent = (phase, downloadedBytes, totalBytes, message = `${phase}…`) => ({
  phase,
  message,
  downloadedBytes,
  totalBytes,
  fileIndex: 1,
  fileCount: 1,
});

describe("start-up check and main action", () => {
  test.each([
    {
      name: "newer launcher, game installed",
      status: INSTALLED,
      update: () => UPDATE,
      expected: ["Launcher update 1.2.0 is available.", "Update Launcher (1.2.0)", "warning", false, /^Install the launcher update before playing/],
    },
    {
      name: "no update, no game",
      status: undefined,
      update: () => null,
      expected: ["Install the game to continue.", "Install", "install", false, /^Installs to Program Files when allowed/],
    },
    {
      name: "game installed",
      status: INSTALLED,
      update: () => null,
      expected: ["Ready to play.", "Play", "primary", true, /^Save session for editor opens a save dialog/],
    },
    {
      name: "update check fails: treated as no update",
      status: INSTALLED,
      update: () => Promise.reject("Could not fetch a valid release JSON from the remote"),
      expected: ["Ready to play.", "Play", "primary", true, /^Save session for editor/],
    },
  ])("$name", async ({ status, update, expected }) => {
    if (status) fake.on("get_game_install_status", () => status);
    fake.on("plugin:updater|check", update);
    await showPanel();
    await settled();
    const [text, label, className, hasSave, hint] = expected;
    expect([statusLine(), mainButton().textContent, mainButton().className, Boolean(saveButton())]).toEqual([
      text,
      label,
      className,
      hasSave,
    ]);
    expect(document.querySelector(".hint").textContent).toMatch(hint);
    expect(mainButton().disabled).toBe(false);
    expect(errorLine()).toBeNull();
    if (hasSave) expect(saveButton().title).toBe("Save-as dialog for a session JSON file (multi-account PIE)");
  });

  test("while checking: the checking line and both buttons disabled", async () => {
    const status = deferred();
    fake.on("get_game_install_status", () => status.promise);
    await showPanel();
    expect(statusLine()).toBe("Checking for updates…");
    expect(mainButton().disabled).toBe(true);
    await act(async () => status.resolve(INSTALLED));
    await settled();
    expect(saveButton().disabled).toBe(false);
  });

  test.each([
    ["load_settings fails with a command text", "load_settings", () => Promise.reject("settings.json is broken"), "Failed to check status"],
    ["install status fails with an error object", "get_game_install_status", () => Promise.reject(new Error("boom")), "boom"],
  ])("%s", async (_, cmd, failing, shown) => {
    fake.on(cmd, failing);
    fake.on("plugin:updater|check", () => UPDATE);
    await showPanel();
    await settled();
    expect([errorLine(), statusLine(), mainButton().textContent]).toEqual([shown, "Ready", "Install"]);
    expect(fake.commands()).not.toContain("plugin:updater|check");
  });

  test("the install status's game root wins over the settings for Play", async () => {
    fake.on("load_settings", () => ({ gameInstallPath: "D:\\FromSettings" }));
    fake.on("get_game_install_status", () => INSTALLED);
    fake.on("launch_game", () => new Promise(() => {}));
    await showPanel();
    await settled();
    fireEvent.click(mainButton());
    await waitFor(() => expect(commandArgs("launch_game")).toHaveLength(1));
    expect(commandArgs("launch_game")[0].gameInstallPath).toBe(INSTALLED.gameRoot);
  });

  test("an abandoned check writes nothing late", async () => {
    const status = deferred();
    fake.on("get_game_install_status", () => status.promise);
    const { client } = await showPanel();
    await waitFor(() => expect(fake.commands()).toContain("get_game_install_status"));
    await act(() => client.signOut());
    await act(async () => status.resolve(INSTALLED));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByText("Sign in to play")).toBeTruthy();
    expect(fake.commands()).not.toContain("plugin:updater|check");
  });
});

describe("install", () => {
  const proceed = { action: "proceed", install_root: "C:\\Program Files\\Harrowmere\\game" };

  test("progress is listened to from the start; this page's install drives the bar", async () => {
    const install = deferred();
    fake.on("prepare_game_install", () => proceed);
    fake.on("install_game", () => install.promise);
    const { client } = await showPanel();
    await waitFor(() => expect(fake.listenerCount("game-install-progress")).toBe(1));
    await settled();
    fireEvent.click(mainButton());
    await waitFor(() => expect(commandArgs("install_game")).toHaveLength(1));
    expect(commandArgs("install_game")[0]).toEqual({
      manifestUrl: gameManifestUrl,
      cdnBaseUrl: contentBaseUrl,
      installRoot: proceed.install_root,
    });
    expect(gameManifestUrl).toBe(`${contentBaseUrl}/downloads/game/manifest.json`);
    expect([mainButton().textContent, mainButton().disabled]).toEqual(["Installing…", true]);
    expect(headerButtons().map((b) => b.disabled)).toEqual([true, true]);
    expect(document.querySelector(".progress-message").textContent).toBe("Preparing game install…");

    await act(() =>
      fake.emit("game-install-progress", { phase: "preparing", message: "Fetching game manifest…", downloadedBytes: 0, totalBytes: 0, fileIndex: 0, fileCount: 0 }),
    );
    expect(document.querySelector(".progress-bar").className).toBe("progress-bar indeterminate");
    expect(document.querySelector(".progress-percent")).toBeNull();
    const moving = document.querySelector(".progress-bar");

    await act(() =>
      fake.emit("game-install-progress", { phase: "downloading", message: "Downloading a.pak…", downloadedBytes: 2, totalBytes: 3, fileIndex: 1, fileCount: 1 }),
    );
    expect(document.querySelector(".progress-bar").style.width).toBe("67%");
    // A bar of its own, drawn at its value: nothing carried over from the moving one.
    expect(document.querySelector(".progress-bar")).not.toBe(moving);
    expect(document.querySelector(".progress-percent").textContent).toBe("67%");
    const bar = screen.getByRole("progressbar", { name: "Downloading a.pak…" });
    expect(bar.getAttribute("aria-valuenow")).toBe("67");
    expect(bar.closest('[role="status"]')).toBe(document.querySelector(".status").parentElement);
    expect(document.querySelector(".progress-message").textContent).toBe("Downloading a.pak…");

    await act(async () => install.resolve("C:\\Program Files\\Harrowmere\\game"));
    await waitFor(() => expect(statusLine()).toBe("Game installed — ready to play."));
    expect(document.querySelector(".progress-block")).toBeNull();
    expect(mainButton().textContent).toBe("Play");
    expect(headerButtons().map((b) => b.disabled)).toEqual([false, false]);
    expect(fake.listenerCount("game-install-progress")).toBe(1);
    await act(() => client.signOut());
    await waitFor(() => expect(fake.listenerCount("game-install-progress")).toBe(0));
  });

  test("an install this page did not start shows until its complete event, then Play uses the saved folder", async () => {
    fake.on("load_settings", () => ({ gameInstallPath: "" }));
    fake.on("launch_game", () => new Promise(() => {}));
    await showPanel();
    await settled();
    await act(() => fake.emit("game-install-progress", progressEvent("downloading", 1, 4, "Downloading b.pak…")));
    expect([mainButton().textContent, mainButton().disabled]).toEqual(["Installing…", true]);
    expect(headerButtons().map((b) => b.disabled)).toEqual([true, true]);
    expect(document.querySelector(".progress-percent").textContent).toBe("25%");
    expect(document.querySelector(".progress-message").textContent).toBe("Downloading b.pak…");

    await act(() => fake.emit("game-install-progress", progressEvent("complete", 4, 4, "Install complete")));
    expect([statusLine(), mainButton().textContent, mainButton().disabled]).toEqual(["Game installed — ready to play.", "Play", false]);
    expect(document.querySelector(".progress-block")).toBeNull();
    expect(fake.commands()).not.toContain("install_game");

    // The back end stores the new folder in the settings after that event.
    fake.on("load_settings", () => ({ gameInstallPath: "F:\\New" }));
    fireEvent.click(mainButton());
    await waitFor(() => expect(commandArgs("launch_game")).toHaveLength(1));
    expect(commandArgs("launch_game")[0].gameInstallPath).toBe("F:\\New");
  });

  test("an install this page did not start is given up after an hour without events", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
    await showPanel();
    await settled();
    await act(() => fake.emit("game-install-progress", progressEvent("downloading", 0, 0)));
    await act(() => vi.advanceTimersByTimeAsync(3_599_000));
    await act(() => fake.emit("game-install-progress", progressEvent("downloading", 1, 2)));
    await act(() => vi.advanceTimersByTimeAsync(3_599_999));
    expect(mainButton().textContent).toBe("Installing…");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect([statusLine(), mainButton().textContent, mainButton().disabled]).toEqual(["Install the game to continue.", "Install", false]);
    expect(document.querySelector(".progress-block")).toBeNull();
  });

  test("after a sign-out and sign-in during an install, the running install shows", async () => {
    const { client, user } = await showPanel();
    await settled();
    await act(() => client.signOut());
    await screen.findByText("Sign in to play");
    await act(() => client.setUser(user));
    await waitFor(() => expect(fake.listenerCount("game-install-progress")).toBe(1));
    await act(() => fake.emit("game-install-progress", progressEvent("downloading", 1, 2)));
    expect([mainButton().textContent, mainButton().disabled]).toEqual(["Installing…", true]);
    expect(document.querySelector(".progress-percent").textContent).toBe("50%");
  });

  test.each([
    ["the back end's text", () => Promise.reject("Could not download manifest:\n  https://x"), "Could not download manifest:\n  https://x"],
    ["a blank text", () => Promise.reject("  "), "Game install failed"],
  ])("install_game fails with %s", async (_, failing, shown) => {
    fake.on("prepare_game_install", () => proceed);
    fake.on("install_game", failing);
    await showPanel();
    await settled();
    fireEvent.click(mainButton());
    await waitFor(() => expect(errorLine()).toBe(shown));
    expect([statusLine(), mainButton().textContent, mainButton().disabled]).toEqual(["Install the game to continue.", "Install", false]);
    expect(document.querySelector(".progress-block")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe(shown);
  });

  test.each([
    ["declined elevation and user folder", { action: "cancelled" }, "Install the game to continue.", false],
    ["elevated relaunch requested", { action: "relaunching" }, "Waiting for administrator approval…", false],
  ])("%s", async (_, prepared, status) => {
    fake.on("prepare_game_install", () => prepared);
    await showPanel();
    await settled();
    fireEvent.click(mainButton());
    await waitFor(() => expect(statusLine()).toBe(status));
    expect(document.querySelector(".progress-block")).toBeNull();
    expect(errorLine()).toBeNull();
    expect(fake.commands()).not.toContain("install_game");
    expect(mainButton().disabled).toBe(false);
  });

  test.each([
    ["with the game installed and an update pending", INSTALLED, UPDATE, ["--install-game"], true],
    ["with no game", undefined, null, ["--foo", "--install-game"], true],
    ["only for the exact marker", undefined, null, ["--install-game=1", "--INSTALL-GAME"], false],
  ])("automatic install %s", async (_, status, update, args, starts) => {
    if (status) fake.on("get_game_install_status", () => status);
    fake.on("plugin:updater|check", () => update);
    fake.on("get_launch_args", () => args);
    fake.on("prepare_game_install", () => ({ action: "cancelled" }));
    await showPanel();
    await settled();
    await waitFor(() => expect(fake.commands()).toContain("get_launch_args"));
    await act(async () => {});
    expect(fake.commands().includes("prepare_game_install")).toBe(starts);
  });
});

describe("automatic install after elevation", () => {
  test("is acted on once per page load: not again after a sign-out and sign-in, nor when the panel is shown again", async () => {
    fake.on("get_launch_args", () => ["--install-game"]);
    fake.on("prepare_game_install", () => ({ action: "cancelled" }));
    const { client, user } = await showPanel();
    await waitFor(() => expect(commandArgs("prepare_game_install")).toHaveLength(1));
    await act(() => client.signOut());
    await screen.findByText("Sign in to play");
    await act(() => client.setUser(user));
    await settled();
    await waitFor(() => expect(commandArgs("get_launch_args")).toHaveLength(2));
    cleanup();
    await showPanel();
    await settled();
    await waitFor(() => expect(commandArgs("get_launch_args")).toHaveLength(3));
    await act(async () => {});
    expect(commandArgs("prepare_game_install")).toHaveLength(1);
  });

  test("with an update pending it is labelled as the install it is, and the update stays offered", async () => {
    const install = deferred();
    fake.on("plugin:updater|check", () => UPDATE);
    fake.on("get_launch_args", () => ["--install-game"]);
    fake.on("prepare_game_install", () => ({ action: "proceed", install_root: "C:\\G" }));
    fake.on("install_game", () => install.promise);
    await showPanel();
    await waitFor(() => expect(commandArgs("install_game")).toHaveLength(1));
    expect([mainButton().textContent, mainButton().className, mainButton().disabled]).toEqual(["Installing…", "warning", true]);
    await act(async () => install.resolve("C:\\G"));
    await waitFor(() => expect(mainButton().disabled).toBe(false));
    expect([mainButton().textContent, statusLine()]).toEqual(["Update Launcher (1.2.0)", "Game installed — ready to play."]);
  });
});

describe("launcher update action", () => {
  test.each([
    ["a signature failure", "The signature was created with a different key than the one provided", "The signature was created with a different key than the one provided"],
    ["an empty failure", "", "Launcher update failed"],
  ])("%s shows the error and enables the button again", async (_, failure, shown) => {
    fake.on("plugin:updater|check", () => UPDATE);
    fake.on("plugin:updater|download_and_install", () => Promise.reject(failure));
    await showPanel();
    await settled();
    fireEvent.click(mainButton());
    await waitFor(() => expect(errorLine()).toBe(shown));
    expect([mainButton().textContent, mainButton().disabled]).toEqual(["Update Launcher (1.2.0)", false]);
    expect(document.querySelector(".progress-block")).toBeNull();
  });

  test("while it runs: moving bar, then percent; stays busy after success", async () => {
    let onEvent;
    const done = deferred();
    fake.on("plugin:updater|check", () => UPDATE);
    fake.on("plugin:updater|download_and_install", (args) => {
      onEvent = args.onEvent;
      return done.promise;
    });
    fake.on("plugin:process|restart", () => new Promise(() => {}));
    await showPanel();
    await settled();
    fireEvent.click(mainButton());
    await waitFor(() => expect(onEvent).toBeDefined());
    expect(commandArgs("plugin:updater|download_and_install")[0].rid).toBe(3);
    expect([mainButton().textContent, mainButton().disabled]).toEqual(["Updating…", true]);
    expect(document.querySelector(".progress-bar.indeterminate")).not.toBeNull();
    await act(() => {
      fake.send(onEvent, { event: "Started", data: { contentLength: 1000 } });
      fake.send(onEvent, { event: "Progress", data: { chunkLength: 400 } });
    });
    expect(document.querySelector(".progress-percent").textContent).toBe("40%");
    await act(async () => done.resolve(null));
    await waitFor(() => expect(document.querySelector(".progress-message").textContent).toBe("Restarting launcher…"));
    expect(mainButton().disabled).toBe(true);
  });
});

describe("play and session files", () => {
  beforeEach(() => fake.on("get_game_install_status", () => INSTALLED));

  test("Play sends a fresh session and stays busy", async () => {
    fake.on("launch_game", () => "C:\\Games\\Harrowmere\\H.exe");
    const { user, client } = await showPanel({ user: fakeUser({ email: "p@example.com" }) });
    await settled();
    client.freshToken.mockClear();
    fireEvent.click(mainButton());
    await waitFor(() => expect(statusLine()).toBe("Game started — closing launcher…"));
    expect(client.freshToken).toHaveBeenCalledTimes(1);
    const [{ gameInstallPath, session }] = commandArgs("launch_game");
    expect(gameInstallPath).toBe(INSTALLED.gameRoot);
    expect(session).toEqual({ authToken: `token-for-${user.uid}`, uid: user.uid, email: "p@example.com", issuedAt: expect.any(Number) });
    expect(Math.abs(session.issuedAt - Date.now())).toBeLessThan(60_000);
    expect([mainButton().textContent, mainButton().disabled, saveButton().disabled]).toEqual(["Launching…", true, true]);
  });

  test.each([
    ["Play", () => mainButton(), "launch_game"],
    ["Save session for editor", () => saveButton(), "save_session_file_for_editor"],
  ])("%s hands the focus to the status line before it goes disabled", async (_, button, command) => {
    fake.on(command, () => new Promise(() => {}));
    await showPanel();
    await settled();
    const watch = watchFocusedDisabling();
    button().focus();
    fireEvent.click(button());
    await waitFor(() => expect(button().disabled).toBe(true));
    watch.stop();
    expect(watch.offenders).toEqual([]);
    expect(document.activeElement).toBe(document.querySelector(".status"));
  });

  test("Play falls back to the saved folder when no game path is known", async () => {
    fake.on("get_game_install_status", () => ({ installed: true, gameRoot: "", exePath: "", manifestVersion: null }));
    let reads = 0;
    fake.on("load_settings", () => ({ gameInstallPath: reads++ === 0 ? "" : "E:\\Saved" }));
    fake.on("launch_game", () => "x");
    await showPanel();
    await settled();
    fireEvent.click(mainButton());
    await waitFor(() => expect(commandArgs("launch_game")).toHaveLength(1));
    expect(commandArgs("launch_game")[0].gameInstallPath).toBe("E:\\Saved");
  });

  test("Play failing with a command text shows the fallback", async () => {
    fake.on("launch_game", () => Promise.reject("No game executable found under:\n  C:\\Games"));
    await showPanel();
    await settled();
    fireEvent.click(mainButton());
    await waitFor(() => expect(errorLine()).toBe("Failed to launch game"));
    expect([statusLine(), mainButton().textContent, mainButton().disabled]).toEqual(["Ready", "Play", false]);
  });

  test("a failed token refresh at Play signs out with the expired message", async () => {
    let healthy = true;
    const user = fakeUser({ refresh: () => (healthy ? Promise.resolve("t") : Promise.reject(new Error("auth/user-disabled"))) });
    await showPanel({ user });
    await settled();
    healthy = false;
    fireEvent.click(mainButton());
    expect(await screen.findByText(SESSION_EXPIRED)).toBeTruthy();
    expect(screen.getByText("Sign in to play")).toBeTruthy();
    expect(fake.commands()).not.toContain("launch_game");
  });

  test.each([
    ["saved", () => "C:\\Users\\p\\session2.json", "Session saved.\nDefault PIE uses session.json; other windows: Harrow.LoadSession <path>\nC:\\Users\\p\\session2.json", null],
    ["cancelled", () => null, "Save cancelled.", null],
    ["failing", () => Promise.reject("Could not write:\n  C:\\x"), "Ready", "Failed to save session"],
  ])("Save session for editor, %s", async (_, answer, status, error) => {
    const saving = deferred();
    fake.on("save_session_file_for_editor", () => saving.promise);
    await showPanel();
    await settled();
    fireEvent.click(saveButton());
    await waitFor(() => expect(saveButton().textContent).toBe("Saving…"));
    expect(statusLine()).toBe("Choose where to save the session file…");
    expect(mainButton().disabled).toBe(true);
    await act(async () => {
      try {
        saving.resolve(await answer());
      } catch (e) {
        saving.reject(e);
      }
    });
    await waitFor(() => expect(saveButton().textContent).toBe("Save session for editor"));
    expect([statusLine(), errorLine()]).toEqual([status, error]);
    expect(commandArgs("save_session_file_for_editor")[0].session).toHaveProperty("authToken");
  });

  test("the session file is written at once and every 2,700,000 ms, and stops on sign-out", async () => {
    const SESSION_REFRESH_MS = 2_700_000; // pinned here, not imported: a changed period must fail this test
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { client } = await showPanel({ user: { ...fakeUser(), email: null } });
    await waitFor(() => expect(commandArgs("write_session_file")).toHaveLength(1));
    expect(Object.keys(commandArgs("write_session_file")[0].session).sort()).toEqual(["authToken", "issuedAt", "uid"]);
    expect(document.querySelector(".subtitle").textContent).toBe("");

    await act(() => vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS - 1));
    expect(commandArgs("write_session_file")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await waitFor(() => expect(commandArgs("write_session_file")).toHaveLength(2));

    fake.on("write_session_file", () => Promise.reject("disk full"));
    await act(() => vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS));
    await waitFor(() => expect(errorLine()).toBe("Session expired"));

    await act(() => client.signOut());
    await act(() => vi.advanceTimersByTimeAsync(3 * SESSION_REFRESH_MS));
    expect(commandArgs("write_session_file")).toHaveLength(3);
  });
});

describe("start-up order", () => {
  test("settings, install status, update check, and only after the check has ended the launch arguments", async () => {
    const check = deferred();
    fake.on("plugin:updater|check", () => check.promise);
    await showPanel();
    await waitFor(() => expect(fake.commands()).toContain("plugin:updater|check"));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(fake.commands()).not.toContain("get_launch_args");
    await act(async () => check.resolve(null));
    await waitFor(() => expect(fake.commands()).toContain("get_launch_args"));
    const order = ["load_settings", "get_game_install_status", "plugin:updater|check", "get_launch_args"];
    expect(fake.commands().filter((c) => order.includes(c))).toEqual(order);
  });

  test("an update check that does not answer in 15 seconds counts as no update", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
    fake.on("get_game_install_status", () => INSTALLED);
    fake.on("plugin:updater|check", () => new Promise(() => {}));
    await showPanel();
    await waitFor(() => expect(fake.commands()).toContain("plugin:updater|check"));
    await act(() => vi.advanceTimersByTimeAsync(14_900));
    expect([statusLine(), mainButton().disabled]).toEqual(["Checking for updates…", true]);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect([statusLine(), mainButton().textContent, mainButton().disabled]).toEqual(["Ready to play.", "Play", false]);
  });
});

describe("game update", () => {
  const GAME_UPDATE = { available: true, version: "2.0.0", installedVersion: "1.0.0", downloadBytes: 1_500_000, downloadFiles: 2, removeFiles: 1 };
  const UPDATED = { gameRoot: INSTALLED.gameRoot, version: "2.0.0", downloadedFiles: 2, downloadedBytes: 1572864, removedFiles: 1 };
  const offered = async () => {
    fake.on("get_game_install_status", () => INSTALLED);
    fake.on("check_game_update", () => GAME_UPDATE);
    await showPanel();
    await settled();
  };

  test("offered after the launcher's own check: its size, its version, its hint", async () => {
    await offered();
    expect([statusLine(), mainButton().textContent, mainButton().className, Boolean(saveButton())]).toEqual([
      "Game update 2.0.0 is available (1.5 MB to download).",
      "Update game (2.0.0)",
      "install",
      false,
    ]);
    expect(document.querySelector(".hint").textContent).toBe(
      "The installed version stays as it is until the update has been downloaded and checked.",
    );
    expect(commandArgs("check_game_update")).toEqual([{ manifestUrl: gameManifestUrl }]);
    const order = ["get_game_install_status", "plugin:updater|check", "check_game_update", "get_launch_args"];
    await waitFor(() => expect(fake.commands()).toContain("get_launch_args"));
    expect(fake.commands().filter((c) => order.includes(c))).toEqual(order);
  });

  test.each([
    ["a launcher update is pending", INSTALLED, () => UPDATE, () => GAME_UPDATE, "Update Launcher (1.2.0)", false],
    ["no game is installed", undefined, () => null, () => GAME_UPDATE, "Install", false],
    ["the check fails", INSTALLED, () => null, () => Promise.reject("Failed to fetch game manifest: timed out"), "Play", true],
    ["the build is the installed one", INSTALLED, () => null, () => ({ ...GAME_UPDATE, available: false }), "Play", true],
  ])("not offered when %s", async (_, status, update, check, label, asked) => {
    if (status) fake.on("get_game_install_status", () => status);
    fake.on("plugin:updater|check", update);
    fake.on("check_game_update", check);
    await showPanel();
    await settled();
    expect([mainButton().textContent, errorLine()]).toEqual([label, null]);
    expect(fake.commands().includes("check_game_update")).toBe(asked);
  });

  test("while it runs its events drive the bar; done, Play", async () => {
    const update = deferred();
    fake.on("update_game", () => update.promise);
    await offered();
    const watch = watchFocusedDisabling();
    mainButton().focus();
    fireEvent.click(mainButton());
    await waitFor(() => expect(commandArgs("update_game")).toHaveLength(1));
    watch.stop();
    expect(watch.offenders).toEqual([]);
    expect(document.activeElement).toBe(document.querySelector(".status-region"));
    expect(commandArgs("update_game")[0]).toEqual({ manifestUrl: gameManifestUrl, cdnBaseUrl: contentBaseUrl });
    expect([mainButton().textContent, mainButton().disabled]).toEqual(["Updating game…", true]);
    expect(headerButtons().map((b) => b.disabled)).toEqual([true, true]);
    await act(() => fake.emit("game-install-progress", progressEvent("downloading", 1, 4, "Downloading b.pak…")));
    expect(document.querySelector(".progress-percent").textContent).toBe("25%");
    await act(() => fake.emit("game-install-progress", progressEvent("complete", 4, 4, "Game updated.")));
    // Its own complete event is no install finishing elsewhere.
    expect(mainButton().textContent).toBe("Updating game…");
    await act(async () => update.resolve(UPDATED));
    await waitFor(() => expect(statusLine()).toBe("Game updated — ready to play."));
    expect([mainButton().textContent, mainButton().disabled, errorLine()]).toEqual(["Play", false, null]);
    expect(document.querySelector(".progress-block")).toBeNull();
  });

  test.each([
    ["the back end's text", "Download interrupted: transfer closed with 100 bytes remaining to read", "Download interrupted: transfer closed with 100 bytes remaining to read"],
    ["a blank text", " ", "Game update failed"],
  ])("a failure shows %s and the update can be pressed again", async (_, failure, shown) => {
    fake.on("update_game", () => Promise.reject(failure));
    await offered();
    fireEvent.click(mainButton());
    await waitFor(() => expect(errorLine()).toBe(shown));
    expect([statusLine(), mainButton().textContent, mainButton().disabled]).toEqual([
      "Game update 2.0.0 is available (1.5 MB to download).",
      "Update game (2.0.0)",
      false,
    ]);
    fake.on("update_game", () => UPDATED);
    fireEvent.click(mainButton());
    await waitFor(() => expect(statusLine()).toBe("Game updated — ready to play."));
    expect(commandArgs("update_game")).toHaveLength(2);
    expect(errorLine()).toBeNull();
  });
});

describe("game update through the elevated copy", () => {
  const GAME_UPDATE = { available: true, version: "2.0.0", installedVersion: "1.0.0", downloadBytes: 2048, downloadFiles: 1, removeFiles: 0 };

  test("a root only administrators can change: the relaunch is awaited", async () => {
    fake.on("get_game_install_status", () => INSTALLED);
    fake.on("check_game_update", () => GAME_UPDATE);
    fake.on("update_game", () => ({ action: "relaunching" }));
    await showPanel();
    await settled();
    fireEvent.click(mainButton());
    await waitFor(() => expect(statusLine()).toBe("Waiting for administrator approval…"));
    expect([errorLine(), document.querySelector(".progress-block")]).toEqual([null, null]);
  });

  test.each([
    ["the marked copy with the game installed", INSTALLED, ["--update-game"], 1],
    ["no game to update", undefined, ["--update-game"], 0],
    ["not the exact marker", INSTALLED, ["--update-game=1", "--UPDATE-GAME"], 0],
  ])("%s", async (_, status, args, runs) => {
    if (status) fake.on("get_game_install_status", () => status);
    fake.on("get_launch_args", () => args);
    fake.on("update_game", () => ({ gameRoot: "C:\\G", version: "2.0.0", downloadedFiles: 1, downloadedBytes: 2048, removedFiles: 0 }));
    await showPanel();
    await settled();
    await waitFor(() => expect(fake.commands()).toContain("get_launch_args"));
    await act(async () => {});
    expect(commandArgs("update_game")).toHaveLength(runs);
    if (runs) {
      expect(commandArgs("update_game")[0]).toEqual({ manifestUrl: gameManifestUrl, cdnBaseUrl: contentBaseUrl });
      await waitFor(() => expect(statusLine()).toBe("Game updated — ready to play."));
    }
    expect(fake.commands()).not.toContain("prepare_game_install");
  });
});

describe("settings: verify and uninstall", () => {
  const openSettings = async (status = INSTALLED) => {
    fake.on("get_game_install_status", () => status);
    await showPanel();
    await settled();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await screen.findByText("Verify game files");
  };
  const gameButtons = () => ["Verify game files", "Uninstall game"].map((name) => screen.getByRole("button", { name }));

  test.each([
    [{ downloadedFiles: 0 }, "Game files verified."],
    [{ downloadedFiles: 2 }, "Game files verified — 2 repaired."],
  ])("Verify game files answering %j: %s", async (answer, shown) => {
    const verify = deferred();
    fake.on("update_game", () => verify.promise);
    await openSettings();
    fireEvent.click(screen.getByRole("button", { name: "Verify game files" }));
    await waitFor(() => expect(commandArgs("update_game")).toHaveLength(1));
    expect(commandArgs("update_game")[0]).toEqual({ manifestUrl: gameManifestUrl, cdnBaseUrl: contentBaseUrl, verify: true });
    expect([mainButton().textContent, mainButton().disabled]).toEqual(["Verifying…", true]);
    expect(document.activeElement).not.toBe(document.body);
    await act(() => fake.emit("game-install-progress", progressEvent("verifying", 1, 2, "Verifying a.pak…")));
    expect(document.querySelector(".progress-message").textContent).toBe("Verifying a.pak…");
    await act(async () => verify.resolve({ ...answer, version: "1.0.0" }));
    await waitFor(() => expect(statusLine()).toBe(shown));
    expect([mainButton().textContent, mainButton().disabled]).toEqual(["Play", false]);
  });

  test("Verify game files failing shows the back end's text", async () => {
    fake.on("update_game", () => Promise.reject("Checksum mismatch for a.pak (expected 00ff, got 1234)"));
    await openSettings();
    fireEvent.click(screen.getByRole("button", { name: "Verify game files" }));
    await waitFor(() => expect(errorLine()).toBe("Checksum mismatch for a.pak (expected 00ff, got 1234)"));
    expect(mainButton().disabled).toBe(false);
  });

  test.each([
    ["confirmed", () => ({ removedFiles: 4, keptFiles: ["Saved/slot1.sav"] }), "Game uninstalled.", "Install"],
    ["cancelled", () => null, "Ready to play.", "Play"],
  ])("Uninstall game %s", async (_, answer, shown, label) => {
    const uninstall = deferred();
    fake.on("uninstall_game", () => uninstall.promise);
    await openSettings();
    fireEvent.click(screen.getByRole("button", { name: "Uninstall game" }));
    await waitFor(() => expect(fake.commands()).toContain("uninstall_game"));
    expect([mainButton().textContent, mainButton().disabled]).toEqual(["Uninstalling…", true]);
    await act(async () => uninstall.resolve(answer()));
    await waitFor(() => expect(mainButton().disabled).toBe(false));
    expect([statusLine(), mainButton().textContent, errorLine()]).toEqual([shown, label, null]);
  });

  test("both are disabled while an action runs and when no game is installed", async () => {
    await openSettings();
    await waitFor(() => expect(fake.listenerCount("game-install-progress")).toBe(1));
    expect(gameButtons().map((b) => b.disabled)).toEqual([false, false]);
    await act(() => fake.emit("game-install-progress", progressEvent("downloading", 1, 2)));
    expect(gameButtons().map((b) => b.disabled)).toEqual([true, true]);
    cleanup();
    fake.reset();
    await openSettings({ installed: false, gameRoot: "", exePath: "", manifestVersion: null });
    expect(gameButtons().map((b) => b.disabled)).toEqual([true, true]);
  });
});

describe("every player", () => {
  test("the status line and the progress sit in one polite live region; errors are alerts", async () => {
    fake.on("prepare_game_install", () => Promise.reject("Cannot write to game install folder:\n  C:\\Program Files\\Harrowmere\\game"));
    await showPanel();
    await settled();
    const region = screen.getByRole("status");
    expect(region.contains(document.querySelector(".status"))).toBe(true);
    fireEvent.click(mainButton());
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Cannot write to game install folder:\n  C:\\Program Files\\Harrowmere\\game"));
  });

  test("focus: the status line while checking, the main button after; the progress region while installing", async () => {
    const check = deferred();
    const install = deferred();
    fake.on("plugin:updater|check", () => check.promise);
    fake.on("prepare_game_install", () => ({ action: "proceed", install_root: "C:\\G" }));
    fake.on("install_game", () => install.promise);
    await showPanel();
    expect(document.activeElement).toBe(document.querySelector(".status"));
    await act(async () => check.resolve(null));
    await settled();
    expect(document.activeElement).toBe(mainButton());

    const watch = watchFocusedDisabling();
    fireEvent.click(mainButton());
    await waitFor(() => expect(mainButton().disabled).toBe(true));
    watch.stop();
    // Handed on before the button went disabled, to where the install reports.
    expect(watch.offenders).toEqual([]);
    expect(document.activeElement).toBe(document.querySelector(".status-region"));
    await act(async () => install.resolve("C:\\G"));
    await waitFor(() => expect(mainButton().textContent).toBe("Play"));
    expect(document.activeElement).toBe(mainButton());
  });

  test("focus: Settings opens on the folder field and closes back on the Settings button", async () => {
    await showPanel();
    await settled();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    const field = await screen.findByRole("textbox", { name: "Game install folder" });
    expect(document.activeElement).toBe(field);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await screen.findByText("Sign out");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Settings" }));
  });

  test("an install that starts while Settings is open disables Browse", async () => {
    await showPanel();
    await settled();
    await waitFor(() => expect(fake.listenerCount("game-install-progress")).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    const browse = await screen.findByText("Browse");
    expect(browse.disabled).toBe(false);
    await act(() => fake.emit("game-install-progress", progressEvent("downloading", 1, 2)));
    expect(browse.disabled).toBe(true);
  });

  test("one main landmark and one level-1 heading on the main panel", async () => {
    await showPanel();
    expect(screen.getAllByRole("main")).toHaveLength(1);
    expect(screen.getAllByRole("heading", { level: 1 }).map((h) => h.textContent)).toEqual(["Harrowmere"]);
  });
});
