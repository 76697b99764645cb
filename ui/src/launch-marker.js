// "--install-game" asks the elevated copy of the launcher for one install. The
// page can be reloaded, and the player can sign out and in again, within that
// one process, and each time the check ends the launch arguments still carry
// the marker.
export const INSTALL_MARKER = "--install-game";
const HANDLED_KEY = "harrowmere.installMarkerHandled";
// Names this load of the page in session storage.
const thisLoad = `${Date.now()}-${Math.random()}`;
let takenWithoutStorage = false;

// A reload stays in the launcher process that an earlier load ran in; any other
// navigation is the first load of a new window.
function reloaded() {
  try {
    return performance.getEntriesByType("navigation")[0]?.type === "reload";
  } catch {
    return false;
  }
}

/** True the first time it is asked in this launcher process, false after. */
export function takeInstallMarker() {
  try {
    const handledBy = sessionStorage.getItem(HANDLED_KEY);
    if (handledBy === thisLoad || (handledBy && reloaded())) return false;
    sessionStorage.setItem(HANDLED_KEY, thisLoad);
    return true;
  } catch {
    // Without storage, once per load; the back end refuses an install while one runs.
    if (takenWithoutStorage) return false;
    takenWithoutStorage = true;
    return true;
  }
}
