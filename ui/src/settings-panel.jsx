import { useEffect, useState } from "preact/hooks";
import { invoke } from "./bridge.js";
import { gameManifestUrl } from "./config.js";

const DEFAULT_INSTALL_FOLDER = "C:\\Program Files\\Harrowmere\\game";
export const SAVED_NOTICE_MS = 2000;

export function SettingsPanel({ onClose }) {
  const [folder, setFolder] = useState("");
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState(null);

  useEffect(() => {
    invoke("load_settings")
      .then((settings) => setFolder(settings?.gameInstallPath ?? ""))
      .catch(() => {});
  }, []);

  const browse = async () => {
    try {
      const picked = await invoke("pick_game_install_folder");
      if (typeof picked === "string" && picked !== "") setFolder(picked);
    } catch {
      // A failed dialog shows nothing; the field keeps its text.
    }
  };

  const save = async (event) => {
    event.preventDefault();
    setError(null);
    try {
      await invoke("save_settings", { settings: { gameInstallPath: folder } });
      setSaved(true);
      setTimeout(() => setSaved(false), SAVED_NOTICE_MS);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : "Failed to save settings");
    }
  };

  return (
    <div class="panel settings-panel">
      <div class="panel-header">
        <h2>Settings</h2>
        <button type="button" class="ghost" onClick={onClose}>
          Close
        </button>
      </div>
      <form onSubmit={save}>
        <label>
          Game install folder
          <div class="path-row">
            <input
              type="text"
              value={folder}
              placeholder={DEFAULT_INSTALL_FOLDER}
              onInput={(e) => setFolder(e.currentTarget.value)}
            />
            <button type="button" onClick={browse}>
              Browse
            </button>
          </div>
        </label>
        <p class="hint">
          Point to the folder where the game is installed (not the .exe). Default after Install:{" "}
          <code>{DEFAULT_INSTALL_FOLDER}</code>. The launcher finds <code>...\Binaries\Win64\*.exe</code> under
          that folder.
        </p>
        <p class="hint">
          Firebase uses the dedicated test project configured in <code>.env</code> (<code>harrowmere-dev</code> by
          default). Game manifest: <code>{gameManifestUrl}</code>
        </p>
        {error && <p class="error">{error}</p>}
        {saved && <p class="success">Settings saved.</p>}
        <button type="submit">Save</button>
      </form>
    </div>
  );
}
