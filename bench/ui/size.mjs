// First-screen bytes of the built page (ui/dist), gzipped: what the window loads before the
// first screen is drawn (the entry script, the chunks it imports statically and its style
// sheet) against everything the page can load (all chunks, as one bundle would carry them).
//   node bench/ui/size.mjs        after `npm run build` in ui/
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const DIST = path.join(ROOT, 'ui/dist');

export function pageSizes(dist = DIST) {
  const manifest = JSON.parse(fs.readFileSync(path.join(dist, '.vite/manifest.json'), 'utf8'));
  const gz = (file) => zlib.gzipSync(fs.readFileSync(path.join(dist, file)), { level: 9 }).length;
  const entryKey = Object.keys(manifest).find((k) => manifest[k].isEntry);
  const first = new Set();
  const walk = (key) => {
    const c = manifest[key];
    if (!c || first.has(c.file)) return;
    first.add(c.file);
    for (const css of c.css ?? []) first.add(css);
    for (const k of c.imports ?? []) walk(k);
  };
  walk(entryKey);
  const all = new Set();
  for (const c of Object.values(manifest)) {
    all.add(c.file);
    for (const css of c.css ?? []) all.add(css);
  }
  const sum = (files) => [...files].reduce((n, f) => n + gz(f), 0);
  const lazy = Object.entries(manifest)
    .filter(([, c]) => c.isDynamicEntry)
    .map(([k, c]) => ({ part: path.basename(k).replace(/\.tsx?$/, ''), gzip: gz(c.file) }));
  return { entry: manifest[entryKey].file, firstScreen: sum(first), everything: sum(all), firstScreenFiles: [...first], lazy };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const s = pageSizes();
  const kib = (n) => (n / 1024).toFixed(1) + ' KiB';
  console.log(JSON.stringify(s, null, 2));
  console.log(`first screen ${kib(s.firstScreen)} gzipped, everything ${kib(s.everything)} gzipped: ratio ${(s.firstScreen / s.everything).toFixed(3)}`);
  console.log('lazy parts: ' + s.lazy.map((l) => `${l.part} ${kib(l.gzip)}`).join(', '));
}
