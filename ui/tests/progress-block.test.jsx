import { cleanup, render, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, test } from "vitest";
import { ProgressBlock } from "../src/progress-block.jsx";
import { progressRecord } from "../src/progress.js";

const measured = (percent) => progressRecord("downloading", "Downloading a.pak…", percent, false);
const moving = progressRecord("preparing", "Preparing game install…", 0, true);
const shown = () => [document.querySelector(".progress-bar")?.style.width ?? null, document.querySelector(".progress-percent")?.textContent ?? null];

afterEach(cleanup);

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
