import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { checkForLauncherUpdate, installLauncherUpdate } from "../src/updater.js";

const fake = window.__fakeBridge;
beforeEach(() => fake.reset());
afterEach(() => vi.useRealTimers());

const DL = "Downloading launcher update…";
const rec = (phase, message, percent, indeterminate, bytes) => ({
  phase,
  message,
  percent,
  indeterminate,
  ...(bytes ? { bytes } : {}),
});
const of = (total) => (done) => ({ done, total });
const started = (contentLength) => ({ event: "Started", data: { contentLength } });
const chunk = (chunkLength) => ({ event: "Progress", data: { chunkLength } });
const finished = { event: "Finished" };

describe("checkForLauncherUpdate", () => {
  test.each([
    ["no newer build", () => null, null],
    ["check fails", () => Promise.reject("Could not fetch a valid release JSON from the remote"), null],
    ["bridge throws", () => {
      throw new Error("boom");
    }, null],
    [
      "newer build",
      () => ({ rid: 7, currentVersion: "0.1.3", version: "1.2.0", date: null, body: "notes", rawJson: {} }),
      { rid: 7, version: "1.2.0", body: "notes" },
    ],
  ])("%s", async (_, answer, expected) => {
    fake.on("plugin:updater|check", answer);
    await expect(checkForLauncherUpdate()).resolves.toEqual(expected);
  });
});

describe("checkForLauncherUpdate is bounded", () => {
  test("no answer in 15,000 ms yields none; a later answer changes nothing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let answer;
    fake.on("plugin:updater|check", () => new Promise((resolve) => (answer = resolve)));
    let result = "pending";
    checkForLauncherUpdate().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(result).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBeNull();
    answer({ rid: 1, version: "9.9.9" });
    await vi.advanceTimersByTimeAsync(0);
    expect(result).toBeNull();
  });

  test("an answer in time is used and leaves no timer behind", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fake.on("plugin:updater|check", () => ({ rid: 2, version: "1.0.0", body: null }));
    await expect(checkForLauncherUpdate()).resolves.toEqual({ rid: 2, version: "1.0.0", body: null });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("installLauncherUpdate", () => {
  test.each([
    [
      "with a length: 400, 400, 200 of 1000",
      [started(1000), chunk(400), chunk(400), chunk(200), finished],
      [
        rec("downloading", DL, 0, false, of(1000)(0)),
        rec("downloading", DL, 40, false, of(1000)(400)),
        rec("downloading", DL, 80, false, of(1000)(800)),
        rec("downloading", DL, 100, false, of(1000)(1000)),
      ],
    ],
    [
      // Without a declared size no byte counts go along: the detail line stays away.
      "without a length the first chunk is the total",
      [started(null), chunk(300), chunk(300)],
      [rec("downloading", DL, 0, true), rec("downloading", DL, 100, false), rec("downloading", DL, 100, false)],
    ],
    [
      "more bytes than announced stay at 100",
      [started(100), chunk(60), chunk(60)],
      [
        rec("downloading", DL, 0, false, of(100)(0)),
        rec("downloading", DL, 60, false, of(100)(60)),
        rec("downloading", DL, 100, false, of(100)(120)),
      ],
    ],
    [
      "a zero-byte chunk before any length",
      [started(null), chunk(0)],
      [rec("downloading", DL, 0, true), rec("downloading", DL, 0, true)],
    ],
  ])("%s", async (_, events, expected) => {
    const reports = [];
    fake.on("plugin:updater|download_and_install", ({ onEvent }) => {
      for (const e of events) fake.send(onEvent, e);
      return null;
    });
    fake.on("plugin:process|restart", () => null);
    await installLauncherUpdate({ rid: 5, version: "1.2.0" }, (r) => reports.push(r));

    const installing = events.includes(finished) ? [rec("installing", "Installing launcher update…", 100, true)] : [];
    expect(reports).toEqual([
      rec("downloading", DL, 0, true),
      ...expected,
      ...installing,
      rec("installing", "Restarting launcher…", 100, true),
    ]);
    const [download, restart] = fake.calls.slice(-2);
    expect(download).toEqual({ cmd: "plugin:updater|download_and_install", args: { rid: 5, onEvent: expect.any(Number) } });
    expect(restart.cmd).toBe("plugin:process|restart");
  });

  test("channel messages in {event, payload} envelopes are read the same", async () => {
    const reports = [];
    const realChannel = window.__HARROWMERE__.channel;
    window.__HARROWMERE__.channel = (onMessage) => realChannel((m) => onMessage({ event: "channel:1", payload: m }));
    fake.on("plugin:updater|download_and_install", ({ onEvent }) => {
      for (const e of [started(10), chunk(5), finished]) fake.send(onEvent, e);
    });
    fake.on("plugin:process|restart", () => null);
    try {
      await installLauncherUpdate({ rid: 1 }, (r) => reports.push(r));
    } finally {
      window.__HARROWMERE__.channel = realChannel;
    }
    expect(reports.map((r) => [r.phase, r.percent])).toEqual([
      ["downloading", 0],
      ["downloading", 0],
      ["downloading", 50],
      ["installing", 100],
      ["installing", 100],
    ]);
  });

  test("a failed download rejects with the updater's text and does not restart", async () => {
    fake.on("plugin:updater|download_and_install", () =>
      Promise.reject("The signature was created with a different key than the one provided"),
    );
    await expect(installLauncherUpdate({ rid: 1 }, () => {})).rejects.toBe(
      "The signature was created with a different key than the one provided",
    );
    expect(fake.commands()).not.toContain("plugin:process|restart");
  });
});
