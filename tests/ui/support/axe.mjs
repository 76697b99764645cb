// Runs axe-core in the page with its default rule set (every WCAG A and AA rule
// and the best practices) and keeps a summary per screen for the report.
import { createRequire } from "node:module";

const axePath = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
export const axeSummary = [];

/** Resolves with the violations, and what axe left for review, on the page as it is now. */
export async function axeViolations(page, screen) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ path: axePath });
  // Colours are judged at rest, not halfway through a button's transition.
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity),
  );
  const result = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ["violations"] }).then((r) => ({
      version: r.testEngine.version,
      violations: r.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        targets: v.nodes.map((n) => n.target.join(" ")),
        details: v.nodes.map((n) => n.failureSummary),
      })),
      passes: r.passes.length,
      // Left for review: for colour contrast, text over the page's gradient.
      incomplete: r.incomplete.map((v) => ({
        id: v.id,
        nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${n.any.map((c) => c.message).join("; ")}`),
      })),
    })),
  );
  axeSummary.push({ screen, ...result });
  return {
    violations: result.violations.map((v) => `${v.id} (${v.impact}): ${v.targets.join(", ")}`),
    incomplete: result.incomplete.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n}`)),
  };
}
