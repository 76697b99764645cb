import { cleanup, render, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, test, vi } from "vitest";
import { ProgressBlock } from "../src/progress-block.jsx";
import { progressRecord } from "../src/progress.js";

const measured = (percent) => progressRecord("downloading", "Downloading a.pak…", percent, false);
const moving = progressRecord("preparing", "Preparing game install…", 0, true);
const shown = () => [document.querySelector(".progress-bar")?.style.width ?? null, document.querySelector(".progress-percent")?.textContent ?? null];

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("progress block", () => {
  test("the first measured value after the moving bar shows at once, on a bar of its own", () => {
    const { rerender } = render(<ProgressBlock progress={moving} />);
    const bar = document.querySelector(".progress-bar");
    rerender(<ProgressBlock progress={measured(0)} />);
    expect(shown()).toEqual(["0%", "0%"]);
    expect(document.querySelector(".progress-bar")).not.toBe(bar);
  });

  test("values faster than the bar's glide: the bar and its number move together, and end on the last", async () => {
    const { rerender } = render(<ProgressBlock progress={measured(10)} />);
    for (const p of [20, 30, 40]) rerender(<ProgressBlock progress={measured(p)} />);
    expect(shown()).toEqual(["10%", "10%"]);
    await waitFor(() => expect(shown()).toEqual(["40%", "40%"]), { timeout: 1000 });
    rerender(<ProgressBlock progress={null} />);
    expect(document.querySelector(".progress-block")).toBeNull();
  });
});

describe("detail line", () => {
  const total = 7_500_000_000;
  const rate = 35_200_000;
  const withBytes = (done) => progressRecord("downloading", "Downloading a.pak…", Math.round((100 * done) / total), false, { done, total });
  const detail = () => document.querySelector(".progress-detail");

  // One event every 100 ms at 35.2 MB/s, ending at 1.2 GB after `ms`.
  function stream(rerender, from, ms) {
    let done = from;
    for (let t = 0; t < ms; t += 100) {
      vi.advanceTimersByTime(100);
      done += rate / 10;
      rerender(<ProgressBlock progress={withBytes(done)} />);
    }
    return done;
  }

  test("size at once, the speed after a second, the time left once steady; for the eye only", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const start = 1_200_000_000 - 4 * rate;
    const { rerender } = render(<ProgressBlock progress={withBytes(start)} />);
    expect(detail().textContent).toBe("1.1 GB of 7.5 GB");
    expect(detail().getAttribute("aria-hidden")).toBe("true");
    let done = stream(rerender, start, 1500);
    expect(detail().textContent).toMatch(/^1\.1 GB of 7\.5 GB · 35\.2 MB\/s$/);
    done = stream(rerender, done, 2500);
    expect(detail().textContent).toBe("1.2 GB of 7.5 GB · 35.2 MB/s · about 3 min left");
    // The percent stays the figure the progress bar tells.
    expect(document.querySelector(".progress-track").getAttribute("aria-valuenow")).toBe("16");

    // A download that starts anew is measured anew.
    vi.advanceTimersByTime(100);
    rerender(<ProgressBlock progress={withBytes(1000)} />);
    expect(detail().textContent).toBe("1 KB of 7.5 GB");
    // And none while the bar moves without a measure.
    vi.advanceTimersByTime(100);
    rerender(<ProgressBlock progress={progressRecord("installing", "Installing launcher update…", 100, true)} />);
    expect(detail()).toBeNull();
  });

  test("a speed that swings hides the time left until it settles", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { rerender } = render(<ProgressBlock progress={withBytes(0)} />);
    // 3 s at full speed, then 2 s of nothing: the newer half is far off the average.
    let done = stream(rerender, 0, 3000);
    for (let t = 0; t < 2000; t += 100) {
      vi.advanceTimersByTime(100);
      rerender(<ProgressBlock progress={withBytes(done)} />);
    }
    expect(detail().textContent).not.toContain("left");
    done = stream(rerender, done, 5000);
    expect(detail().textContent).toContain("left");
  });
});
