import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { gameManifestUrl } from "../src/config.js";
import { SettingsPanel } from "../src/settings-panel.jsx";
import { watchFocusedDisabling } from "./focus-watch.js";

const fake = window.__fakeBridge;
beforeEach(() => fake.reset());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const field = () => document.querySelector(".path-row input");
const savedArgs = () => fake.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args);
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

async function openPanel(settings = () => ({ gameInstallPath: "D:\\Games\\Harrowmere" })) {
  fake.on("load_settings", settings);
  const onClose = vi.fn();
  render(<SettingsPanel onClose={onClose} />);
  await waitFor(() => expect(fake.commands()).toContain("load_settings"));
  await act(async () => {});
  return onClose;
}

describe("settings panel", () => {
  test("layout and texts", async () => {
    const onClose = await openPanel();
    expect(field().value).toBe("D:\\Games\\Harrowmere");
    expect(field().placeholder).toBe("C:\\Program Files\\Harrowmere\\game");
    const hints = [...document.querySelectorAll(".hint")].map((p) => p.textContent);
    expect(hints).toEqual([
      "Point to the folder where the game is installed (not the .exe). Default after Install: C:\\Program Files\\Harrowmere\\game. The launcher finds ...\\Binaries\\Win64\\*.exe under that folder.",
      `Firebase uses the dedicated test project configured in .env (harrowmere-dev by default). Game manifest: ${gameManifestUrl}`,
    ]);
    expect(document.querySelectorAll(".hint code")).toHaveLength(5);
    fireEvent.click(screen.getByText("Close"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test.each([
    ["an empty saved path", () => ({ gameInstallPath: "" }), ""],
    ["a failing load", () => Promise.reject("settings.json is not valid JSON"), ""],
  ])("opening with %s leaves the field empty", async (_, settings, value) => {
    await openPanel(settings);
    expect(field().value).toBe(value);
  });

  test.each([
    ["a picked folder replaces the text", () => "E:\\Picked", "E:\\Picked"],
    ["a cancelled dialog keeps the typed text", () => null, "  typed"],
    ["a failing dialog keeps it too", () => Promise.reject("dialog failed"), "  typed"],
  ])("Browse: %s", async (_, answer, expected) => {
    fake.on("pick_game_install_folder", answer);
    await openPanel();
    fireEvent.input(field(), { target: { value: "  typed" } });
    fireEvent.click(screen.getByText("Browse"));
    await waitFor(() => expect(fake.commands()).toContain("pick_game_install_folder"));
    await act(async () => {});
    expect(field().value).toBe(expected);
    expect(document.querySelector(".error")).toBeNull();
  });

  test.each([["  C:\\Games with blanks  "], [""]])("saves the field exactly as typed: %j", async (typed) => {
    await openPanel();
    fireEvent.input(field(), { target: { value: typed } });
    fireEvent.submit(document.querySelector("form"));
    await waitFor(() => expect(savedArgs()).toEqual([{ settings: { gameInstallPath: typed } }]));
  });

  test("the speed limit: loaded, saved as a number, and cleared by an empty field", async () => {
    await openPanel(() => ({ gameInstallPath: "D:\\G", downloadLimitMBps: 2.5 }));
    const limit = screen.getByLabelText("Download speed limit (MB/s)");
    expect([limit.value, limit.placeholder]).toEqual(["2.5", "No limit"]);
    fireEvent.submit(document.querySelector("form"));
    fireEvent.input(limit, { target: { value: " 10 " } });
    fireEvent.submit(document.querySelector("form"));
    fireEvent.input(limit, { target: { value: "" } });
    fireEvent.submit(document.querySelector("form"));
    await waitFor(() => expect(savedArgs()).toHaveLength(3));
    expect(savedArgs().map((a) => JSON.stringify(a.settings))).toEqual([
      '{"gameInstallPath":"D:\\\\G","downloadLimitMBps":2.5}',
      '{"gameInstallPath":"D:\\\\G","downloadLimitMBps":10}',
      '{"gameInstallPath":"D:\\\\G"}',
    ]);
  });

  test.each([["0"], ["-1"], ["fast"], ["1e3"], ["2 MB"], ["."]])("a limit of %j is refused on the page, nothing saved", async (typed) => {
    await openPanel();
    fireEvent.input(screen.getByLabelText("Download speed limit (MB/s)"), { target: { value: typed } });
    fireEvent.submit(document.querySelector("form"));
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toBe("Download speed limit must be a positive number of MB/s, or empty for none.");
    expect(savedArgs()).toEqual([]);
  });

  test("'Settings saved.' shows for 2 seconds from the first save; a second save does not extend it", async () => {
    await openPanel();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const saved = () => document.querySelector(".success")?.textContent ?? null;
    fireEvent.submit(document.querySelector("form"));
    await flush();
    expect(saved()).toBe("Settings saved.");
    await act(() => vi.advanceTimersByTimeAsync(1500));
    fireEvent.submit(document.querySelector("form"));
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(saved()).toBe("Settings saved.");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(saved()).toBeNull();
    expect(savedArgs()).toHaveLength(2);
  });

  test("a failed save after a success shows the error beside the notice", async () => {
    await openPanel();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.submit(document.querySelector("form"));
    await flush();
    fake.on("save_settings", () => Promise.reject("Could not write settings:\n  C:\\x"));
    fireEvent.submit(document.querySelector("form"));
    await flush();
    expect(document.querySelector(".error").textContent).toBe("Failed to save settings");
    expect(document.querySelector(".success")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(document.querySelector(".success")).toBeNull();
  });
});

// The browser tests check the names Chromium gives; the DOM library used here
// also names a button by the label around it.
describe("settings panel for every player", () => {
  test("the field's name is its caption alone; the page has one level-1 heading", async () => {
    await openPanel();
    expect(screen.getByRole("textbox", { name: "Game install folder" })).toBe(field());
    expect(screen.getAllByRole("heading", { level: 1 })).toHaveLength(1);
  });

  test("'Settings saved.' is announced through a live region present from the start", async () => {
    await openPanel();
    const region = screen.getByRole("status");
    expect(region.textContent).toBe("");
    fireEvent.submit(document.querySelector("form"));
    await waitFor(() => expect(region.textContent).toBe("Settings saved."));
  });

  test("a failed save is an alert", async () => {
    fake.on("save_settings", () => Promise.reject("Could not write settings"));
    await openPanel();
    fireEvent.submit(document.querySelector("form"));
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to save settings");
  });

  test("a late load_settings answer does not overwrite what the player typed", async () => {
    let answer;
    fake.on("load_settings", () => new Promise((resolve) => (answer = resolve)));
    render(<SettingsPanel onClose={() => {}} />);
    await waitFor(() => expect(answer).toBeDefined());
    fireEvent.input(field(), { target: { value: "E:\\Typed" } });
    await act(async () => answer({ gameInstallPath: "D:\\Saved" }));
    expect(field().value).toBe("E:\\Typed");
  });

  test("Browse is disabled while its dialog is open, and focus stays on the field", async () => {
    let answer;
    fake.on("pick_game_install_folder", () => new Promise((resolve) => (answer = resolve)));
    await openPanel();
    const browse = screen.getByText("Browse");
    browse.focus();
    const watch = watchFocusedDisabling();
    fireEvent.click(browse);
    await waitFor(() => expect(browse.disabled).toBe(true));
    watch.stop();
    expect(watch.offenders).toEqual([]);
    expect(document.activeElement).toBe(field());
    await act(async () => answer("E:\\Picked"));
    await waitFor(() => expect([browse.disabled, field().value]).toEqual([false, "E:\\Picked"]));
  });

  test("Browse is disabled while the main panel runs an action", async () => {
    fake.on("load_settings", () => ({ gameInstallPath: "" }));
    render(<SettingsPanel onClose={() => {}} busy />);
    expect(screen.getByText("Browse").disabled).toBe(true);
  });
});
