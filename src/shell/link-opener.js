// The link opener's page script: links that ask for a new window open in the
// player's default browser instead, and the page stays where it is.
(() => {
  "use strict";
  const bridge = window.__HARROWMERE__;
  const schemes = ["http://", "https://", "mailto:", "tel:"];
  function onClick(event) {
    let node = event.target;
    while (node && !(node instanceof HTMLAnchorElement)) node = node.parentElement;
    if (!node) return;
    const address = node.href;
    if (address && schemes.some((s) => address.startsWith(s)) && node.target === "_blank") {
      bridge.invoke("plugin:shell|open", { path: address }).catch((error) => console.error(error));
      event.preventDefault();
    }
  }
  function attach() {
    document.body.addEventListener("click", onClick);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", attach, { once: true });
  else attach();
})();
