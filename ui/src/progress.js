/** Percentage of done over total, halves rounded up, at most 100; 0 when total is 0. */
export function percentOf(done, total) {
  if (!(total > 0)) return 0;
  // Integer arithmetic: 29 / 200 * 100 is 14.499… in floating point.
  const percent = Math.floor((200 * done + total) / (2 * total));
  return Math.min(100, percent);
}

export const progressRecord = (phase, message, percent, indeterminate) => ({
  phase,
  message,
  percent,
  indeterminate,
});

/** Maps a "game-install-progress" payload to the page's progress record. */
export function progressFromInstallEvent({ phase, message, downloadedBytes, totalBytes }) {
  const known = totalBytes > 0;
  const complete = phase === "complete";
  return progressRecord(
    phase,
    message,
    known ? percentOf(downloadedBytes, totalBytes) : complete ? 100 : 0,
    !known && !complete,
  );
}
