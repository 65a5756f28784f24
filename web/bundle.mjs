#!/usr/bin/env node
// Assembles the page's folder: the page's files, the two builds of the module (tarnwel.wasm and
// tarnwel-simd.wasm, for render.mjs and anyone who wants them) and tarnwel-wasm.js, both as
// base64 text that the page loads with a <script> element, so that it opens from the disk where
// a page may not fetch files.
//
//   node web/bundle.mjs TARNWEL.WASM TARNWEL-SIMD.WASM OUTDIR
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [wasm, simd, out] = process.argv.slice(2);
if (!wasm || !simd || !out) {
  process.stderr.write('usage: node bundle.mjs TARNWEL.WASM TARNWEL-SIMD.WASM OUTDIR\n');
  process.exit(2);
}
const files = ['index.html', 'style.css', 'engine.js', 'worklet.js', 'page.js', 'render.mjs'];
fs.mkdirSync(out, { recursive: true });
for (const name of files) fs.copyFileSync(path.join(here, name), path.join(out, name));
let script = '// The module\'s two builds as base64, written by web/bundle.mjs.\n';
for (const [file, name, variable] of [[wasm, 'tarnwel.wasm', 'TARNWEL_WASM'], [simd, 'tarnwel-simd.wasm', 'TARNWEL_WASM_SIMD']]) {
  const bytes = fs.readFileSync(file);
  fs.copyFileSync(file, path.join(out, name));
  script += `// ${name}, ${bytes.length} bytes\nwindow.${variable} = '${bytes.toString('base64')}';\n`;
}
fs.writeFileSync(path.join(out, 'tarnwel-wasm.js'), script);
