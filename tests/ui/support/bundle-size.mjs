// The built page's script and style sheet sizes, raw and gzipped. Run as a
// program it prints them; the release-page test checks the budget.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

export function pageSizes(dist) {
  const files = readdirSync(join(dist, "assets"))
    .filter((f) => /\.(js|css)$/.test(f))
    .map((file) => {
      const path = join(dist, "assets", file);
      const raw = readFileSync(path);
      return { file, path, raw: raw.length, gzip: gzipSync(raw, { level: 9 }).length };
    });
  return { files, total: files.reduce((sum, f) => sum + f.gzip, 0) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { files, total } = pageSizes(process.argv[2]);
  for (const f of files) console.log(`${f.file}: ${f.raw} bytes, ${f.gzip} bytes gzipped`);
  console.log(`script + style sheet gzipped: ${total} bytes (${(total / 1024).toFixed(1)} KiB; budget 64 KiB)`);
}
