// A stand-in for the launcher window's bridge: records every call and answers
// from per-command handlers. Plain script, so the browser tests inject the same
// file as an init script. Handlers return a value or a promise; a rejection
// carries the error text, as the real bridge does.
(function installFakeBridge() {
  const defaults = () => ({
    load_settings: () => ({ gameInstallPath: "" }),
    save_settings: () => null,
    get_game_install_status: () => ({ installed: false, gameRoot: "", exePath: "", manifestVersion: null }),
    get_launch_args: () => [],
    write_session_file: () => "C:\\Users\\player\\AppData\\Local\\Harrowmere\\session.json",
    "plugin:updater|check": () => null,
    check_game_update: () => ({ available: false, version: "1.0.0", installedVersion: "1.0.0", downloadBytes: 0, downloadFiles: 0, removeFiles: 0 }),
  });
  const state = { handlers: defaults(), calls: [], listeners: new Map(), channels: new Map(), nextChannel: 1 };

  window.__HARROWMERE__ = {
    invoke(cmd, args) {
      state.calls.push({ cmd, args });
      const handler = state.handlers[cmd];
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      return new Promise((resolve) => resolve(handler(args)));
    },
    listen(event, handler) {
      if (!state.listeners.has(event)) state.listeners.set(event, new Set());
      const entry = { handler };
      state.listeners.get(event).add(entry);
      return Promise.resolve(() => {
        state.listeners.get(event).delete(entry);
      });
    },
    channel(onMessage) {
      const id = state.nextChannel++;
      state.channels.set(id, onMessage);
      return id;
    },
  };

  window.__fakeBridge = {
    get calls() {
      return state.calls;
    },
    commands() {
      return state.calls.map((c) => c.cmd);
    },
    on(cmd, handler) {
      state.handlers[cmd] = handler;
    },
    emit(event, payload) {
      for (const { handler } of state.listeners.get(event) ?? []) handler({ event, payload });
    },
    listenerCount(event) {
      return state.listeners.get(event)?.size ?? 0;
    },
    send(channelId, message) {
      state.channels.get(channelId)(message);
    },
    reset() {
      state.handlers = defaults();
      state.calls.length = 0;
      state.listeners.clear();
      state.channels.clear();
    },
  };
})();
