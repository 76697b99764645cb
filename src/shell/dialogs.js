// The dialog service's page script: alert shows a native message box; confirm
// goes to the dialog service, which the page is not allowed to use, so it
// answers false instead of consenting.
(() => {
  "use strict";
  const bridge = window.__HARROWMERE__;
  window.alert = (message) => {
    bridge.invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) })
        .catch((error) => console.error(error));
  };
  window.confirm = (message) => {
    bridge.invoke("plugin:dialog|confirm", { message: String(message === undefined ? "" : message) })
        .catch((error) => console.error(error));
    return false;
  };
})();
