import { invoke } from "./bridge.js";
import { gameManifestUrl } from "./config.js";
import { formatSize } from "./sizes.js";
import { UPDATE_CHECK_TIMEOUT_MS } from "./updater.js";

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
