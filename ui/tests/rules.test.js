import { describe, expect, test } from "vitest";
import { errorText, messageOr } from "../src/errors.js";
import { formatSize } from "../src/sizes.js";
import { mainAction } from "../src/main-panel.jsx";
import { formatTimeLeft, percentOf, progressFromInstallEvent } from "../src/progress.js";

describe("install progress mapping", () => {
  test.each([
    // phase, downloaded, total, percent, indeterminate
    ["downloading", 1, 3, 33, false],
    ["downloading", 1, 2, 50, false],
    ["downloading", 2, 3, 67, false],
    ["downloading", 29, 200, 15, false], // 14.5 exactly: half rounds up despite floating point
    ["downloading", 1, 8, 13, false],
    ["downloading", 0, 500, 0, false],
    ["downloading", 900, 300, 100, false],
    ["downloading", 2 ** 40, 2 ** 41, 50, false],
    ["preparing", 0, 0, 0, true],
    ["downloading", 123, 0, 0, true],
    ["complete", 0, 0, 100, false],
    ["complete", 10, 10, 100, false],
  ])("%s %d of %d bytes → %d%%, indeterminate %s", (phase, downloadedBytes, totalBytes, percent, indeterminate) => {
    const message = `message for ${phase}`;
    // The byte counts go along only while the size is known and bytes arrive.
    const bytes = phase === "downloading" && totalBytes > 0 ? { bytes: { done: downloadedBytes, total: totalBytes } } : {};
    expect(progressFromInstallEvent({ phase, message, downloadedBytes, totalBytes, fileIndex: 1, fileCount: 2 })).toEqual(
      { phase, message, percent, indeterminate, ...bytes },
    );
  });

  test("percentOf is 0 without a total", () => {
    expect(percentOf(5, 0)).toBe(0);
  });
});

describe("detail line figures", () => {
  test.each([
    [1, "about 5 s left"],
    [41, "about 45 s left"],
    [89, "about 1 min left"],
    [180, "about 3 min left"],
    [3600, "about 1 h left"],
    [7500, "about 2 h 5 min left"],
  ])("%d s read %s", (seconds, text) => expect(formatTimeLeft(seconds)).toBe(text));
});

describe("error line rules", () => {
  const withMessage = new Error("Your session has expired. Please sign in again.");
  const blankMessage = new Error("   ");
  test.each([
    // failure, errorText, message-or-fallback
    ["Download request failed with status: 404", "Download request failed with status: 404", "FALLBACK"],
    ["  \n ", "FALLBACK", "FALLBACK"],
    ["", "FALLBACK", "FALLBACK"],
    [withMessage, withMessage.message, withMessage.message],
    [blankMessage, "FALLBACK", "   "],
    [null, "FALLBACK", "FALLBACK"],
    [undefined, "FALLBACK", "FALLBACK"],
    [{ message: "not an Error object" }, "FALLBACK", "FALLBACK"],
    [42, "FALLBACK", "FALLBACK"],
  ])("%j", (failure, viaErrorText, viaMessageOr) => {
    expect(errorText(failure, "FALLBACK")).toBe(viaErrorText);
    expect(messageOr(failure, "FALLBACK")).toBe(viaMessageOr);
  });
});

describe("main action mode", () => {
  test.each([
    [{ rid: 1, version: "1.2.0" }, true, "update"],
    [{ rid: 1, version: "1.2.0" }, false, "update"],
    [null, true, "play"],
    [null, false, "install"],
  ])("update %j, installed %s → %s", (update, installed, mode) => {
    expect(mainAction(update, installed)).toBe(mode);
  });

  test.each([
    [{ rid: 1, version: "1.2.0" }, true, { version: "2.0" }, "update"],
    [null, true, { version: "2.0" }, "update-game"],
    [null, false, { version: "2.0" }, "install"],
    [null, true, null, "play"],
  ])("launcher update %j, installed %s, game update %j → %s", (update, installed, gameUpdate, mode) => {
    expect(mainAction(update, installed, gameUpdate)).toBe(mode);
  });
});

// One way of writing a size for the update offer and the progress line, in
// thousands as the disk and the speed limit count them.
describe("download sizes", () => {
  test.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1 KB"],
    [1500, "2 KB"],
    [999_499, "999 KB"],
    [999_500, "1.0 MB"],
    [999_960, "1.0 MB"],
    [35_200_000, "35.2 MB"],
    [200_060_000, "200.1 MB"],
    [999_950_000, "1.0 GB"],
    [7_500_000_000, "7.5 GB"],
    [5_000_000_000_000, "5000.0 GB"],
  ])("%d bytes → %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
