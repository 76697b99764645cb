// Prints the built page's script and style sheet sizes, raw and gzipped.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

const dist = process.argv[2];
const assets = readdirSync(join(dist, "assets")).filter((f) => /\.(js|css)$/.test(f));
let total = 0;
for (const file of assets) {
  const raw = readFileSync(join(dist, "assets", file));
  const gz = gzipSync(raw, { level: 9 }).length;
  total += gz;
  console.log(`${file}: ${raw.length} bytes, ${gz} bytes gzipped`);
}
console.log(`script + style sheet gzipped: ${total} bytes (${(total / 1024).toFixed(1)} KiB; budget 64 KiB)`);
