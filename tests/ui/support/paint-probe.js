// Init script: records paints, layout shifts and when the page's first text appears.
(function paintProbe() {
  const log = { paints: [], layoutShift: 0, texts: [] };
  window.__paintLog = log;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) log.paints.push({ name: e.name, at: e.startTime });
  }).observe({ type: "paint", buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (!e.hadRecentInput) log.layoutShift += e.value;
  }).observe({ type: "layout-shift", buffered: true });
  // The text a sighted player sees: headings kept for screen readers only are left out.
  const visibleText = (root) => {
    const parts = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.data.trim();
      if (text && !n.parentElement.closest(".visually-hidden")) parts.push(text);
    }
    return parts.join("\n");
  };
  new MutationObserver(() => {
    const root = document.getElementById("root");
    const text = root ? visibleText(root) : "";
    if (text && text !== log.texts.at(-1)?.text) log.texts.push({ text, at: performance.now() });
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();
