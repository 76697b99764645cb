import { invoke } from "./bridge.js";
import { gameManifestUrl } from "./config.js";
import { UPDATE_CHECK_TIMEOUT_MS } from "./updater.js";

const UNITS = ["KB", "MB", "GB"];

/** Bytes as B, KB, MB or GB (1024 each), one decimal from MB up. */
export function formatSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1024) return `${Math.round(n)} B`;
  let value = n / 1024;
  let unit = 0;
  // A value that would be written as 1024 of a unit is one of the next.
  const shown = (v, u) => (u === 0 ? Math.round(v) : Math.round(v * 10) / 10);
  while (unit < UNITS.length - 1 && shown(value, unit) >= 1024) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(value)} KB` : `${value.toFixed(1)} ${UNITS[unit]}`;
}

export const gameUpdateStatus = (update) =>
  `Game update ${update.version} is available (${formatSize(update.downloadBytes)} to download).`;

/**
 * The server's build when it differs from the installed one (the answer of
 * check_game_update), else null; never fails, and gives up as the launcher's
 * own check does.
 */
export async function checkForGameUpdate() {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), UPDATE_CHECK_TIMEOUT_MS);
  });
  try {
    const answer = await Promise.race([invoke("check_game_update", { manifestUrl: gameManifestUrl }), late]);
    return answer?.available ? answer : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}
