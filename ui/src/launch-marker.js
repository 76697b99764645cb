// "--install-game" asks the elevated copy of the launcher for one install,
// "--update-game" for one game update. The page can be reloaded, and the
// player can sign out and in again, within that one process, and each time
// the check ends the launch arguments still carry the marker.
export const INSTALL_MARKER = "--install-game";
export const UPDATE_MARKER = "--update-game";
const HANDLED_KEYS = {
  [INSTALL_MARKER]: "harrowmere.installMarkerHandled",
  [UPDATE_MARKER]: "harrowmere.updateMarkerHandled",
};
// Names this load of the page in session storage.
const thisLoad = `${Date.now()}-${Math.random()}`;
const takenWithoutStorage = new Set();

// A reload stays in the launcher process that an earlier load ran in; any other
// navigation is the first load of a new window.
function reloaded() {
  try {
    return performance.getEntriesByType("navigation")[0]?.type === "reload";
  } catch {
    return false;
  }
}

/** True the first time a marker is asked for in this launcher process, false after. */
export function takeMarker(marker) {
  const key = HANDLED_KEYS[marker];
  try {
    const handledBy = sessionStorage.getItem(key);
    if (handledBy === thisLoad || (handledBy && reloaded())) return false;
    sessionStorage.setItem(key, thisLoad);
    return true;
  } catch {
    // Without storage, once per load; the back end refuses an install while one runs.
    if (takenWithoutStorage.has(marker)) return false;
    takenWithoutStorage.add(marker);
    return true;
  }
}

export const takeInstallMarker = () => takeMarker(INSTALL_MARKER);
