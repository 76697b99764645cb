import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "./bridge.js";
import { gameManifestUrl } from "./config.js";
import { handOffFocus, useFocusKeeper } from "./focus.js";

const DEFAULT_INSTALL_FOLDER = "C:\\Program Files\\Harrowmere\\game";
export const SAVED_NOTICE_MS = 2000;
export const LIMIT_REFUSED = "Download speed limit must be a positive number of MB/s, or empty for none.";

/**
 * The speed limit field's text as the settings hold it: undefined for none
 * (empty), a positive number of MB/s, or null when it is neither.
 */
export function limitFromText(text) {
  const t = text.trim();
  if (t === "") return undefined;
  if (!/^(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const n = Number(t);
  return n > 0 && Number.isFinite(n) ? n : null;
}

/**
 * `busy`: the main panel runs an action, so no folder dialog may open and no
 * game action start. `installed`: there is a game to verify or uninstall;
 * `onVerify` and `onUninstall` start those on the main panel.
 */
export function SettingsPanel({ onClose, busy = false, installed = false, onVerify, onUninstall }) {
  const [folder, setFolder] = useState("");
  const [limit, setLimit] = useState("");
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState(null);
  const [browsing, setBrowsing] = useState(false);
  // What the player typed or picked wins over a late load_settings answer,
  // field by field.
  const edited = useRef(false);
  const limitEdited = useRef(false);
  const panel = useRef(null);
  const field = useRef(null);
  const browseButton = useRef(null);
  useFocusKeeper(panel, { initial: () => [field.current], next: () => [field.current] });

  useEffect(() => {
    invoke("load_settings")
      .then((settings) => {
        if (!edited.current) setFolder(settings?.gameInstallPath ?? "");
        const saved = settings?.downloadLimitMBps;
        if (!limitEdited.current) setLimit(typeof saved === "number" ? String(saved) : "");
      })
      .catch(() => {});
  }, []);

  const browse = async () => {
    // The picked folder lands in the field.
    handOffFocus(browseButton.current, field.current);
    setBrowsing(true);
    try {
      const picked = await invoke("pick_game_install_folder");
      if (typeof picked === "string" && picked !== "") {
        edited.current = true;
        setFolder(picked);
      }
    } catch {
      // A failed dialog shows nothing; the field keeps its text.
    } finally {
      setBrowsing(false);
    }
  };

  const save = async (event) => {
    event.preventDefault();
    setError(null);
    const downloadLimitMBps = limitFromText(limit);
    if (downloadLimitMBps === null) {
      setError(LIMIT_REFUSED);
      return;
    }
    try {
      // Every key the panel shows; an empty limit leaves its key out, which clears it.
      const settings = { gameInstallPath: folder };
      if (downloadLimitMBps !== undefined) settings.downloadLimitMBps = downloadLimitMBps;
      await invoke("save_settings", { settings });
      setSaved(true);
      setTimeout(() => setSaved(false), SAVED_NOTICE_MS);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : "Failed to save settings");
    }
  };

  return (
    <div class="panel settings-panel" ref={panel}>
      <h1 class="visually-hidden">Harrowmere</h1>
      <div class="panel-header">
        <h2>Settings</h2>
        <button type="button" class="ghost" onClick={onClose}>
          Close
        </button>
      </div>
      <form onSubmit={save}>
        <label>
          <span id="install-folder-label">Game install folder</span>
          <div class="path-row">
            {/* The label also holds the Browse button, whose text is no part of the field's name. */}
            <input
              ref={field}
              type="text"
              aria-labelledby="install-folder-label"
              value={folder}
              placeholder={DEFAULT_INSTALL_FOLDER}
              onInput={(e) => {
                edited.current = true;
                setFolder(e.currentTarget.value);
              }}
            />
            <button type="button" ref={browseButton} disabled={browsing || busy} onClick={browse}>
              Browse
            </button>
          </div>
        </label>
        <p class="hint">
          Point to the folder where the game is installed (not the .exe). Default after Install:{" "}
          <code>{DEFAULT_INSTALL_FOLDER}</code>. The launcher finds <code>...\Binaries\Win64\*.exe</code> under
          that folder.
        </p>
        <label>
          <span id="download-limit-label">Download speed limit (MB/s)</span>
          <input
            type="text"
            inputMode="decimal"
            aria-labelledby="download-limit-label"
            value={limit}
            placeholder="No limit"
            onInput={(e) => {
              limitEdited.current = true;
              setLimit(e.currentTarget.value);
            }}
          />
        </label>
        <p class="hint">
          Firebase uses the dedicated test project configured in <code>.env</code> (<code>harrowmere-dev</code> by
          default). Game manifest: <code>{gameManifestUrl}</code>
        </p>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        {saved && (
          <p class="success" aria-hidden="true">
            Settings saved.
          </p>
        )}
        <button type="submit">Save</button>
      </form>
      <div class="game-actions">
        <button type="button" class="ghost" disabled={busy || browsing || !installed} onClick={onVerify}>
          Verify game files
        </button>
        <button type="button" class="ghost" disabled={busy || browsing || !installed} onClick={onUninstall}>
          Uninstall game
        </button>
      </div>
      {/* Present from the start, so the notice is announced when it appears. */}
      <p class="visually-hidden" role="status">
        {saved ? "Settings saved." : ""}
      </p>
    </div>
  );
}
