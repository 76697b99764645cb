import { channel, invoke } from "./bridge.js";
import { percentOf, progressRecord } from "./progress.js";

const DOWNLOADING = "Downloading launcher update…";

// The check request itself has no deadline; a server that never answers must
// not hold back Play and Install.
export const UPDATE_CHECK_TIMEOUT_MS = 15_000;

/** A newer launcher build ({version, body, rid}) or null; never fails. */
export async function checkForLauncherUpdate() {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), UPDATE_CHECK_TIMEOUT_MS);
  });
  try {
    const update = await Promise.race([invoke("plugin:updater|check", {}), late]);
    if (!update) return null;
    return { version: update.version, body: update.body ?? null, rid: update.rid };
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Downloads and installs the update, reporting progress records. On Windows
 * the launcher exits inside the install step and this never returns.
 */
export async function installLauncherUpdate(update, report) {
  let downloaded = 0;
  let total = 0;
  report(progressRecord("downloading", DOWNLOADING, 0, true));

  // The size is shown only when the server declared it.
  let declared = false;
  const bytes = () => (declared ? { done: downloaded, total } : undefined);
  const onEvent = channel(({ event, data }) => {
    if (event === "Started") {
      downloaded = 0;
      total = data?.contentLength ?? total;
      declared = total > 0;
      report(progressRecord("downloading", DOWNLOADING, 0, total <= 0, bytes()));
    } else if (event === "Progress") {
      downloaded += data.chunkLength;
      if (!(total > 0)) total = downloaded;
      report(progressRecord("downloading", DOWNLOADING, percentOf(downloaded, total), total <= 0, bytes()));
    } else {
      report(progressRecord("installing", "Installing launcher update…", 100, true));
    }
  });

  await invoke("plugin:updater|download_and_install", { rid: update.rid, onEvent });
  report(progressRecord("installing", "Restarting launcher…", 100, true));
  await invoke("plugin:process|restart", {});
}
