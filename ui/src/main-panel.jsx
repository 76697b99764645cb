import { useCallback, useEffect, useState } from "preact/hooks";
import { invoke, listen } from "./bridge.js";
import { useAuth } from "./auth.jsx";
import { contentBaseUrl, gameManifestUrl } from "./config.js";
import { errorText, messageOr } from "./errors.js";
import { progressFromInstallEvent, progressRecord } from "./progress.js";
import { ProgressBlock } from "./progress-block.jsx";
import { buildSession } from "./session.js";
import { SettingsPanel } from "./settings-panel.jsx";
import { checkForLauncherUpdate, installLauncherUpdate } from "./updater.js";

export const SESSION_REFRESH_MS = 2_700_000;
const INSTALL_PROMPT = "Install the game to continue.";
const preparing = () => progressRecord("preparing", "Preparing game install…", 0, true);

export function mainAction(pendingUpdate, installed) {
  if (pendingUpdate) return "update";
  return installed ? "play" : "install";
}

const HINTS = {
  update: "Install the launcher update before playing. Windows may show a brief install progress window.",
  install:
    "Installs to Program Files when allowed; otherwise you'll be prompted for administrator access or a user folder.",
  play: "Save session for editor opens a save dialog (e.g. session2.json). Default PIE loads session.json; use Harrow.LoadSession in the console for other files.",
};

function mainButton(mode, busy, updateVersion) {
  if (mode === "update") {
    const label = updateVersion ? `Update Launcher (${updateVersion})` : "Update Launcher";
    return { label: busy ? "Updating…" : label, className: "warning" };
  }
  if (mode === "install") return { label: busy ? "Installing…" : "Install", className: "install" };
  return { label: busy ? "Launching…" : "Play", className: "primary" };
}

export function MainPanel() {
  const { user, logOut, getIdToken } = useAuth();
  const [showSettings, setShowSettings] = useState(false);
  const [gamePath, setGamePath] = useState("");
  const [installed, setInstalled] = useState(false);
  const [pendingUpdate, setPendingUpdate] = useState(null);
  const [updateVersion, setUpdateVersion] = useState(null);
  const [checking, setChecking] = useState(true);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState(null);
  const [status, setStatus] = useState("Ready");
  const [error, setError] = useState(null);
  const [savingSession, setSavingSession] = useState(false);

  // Start-up check; a run is abandoned when the panel goes or the user changes.
  useEffect(() => {
    if (!user) return undefined;
    let abandoned = false;
    (async () => {
      setChecking(true);
      setError(null);
      try {
        const settings = await invoke("load_settings");
        if (!abandoned && settings?.gameInstallPath) setGamePath(settings.gameInstallPath);
        const install = await invoke("get_game_install_status");
        if (abandoned) return;
        const isInstalled = Boolean(install?.installed);
        setInstalled(isInstalled);
        if (install?.gameRoot) setGamePath(install.gameRoot);
        const update = await checkForLauncherUpdate();
        if (abandoned) return;
        setPendingUpdate(update);
        setUpdateVersion(update ? update.version : null);
        if (update) setStatus(`Launcher update ${update.version} is available.`);
        else setStatus(isInstalled ? "Ready to play." : INSTALL_PROMPT);
      } catch (failure) {
        if (!abandoned) setError(messageOr(failure, "Failed to check status"));
      }
      if (!abandoned) setChecking(false);
    })();
    return () => {
      abandoned = true;
    };
  }, [user]);

  const runInstall = useCallback(async () => {
    setError(null);
    setBusy(true);
    setProgress(preparing());
    try {
      const prepared = await invoke("prepare_game_install");
      if (prepared?.action === "relaunching") {
        // The back end has already asked this copy of the launcher to close.
        setStatus("Waiting for administrator approval…");
      } else if (prepared?.action === "cancelled") {
        setStatus(INSTALL_PROMPT);
        setProgress(null);
      } else {
        const unlisten = await listen("game-install-progress", (payload) =>
          setProgress(progressFromInstallEvent(payload)),
        );
        setProgress(preparing());
        let gameRoot;
        try {
          gameRoot = await invoke("install_game", {
            manifestUrl: gameManifestUrl,
            cdnBaseUrl: contentBaseUrl,
            installRoot: prepared?.install_root,
          });
        } finally {
          try {
            await unlisten();
          } catch {
            // A subscription that will not end must not turn a finished install into a failure.
          }
        }
        setGamePath(gameRoot);
        setInstalled(true);
        setProgress(null);
        setStatus("Game installed — ready to play.");
      }
    } catch (failure) {
      setError(errorText(failure, "Game install failed"));
      setProgress(null);
      setStatus(INSTALL_PROMPT);
    } finally {
      setBusy(false);
    }
  }, []);

  // An elevated relaunch carries "--install-game": resume the install it was started for.
  useEffect(() => {
    if (checking || !user) return undefined;
    let gone = false;
    invoke("get_launch_args")
      .then((args) => {
        if (!gone && Array.isArray(args) && args.includes("--install-game")) runInstall();
      })
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, [checking, user, runInstall]);

  // Keeps session.json fresh for the game and the editor while signed in.
  useEffect(() => {
    if (!user) return undefined;
    const refresh = async () => {
      try {
        const session = await buildSession(user, getIdToken);
        await invoke("write_session_file", { session });
      } catch (failure) {
        setError(messageOr(failure, "Session expired"));
      }
    };
    refresh();
    const timer = setInterval(refresh, SESSION_REFRESH_MS);
    return () => clearInterval(timer);
  }, [user, getIdToken]);

  const runUpdate = async () => {
    if (!pendingUpdate) return;
    setError(null);
    setBusy(true);
    setProgress(progressRecord("downloading", "Downloading launcher update…", 0, true));
    try {
      await installLauncherUpdate(pendingUpdate, setProgress);
      // Success: the launcher is being replaced; stay busy.
    } catch (failure) {
      setError(errorText(failure, "Launcher update failed"));
      setProgress(null);
      setBusy(false);
    }
  };

  const play = async () => {
    if (!user) return;
    setError(null);
    setBusy(true);
    setStatus("Launching game…");
    try {
      const settings = await invoke("load_settings");
      const folder = gamePath || settings?.gameInstallPath || "";
      const session = await buildSession(user, getIdToken);
      await invoke("launch_game", { gameInstallPath: folder, session });
      // The back end closes the launcher shortly; stay busy.
      setStatus("Game started — closing launcher…");
    } catch (failure) {
      setError(messageOr(failure, "Failed to launch game"));
      setStatus("Ready");
      setBusy(false);
    }
  };

  const saveSessionForEditor = async () => {
    if (!user) return;
    setError(null);
    setSavingSession(true);
    setStatus("Choose where to save the session file…");
    try {
      const session = await buildSession(user, getIdToken);
      const path = await invoke("save_session_file_for_editor", { session });
      if (path == null) setStatus("Save cancelled.");
      else
        setStatus(
          `Session saved.\nDefault PIE uses session.json; other windows: Harrow.LoadSession <path>\n${path}`,
        );
    } catch (failure) {
      setError(messageOr(failure, "Failed to save session"));
      setStatus("Ready");
    } finally {
      setSavingSession(false);
    }
  };

  if (showSettings) return <SettingsPanel onClose={() => setShowSettings(false)} />;

  const mode = mainAction(pendingUpdate, installed);
  const button = mainButton(mode, busy, updateVersion);
  const disabled = checking || busy || savingSession;
  const onMain = mode === "update" ? runUpdate : mode === "install" ? runInstall : play;

  return (
    <div class="panel main-panel">
      <header class="main-header">
        <div>
          <h1>Harrowmere</h1>
          <p class="subtitle">{user?.email ?? ""}</p>
        </div>
        <div class="header-actions">
          <button type="button" class="ghost" onClick={() => setShowSettings(true)}>
            Settings
          </button>
          <button type="button" class="ghost" onClick={() => logOut().catch(() => {})}>
            Sign out
          </button>
        </div>
      </header>
      <p class="status">{checking ? "Checking for updates…" : status}</p>
      <ProgressBlock progress={busy ? progress : null} />
      {error && <p class="error">{error}</p>}
      <div class="actions">
        <button type="button" class={button.className} disabled={disabled} onClick={onMain}>
          {button.label}
        </button>
        {mode === "play" && (
          <button
            type="button"
            class="ghost"
            disabled={disabled}
            title="Save-as dialog for a session JSON file (multi-account PIE)"
            onClick={saveSessionForEditor}
          >
            {savingSession ? "Saving…" : "Save session for editor"}
          </button>
        )}
      </div>
      <p class="hint">{HINTS[mode]}</p>
    </div>
  );
}
