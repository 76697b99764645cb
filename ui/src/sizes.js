const UNITS = ["KB", "MB", "GB"];

/**
 * Bytes as B, KB, MB or GB, in thousands as the disk and the speed limit
 * count them (1 MB = 1,000,000 bytes), one decimal from MB up: "512 B",
 * "38 KB", "35.2 MB", "7.5 GB". The update offer, the progress line and the
 * back end's free-space text thus name one download alike.
 */
export function formatSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1000) return `${Math.round(n)} B`;
  let value = n / 1000;
  let unit = 0;
  // A value that would be written as 1000 of a unit is one of the next.
  const shown = (v, u) => (u === 0 ? Math.round(v) : Math.round(v * 10) / 10);
  while (unit < UNITS.length - 1 && shown(value, unit) >= 1000) {
    value /= 1000;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(value)} KB` : `${value.toFixed(1)} ${UNITS[unit]}`;
}
