// Init script run after the fake bridge: the "scenario" query parameter picks what the fake
// back end answers, so one signed-in browser profile can show every mode.
(function configureScenario() {
  const fake = window.__fakeBridge;
  const scenario = new URLSearchParams(location.search).get("scenario");
  const installed = { installed: true, gameRoot: "C:\\Program Files\\Harrowmere\\game", exePath: "", manifestVersion: "1.0.0" };
  if (scenario === "update") {
    fake.on("get_game_install_status", () => installed);
    fake.on("plugin:updater|check", () => ({ rid: 1, currentVersion: "0.1.3", version: "1.2.0", date: null, body: null, rawJson: {} }));
  } else if (scenario === "install") {
    fake.on("prepare_game_install", () => ({ action: "proceed", install_root: installed.gameRoot }));
    fake.on("install_game", () => {
      setTimeout(() =>
        fake.emit("game-install-progress", {
          phase: "downloading",
          message: "Downloading Harrowmere/Content/Paks/pakchunk0-Windows.pak…",
          downloadedBytes: 1_930_000_000,
          totalBytes: 4_290_000_000,
          fileIndex: 3,
          fileCount: 7,
        }),
      );
      return new Promise(() => {});
    });
  } else if (scenario === "install-preparing") {
    fake.on("prepare_game_install", () => ({ action: "proceed", install_root: installed.gameRoot }));
    fake.on("install_game", () => new Promise(() => {}));
  } else if (scenario === "play" || scenario === "settings") {
    fake.on("get_game_install_status", () => installed);
    fake.on("load_settings", () => ({ gameInstallPath: installed.gameRoot }));
  }
})();
