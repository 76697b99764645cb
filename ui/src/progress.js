import { formatSize } from "./sizes.js";

/** Percentage of done over total, halves rounded up, at most 100; 0 when total is 0. */
export function percentOf(done, total) {
  if (!(total > 0)) return 0;
  // Integer arithmetic: 29 / 200 * 100 is 14.499… in floating point.
  const percent = Math.floor((200 * done + total) / (2 * total));
  return Math.min(100, percent);
}

/** `bytes`, when the download's size is known: {done, total}. */
export const progressRecord = (phase, message, percent, indeterminate, bytes) => ({
  phase,
  message,
  percent,
  indeterminate,
  ...(bytes ? { bytes } : {}),
});

/** Maps a "game-install-progress" payload to the page's progress record. */
export function progressFromInstallEvent({ phase, message, downloadedBytes, totalBytes }) {
  const known = totalBytes > 0;
  const complete = phase === "complete";
  const downloading = known && phase === "downloading";
  return progressRecord(
    phase,
    message,
    known ? percentOf(downloadedBytes, totalBytes) : complete ? 100 : 0,
    !known && !complete,
    downloading ? { done: downloadedBytes, total: totalBytes } : undefined,
  );
}

// The speed is the average over this much of the latest progress.
export const RATE_WINDOW_MS = 5000;
// A speed is shown once the progress seen spans this long…
export const RATE_SHOWN_AFTER_MS = 1000;
// …and the time left once it spans this long and the newer half of it ran
// near the whole window's average: until then a figure would jump about.
export const STEADY_AFTER_MS = 3000;
const STEADY_RATIO = 1.5;

/**
 * Keeps the byte counts of the last few seconds. `add` takes each count as it
 * arrives; a count that goes back (a download started anew) starts over.
 */
export function createRateMeter() {
  let samples = [];
  const rateBetween = (a, b) => (b.t > a.t ? (b.done - a.done) / ((b.t - a.t) / 1000) : 0);
  return {
    add(t, done) {
      const last = samples[samples.length - 1];
      if (last && done < last.done) samples = [];
      samples.push({ t, done });
      // One sample older than the window stays, so the window is covered whole.
      while (samples.length > 2 && samples[1].t <= t - RATE_WINDOW_MS) samples.shift();
    },
    /** {rate (bytes a second) or null, steady} */
    read() {
      if (samples.length < 2) return { rate: null, steady: false };
      const first = samples[0];
      const last = samples[samples.length - 1];
      const span = last.t - first.t;
      if (span < RATE_SHOWN_AFTER_MS) return { rate: null, steady: false };
      const rate = rateBetween(first, last);
      if (span < STEADY_AFTER_MS || !(rate > 0)) return { rate, steady: false };
      const middle = samples.find((s) => s.t >= last.t - span / 2) ?? first;
      const recent = rateBetween(middle, last);
      const steady = recent > 0 && recent / rate <= STEADY_RATIO && rate / recent <= STEADY_RATIO;
      return { rate, steady };
    },
  };
}

/** "about 40 s left", "about 3 min left", "about 2 h 5 min left". */
export function formatTimeLeft(seconds) {
  if (seconds < 60) return `about ${Math.max(5, Math.ceil(seconds / 5) * 5)} s left`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `about ${minutes} min left`;
  const rest = minutes % 60;
  return `about ${Math.floor(minutes / 60)} h${rest ? ` ${rest} min` : ""} left`;
}

/** "1.2 GB of 7.5 GB · 35.2 MB/s · about 3 min left", as far as it is known. */
export function detailText({ done: received, total }, { rate, steady }) {
  // A server that sends more than it declared reads as done, not beyond.
  const done = Math.min(received, total);
  const parts = [`${formatSize(done)} of ${formatSize(total)}`];
  if (rate !== null) parts.push(`${formatSize(rate)}/s`);
  if (rate > 0 && steady && total > done) parts.push(formatTimeLeft((total - done) / rate));
  return parts.join(" · ");
}
