// "--install-game" asks the elevated copy of the launcher for one install. The
// page can be reloaded, and the player can sign out and in again, within that
// one process: the page's session storage, which ends with the launcher's
// window, remembers that the request has been acted on.
export const INSTALL_MARKER = "--install-game";
const HANDLED_KEY = "harrowmere.installMarkerHandled";
let handledHere = false;

/** True the first time it is asked in this launcher process, false after. */
export function takeInstallMarker() {
  try {
    if (sessionStorage.getItem(HANDLED_KEY) === "1") return false;
    sessionStorage.setItem(HANDLED_KEY, "1");
    return true;
  } catch {
    // Without storage, at least once per page.
    if (handledHere) return false;
    handledHere = true;
    return true;
  }
}
