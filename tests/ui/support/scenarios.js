// Init script run after the fake bridge: the "scenario" query parameter picks what the fake
// back end answers, so one signed-in browser profile can show every mode.
(function configureScenario() {
  const fake = window.__fakeBridge;
  const scenario = new URLSearchParams(location.search).get("scenario");
  const root = "C:\\Program Files\\Harrowmere\\game";
  const installed = { installed: true, gameRoot: root, exePath: "", manifestVersion: "1.0.0" };
  const proceed = () => ({ action: "proceed", install_root: root });
  const downloading = (downloadedBytes, totalBytes) => ({
    phase: "downloading",
    message: "Downloading Harrowmere/Content/Paks/pakchunk0-Windows.pak…",
    downloadedBytes,
    totalBytes,
    fileIndex: 3,
    fileCount: 7,
  });
  if (scenario === "update") {
    fake.on("get_game_install_status", () => installed);
    fake.on("plugin:updater|check", () => ({ rid: 1, currentVersion: "0.1.3", version: "1.2.0", date: null, body: null, rawJson: {} }));
  } else if (scenario === "install") {
    fake.on("prepare_game_install", proceed);
    fake.on("install_game", () => {
      setTimeout(() => fake.emit("game-install-progress", downloading(1_930_000_000, 4_290_000_000)));
      return new Promise(() => {});
    });
  } else if (scenario === "install-preparing") {
    fake.on("prepare_game_install", proceed);
    fake.on("install_game", () => new Promise(() => {}));
  } else if (scenario === "install-running") {
    // An install the back end runs for an earlier page: its events keep coming.
    let done = 0;
    setInterval(() => fake.emit("game-install-progress", downloading((done += 1_000_000), 4_000_000_000)), 50);
  } else if (scenario === "install-refused") {
    fake.on("prepare_game_install", () =>
      Promise.reject(
        "Cannot write to game install folder:\n  C:\\Program Files\\Harrowmere\\game\\AVeryLongFolderNameWithoutAnyBlanksThatMustStillWrapInsideTheCard\\Binaries\n\nTry again and allow administrator access, or choose the user-folder option.",
      ),
    );
  } else if (scenario === "marker") {
    // The elevated copy of the launcher: its arguments carry the install marker.
    fake.on("get_launch_args", () => ["--install-game"]);
    fake.on("prepare_game_install", () => ({ action: "cancelled" }));
  } else if (scenario === "walk") {
    let path = "";
    fake.on("prepare_game_install", proceed);
    fake.on("install_game", () => {
      fake.emit("game-install-progress", downloading(1, 2));
      fake.emit("game-install-progress", { ...downloading(2, 2), phase: "complete", message: "Install complete" });
      path = root;
      return root;
    });
    fake.on("load_settings", () => ({ gameInstallPath: path }));
    fake.on("save_settings", ({ settings }) => {
      path = settings.gameInstallPath;
      return null;
    });
    fake.on("launch_game", () => "C:\\Program Files\\Harrowmere\\game\\H.exe");
  } else if (scenario === "game-update") {
    // A newer build of the game; the update runs until the test lets it end.
    fake.on("get_game_install_status", () => installed);
    fake.on("check_game_update", () => ({
      available: true,
      version: "1.1.0",
      installedVersion: "1.0.0",
      downloadBytes: 214_000_000,
      downloadFiles: 3,
      removeFiles: 1,
    }));
    fake.on("update_game", () => {
      setTimeout(() => fake.emit("game-install-progress", downloading(96_000_000, 214_000_000)));
      return new Promise((resolve) => {
        window.__finishGameUpdate = () =>
          resolve({ gameRoot: root, version: "1.1.0", downloadedFiles: 3, downloadedBytes: 214_000_000, removedFiles: 1 });
      });
    });
  } else if (scenario === "game-files") {
    fake.on("get_game_install_status", () => installed);
    fake.on("update_game", () => ({ gameRoot: root, version: "1.0.0", downloadedFiles: 2, downloadedBytes: 4096, removedFiles: 0 }));
    fake.on("uninstall_game", () => ({ removedFiles: 7, keptFiles: ["Saved/SaveGames/slot1.sav"] }));
  } else if (scenario === "play" || scenario === "settings") {
    fake.on("get_game_install_status", () => installed);
    fake.on("load_settings", () => ({ gameInstallPath: root }));
    fake.on("save_session_file_for_editor", () =>
      "C:\\Users\\player\\AppData\\Local\\Harrowmere\\SessionsForTheEditorWithAVeryLongFolderNameWithoutBlanks\\session2.json",
    );
    fake.on("save_settings", ({ settings }) =>
      settings.gameInstallPath === "X:\\Broken" ? Promise.reject("Could not write settings") : null,
    );
  }
})();
