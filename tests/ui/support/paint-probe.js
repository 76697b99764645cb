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
  new MutationObserver(() => {
    const text = document.getElementById("root")?.innerText.trim() ?? "";
    if (text && text !== log.texts.at(-1)?.text) log.texts.push({ text, at: performance.now() });
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();
