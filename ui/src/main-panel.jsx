import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "./bridge.js";
import { useAuth } from "./auth.jsx";
import { contentBaseUrl, gameManifestUrl } from "./config.js";
import { errorText, messageOr } from "./errors.js";
import { checkForGameUpdate, gameUpdateStatus } from "./game-update.js";
import { focusFirst, handOffFocus, useFocusKeeper } from "./focus.js";
import { INSTALL_MARKER, UPDATE_MARKER, takeInstallMarker, takeMarker } from "./launch-marker.js";
import { progressFromInstallEvent, progressRecord } from "./progress.js";
import { ProgressBlock } from "./progress-block.jsx";
import { buildSession } from "./session.js";
import { SettingsPanel } from "./settings-panel.jsx";
import { checkForLauncherUpdate, installLauncherUpdate } from "./updater.js";

export const SESSION_REFRESH_MS = 2_700_000;
// An install's events come at least once per download deadline (the back end's
// whole-request limit for one file); silence for longer means it has ended.
export const INSTALL_SILENCE_MS = 3_600_000;
const INSTALL_PROMPT = "Install the game to continue.";
const INSTALLED_TEXT = "Game installed — ready to play.";
const GAME_UPDATED_TEXT = "Game updated — ready to play.";
const preparing = () => progressRecord("preparing", "Preparing game install…", 0, true);

export function mainAction(pendingUpdate, installed, gameUpdate = null) {
  if (pendingUpdate) return "update";
  if (!installed) return "install";
  return gameUpdate ? "update-game" : "play";
}

const HINTS = {
  update: "Install the launcher update before playing. Windows may show a brief install progress window.",
  install:
    "Installs to Program Files when allowed; otherwise you'll be prompted for administrator access or a user folder.",
  "update-game": "The installed version stays as it is until the update has been downloaded and checked.",
  play: "Save session for editor opens a save dialog (e.g. session2.json). Default PIE loads session.json; use Harrow.LoadSession in the console for other files.",
};

const CLASSES = { update: "warning", install: "install", "update-game": "install", play: "primary" };

// While busy the label names what runs, which is not always the mode's action:
// an automatic install can run while an update is pending.
function mainLabel(mode, running, updateVersion, gameUpdate) {
  if (running === "update") return "Updating…";
  if (running === "install") return "Installing…";
  if (running === "update-game") return "Updating game…";
  if (running === "verify") return "Verifying…";
  if (running === "uninstall") return "Uninstalling…";
  if (running === "play") return "Launching…";
  if (mode === "update") return updateVersion ? `Update Launcher (${updateVersion})` : "Update Launcher";
  if (mode === "update-game") return `Update game (${gameUpdate.version})`;
  return mode === "install" ? "Install" : "Play";
}

export function MainPanel() {
  const { user, logOut, getIdToken } = useAuth();
  const [showSettings, setShowSettings] = useState(false);
  const [gamePath, setGamePath] = useState("");
  const [installed, setInstalled] = useState(false);
  const [pendingUpdate, setPendingUpdate] = useState(null);
  const [updateVersion, setUpdateVersion] = useState(null);
  const [checking, setChecking] = useState(true);
  // Each action has its own flag, so one ending never clears another's.
  const [installing, setInstalling] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [launching, setLaunching] = useState(false);
  // The game's own update (check_game_update's answer while one is offered),
  // and the game-folder actions: the update, a verification, an uninstall.
  const [gameUpdate, setGameUpdate] = useState(null);
  const [gameAction, setGameAction] = useState(null);
  const [progress, setProgress] = useState(null);
  const [status, setStatus] = useState("Ready");
  const [error, setError] = useState(null);
  const [savingSession, setSavingSession] = useState(false);

  const busy = installing || updating || launching || gameAction !== null;
  const running = installing ? "install" : updating ? "update" : launching ? "play" : gameAction;

  const panel = useRef(null);
  const statusLine = useRef(null);
  // The status line and the progress below it: where an install or update tells how it goes.
  const statusRegion = useRef(null);
  const actionsGroup = useRef(null);
  const mainButton = useRef(null);
  const settingsButton = useRef(null);
  const backFromSettings = useRef(false);

  const installedNow = useRef(false);
  installedNow.current = installed;
  // True while this page's own install_game call runs: its events drive the bar.
  const ownInstall = useRef(false);
  const subscribed = useRef(Promise.resolve());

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
        // The game's build is checked only when nothing else stands before Play.
        const nextGame = !update && isInstalled ? await checkForGameUpdate() : null;
        if (abandoned) return;
        setGameUpdate(nextGame);
        if (update) setStatus(`Launcher update ${update.version} is available.`);
        else if (nextGame) setStatus(gameUpdateStatus(nextGame));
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

  // An install outlives the page that started it (a reload, a sign-out and
  // sign-in): listen from the start, and show one this page did not start
  // until it completes or falls silent.
  useEffect(() => {
    let silence = null;
    const onEvent = (payload) => {
      const record = progressFromInstallEvent(payload);
      if (ownInstall.current) {
        setProgress(record);
        return;
      }
      clearTimeout(silence);
      if (record.phase === "complete") {
        setInstalling(false);
        setProgress(null);
        setInstalled(true);
        // The settings get the new folder only after this event: Play reads them.
        setGamePath("");
        setStatus(INSTALLED_TEXT);
        return;
      }
      setInstalling(true);
      setProgress(record);
      silence = setTimeout(() => {
        setInstalling(false);
        setProgress(null);
        setStatus(installedNow.current ? "Ready to play." : INSTALL_PROMPT);
      }, INSTALL_SILENCE_MS);
    };
    const subscription = listen("game-install-progress", onEvent);
    subscribed.current = subscription.catch(() => {});
    return () => {
      clearTimeout(silence);
      subscription.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  const runInstall = useCallback(async () => {
    // The pressed button goes disabled: the focus goes first where the install reports.
    handOffFocus(actionsGroup.current, statusRegion.current);
    setError(null);
    setInstalling(true);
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
        await subscribed.current;
        ownInstall.current = true;
        setProgress(preparing());
        let gameRoot;
        try {
          gameRoot = await invoke("install_game", {
            manifestUrl: gameManifestUrl,
            cdnBaseUrl: contentBaseUrl,
            installRoot: prepared?.install_root,
          });
        } finally {
          ownInstall.current = false;
        }
        setGamePath(gameRoot);
        setInstalled(true);
        setProgress(null);
        setStatus(INSTALLED_TEXT);
      }
    } catch (failure) {
      setError(errorText(failure, "Game install failed"));
      setProgress(null);
      setStatus(INSTALL_PROMPT);
    } finally {
      setInstalling(false);
    }
  }, []);

  // The game update, as the launch arguments' effect below finds it.
  const gameUpdateRunner = useRef(null);

  // An elevated relaunch carries "--install-game" or "--update-game": resume
  // the install or the update it was started for, once per launcher process.
  useEffect(() => {
    if (checking || !user) return undefined;
    let gone = false;
    invoke("get_launch_args")
      .then((args) => {
        if (gone || !Array.isArray(args)) return;
        if (args.includes(INSTALL_MARKER) && takeInstallMarker()) runInstall();
        else if (args.includes(UPDATE_MARKER) && installedNow.current && takeMarker(UPDATE_MARKER))
          gameUpdateRunner.current?.();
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
    handOffFocus(actionsGroup.current, statusRegion.current);
    setError(null);
    setUpdating(true);
    setProgress(progressRecord("downloading", "Downloading launcher update…", 0, true));
    try {
      await installLauncherUpdate(pendingUpdate, setProgress);
      // Success: the launcher is being replaced; stay busy.
    } catch (failure) {
      setError(errorText(failure, "Launcher update failed"));
      setProgress(null);
      setUpdating(false);
    }
  };

  // update_game, driving the bar with its own events as an install does.
  const runGameAction = async (action, args) => {
    await subscribed.current;
    ownInstall.current = true;
    try {
      return await invoke(action, args);
    } finally {
      ownInstall.current = false;
    }
  };

  const startGameAction = (action) => {
    handOffFocus(actionsGroup.current, statusRegion.current);
    setError(null);
    setGameAction(action);
    setProgress(progressRecord("preparing", "Fetching game manifest…", 0, true));
  };

  const runGameUpdate = async () => {
    startGameAction("update-game");
    try {
      const done = await runGameAction("update_game", { manifestUrl: gameManifestUrl, cdnBaseUrl: contentBaseUrl });
      if (done?.action === "relaunching") {
        // The back end has already asked this copy of the launcher to close.
        setStatus("Waiting for administrator approval…");
        return;
      }
      setGameUpdate(null);
      setStatus(GAME_UPDATED_TEXT);
    } catch (failure) {
      // Pressed again, it resumes: what verified stays staged.
      setError(errorText(failure, "Game update failed"));
    } finally {
      setProgress(null);
      setGameAction(null);
    }
  };

  gameUpdateRunner.current = runGameUpdate;

  const verifyGame = async () => {
    startGameAction("verify");
    try {
      const done = await runGameAction("update_game", {
        manifestUrl: gameManifestUrl,
        cdnBaseUrl: contentBaseUrl,
        verify: true,
      });
      const repaired = Number(done?.downloadedFiles) || 0;
      setGameUpdate(null);
      setStatus(repaired > 0 ? `Game files verified — ${repaired} repaired.` : "Game files verified.");
    } catch (failure) {
      setError(errorText(failure, "Game file verification failed"));
    } finally {
      setProgress(null);
      setGameAction(null);
    }
  };

  const uninstallGame = async () => {
    handOffFocus(actionsGroup.current, statusLine.current);
    setError(null);
    setGameAction("uninstall");
    try {
      const done = await invoke("uninstall_game");
      if (done != null) {
        setInstalled(false);
        setGameUpdate(null);
        setGamePath("");
        setStatus("Game uninstalled.");
      }
    } catch (failure) {
      setError(errorText(failure, "Game uninstall failed"));
    } finally {
      setGameAction(null);
    }
  };

  const play = async () => {
    if (!user) return;
    handOffFocus(actionsGroup.current, statusLine.current);
    setError(null);
    setLaunching(true);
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
      setLaunching(false);
    }
  };

  const saveSessionForEditor = async () => {
    if (!user) return;
    handOffFocus(actionsGroup.current, statusLine.current);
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

  const disabled = checking || busy || savingSession;
  // Nothing that starts an action while one runs.
  const headerDisabled = busy || savingSession;

  useFocusKeeper(panel, {
    initial: () =>
      backFromSettings.current ? [settingsButton.current, statusLine.current] : [mainButton.current, statusLine.current],
    next: () => [mainButton.current, statusLine.current],
  });
  // Focus parked on the status line while nothing could take it moves on to
  // the main button as soon as that can be pressed.
  useLayoutEffect(() => {
    backFromSettings.current = false;
    const active = document.activeElement;
    if (!disabled && active && (active === statusLine.current || active === statusRegion.current)) {
      focusFirst(mainButton.current);
    }
  });

  if (showSettings) {
    return (
      <SettingsPanel
        busy={busy || savingSession}
        installed={installed && !checking}
        onClose={() => {
          backFromSettings.current = true;
          setShowSettings(false);
        }}
        // Both run on the main panel, where their progress and outcome show.
        onVerify={() => {
          setShowSettings(false);
          verifyGame();
        }}
        onUninstall={() => {
          setShowSettings(false);
          uninstallGame();
        }}
      />
    );
  }

  const mode = mainAction(pendingUpdate, installed, gameUpdate);
  const onMain = { update: runUpdate, install: runInstall, "update-game": runGameUpdate, play }[mode];

  return (
    <div class="panel main-panel" ref={panel}>
      <header class="main-header">
        <div>
          <h1>Harrowmere</h1>
          <p class="subtitle">{user?.email ?? ""}</p>
        </div>
        <div class="header-actions">
          <button
            type="button"
            class="ghost"
            ref={settingsButton}
            disabled={headerDisabled}
            onClick={() => setShowSettings(true)}
          >
            Settings
          </button>
          <button type="button" class="ghost" disabled={headerDisabled} onClick={() => logOut().catch(() => {})}>
            Sign out
          </button>
        </div>
      </header>
      <div class="status-region" role="status" aria-atomic="false" tabIndex={-1} ref={statusRegion}>
        <p class="status" tabIndex={-1} ref={statusLine}>
          {checking ? "Checking for updates…" : status}
        </p>
        <ProgressBlock progress={busy ? progress : null} />
      </div>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <div class="actions" ref={actionsGroup}>
        <button type="button" class={CLASSES[mode]} ref={mainButton} disabled={disabled} onClick={onMain}>
          {mainLabel(mode, running, updateVersion, gameUpdate)}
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
