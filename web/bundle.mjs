#!/usr/bin/env node
// Assembles the page's folder: the page's files, the module (tarnwel.wasm, for render.mjs and
// anyone who wants it) and tarnwel-wasm.js, the module as base64 text that the page loads with
// a <script> element, so that it opens from the disk where a page may not fetch files.
//
//   node web/bundle.mjs TARNWEL.WASM OUTDIR
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [wasm, out] = process.argv.slice(2);
if (!wasm || !out) {
  process.stderr.write('usage: node bundle.mjs TARNWEL.WASM OUTDIR\n');
  process.exit(2);
}
const files = ['index.html', 'style.css', 'engine.js', 'worklet.js', 'page.js', 'render.mjs'];
fs.mkdirSync(out, { recursive: true });
for (const name of files) fs.copyFileSync(path.join(here, name), path.join(out, name));
const bytes = fs.readFileSync(wasm);
fs.copyFileSync(wasm, path.join(out, 'tarnwel.wasm'));
const script = `// tarnwel.wasm (${bytes.length} bytes) as base64, written by web/bundle.mjs.\n` +
  `window.TARNWEL_WASM = '${bytes.toString('base64')}';\n`;
fs.writeFileSync(path.join(out, 'tarnwel-wasm.js'), script);
