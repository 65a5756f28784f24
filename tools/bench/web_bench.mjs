#!/usr/bin/env node
// The web edition's speed beside the native plug-in's: tarnwel-bench's scenarios on the same
// kind of input (stereo noise, -6 dBFS peak) at 48000 Hz in blocks of 128 frames, through
//   native   the built tarnwel.so, timed by tarnwel-bench (when --native names it),
//   node     tarnwel.wasm called from node, as web/render.mjs runs it,
//   worklet  the page's own worklet and module in headless Chromium, an OfflineAudioContext
//            rendering as fast as it can (when --page names the assembled page folder).
// Prints ns per stereo frame (median of the repetitions), the real-time factor and the ratio
// to native. A benchmark, not a test: the figures depend on the machine and its load.
//
//   node tools/bench/web_bench.mjs --module build/wasm/tarnwel.wasm --page build/wasm/web \
//        --native build/native/tools/bench/tarnwel-bench [--seconds 2] [--reps 5]
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { Browser, chromiumPath } from './chromium_pipe.mjs';

const TarnwelEngine = createRequire(import.meta.url)('../../web/engine.js');

const echo = [['econ', 'On'], ['echeads', '1+2+3'], ['ecwow', '40'], ['ecsat', '50']];
const delay = [['dlon', 'On'], ['dlsync', 'Sync'], ['dldiv', '1/8'], ['dlping', 'On']];
const reverbAlone = (type) => [['econ', 'Off'], ['dlon', 'Off'], ['rvon', 'On'], ['rvtype', type]];
const scenarios = {
  dry: [['econ', 'Off'], ['dlon', 'Off'], ['rvon', 'Off']],
  echo: [...echo, ['dlon', 'Off'], ['rvon', 'Off']],
  delay: [['econ', 'Off'], ...delay, ['rvon', 'Off']],
  hall: reverbAlone('Hall'),
  shimmer: reverbAlone('Shimmer'),
  reverse: reverbAlone('Reverse'),
  'series-shimmer': [...echo, ...delay, ['rvon', 'On'], ['rvtype', 'Shimmer'], ['route', 'Series']],
  'parallel-shimmer': [...echo, ...delay, ['rvon', 'On'], ['rvtype', 'Shimmer'], ['route', 'Parallel']],
};

const options = { seconds: 2, reps: 5, rate: 48000, block: 128, only: null };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
  const value = () => argv[++i];
  switch (argv[i]) {
    case '--module': options.module = value(); break;
    case '--page': options.page = value(); break;
    case '--native': options.native = value(); break;
    case '--seconds': options.seconds = Number(value()); break;
    case '--reps': options.reps = Number(value()); break;
    case '--scenario': options.only = value().split(','); break;
    default:
      process.stderr.write(`web_bench: unknown option '${argv[i]}'\n`);
      process.exit(2);
  }
}
if (!options.module) {
  process.stderr.write('web_bench: --module tarnwel.wasm is needed\n');
  process.exit(2);
}
const names = options.only ?? Object.keys(scenarios);

function noise(frames) {
  const channels = [new Float32Array(frames), new Float32Array(frames)];
  let seed = 12345;
  for (let i = 0; i < frames; ++i) {
    for (const c of channels) {
      seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
      c[i] = (seed / 2 ** 31 - 1) * 0.5;
    }
  }
  return channels;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function nodeNs(module, settings) {
  const plugin = module.create(options.rate, options.block);
  plugin.setTempo(120, true);
  for (const [id, text] of settings) plugin.setText(plugin.params.find((p) => p.id === id).index, text);
  const frames = Math.round(options.seconds * options.rate);
  const [left, right] = noise(frames);
  const { inputs } = plugin.buffers();
  const run = () => {
    for (let at = 0; at + options.block <= frames; at += options.block) {
      inputs[0].set(left.subarray(at, at + options.block));
      inputs[1].set(right.subarray(at, at + options.block));
      plugin.process(options.block);
    }
  };
  run(); // warm-up
  const times = [];
  for (let r = 0; r < options.reps; ++r) {
    const start = process.hrtime.bigint();
    run();
    times.push(Number(process.hrtime.bigint() - start) / frames);
  }
  plugin.destroy();
  return median(times);
}

async function workletNs(browser, base, settings) {
  const tab = await browser.open(`${base}/index.html`);
  const deadline = Date.now() + 20000;
  while (!(await tab.evaluate('!!(window.TarnwelPage && TarnwelPage.ready)'))) {
    if (Date.now() > deadline) throw new Error('the page did not start');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const times = await tab.evaluate(`(async () => {
    const rate = ${options.rate};
    const frames = Math.round(${options.seconds} * rate);
    const ids = TarnwelPage.model.params.map((p) => p.id);
    const texts = ${JSON.stringify(settings)}.map(([id, text]) => [ids.indexOf(id), text]);
    const times = [];
    for (let r = 0; r <= ${options.reps}; ++r) {
      const context = new OfflineAudioContext(2, frames, rate);
      await TarnwelPage.addWorklet(context);
      const node = await TarnwelPage.makeNode(context, 'input', undefined, { texts });
      const buffer = context.createBuffer(2, frames, rate);
      for (let c = 0; c < 2; ++c) {
        const data = buffer.getChannelData(c);
        let seed = 12345 + c;
        for (let i = 0; i < frames; ++i) { seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0; data[i] = (seed / 2 ** 31 - 1) * 0.5; }
      }
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(node).connect(context.destination);
      source.start();
      const start = performance.now();
      await context.startRendering();
      if (r > 0) times.push((performance.now() - start) * 1e6 / frames); // the first warms up
    }
    return times;
  })()`);
  await tab.close();
  return median(times);
}

function nativeNs(name) {
  const tsv = execFileSync(options.native, ['--scenario', name, '--reps', String(options.reps),
    '--seconds', String(options.seconds), '--rate', String(options.rate), '--block', String(options.block), '--tsv'],
  { encoding: 'utf8' });
  const [header, row] = tsv.trim().split('\n').map((line) => line.split('\t'));
  return Number(row[header.indexOf('median_ns')]);
}

async function main() {
  const module = TarnwelEngine.loadSync(fs.readFileSync(options.module));
  let browser = null;
  let server = null;
  let base = null;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwel-web-bench-'));
  try {
    if (options.page && chromiumPath) {
      const root = path.resolve(options.page);
      server = http.createServer((request, response) => {
        const file = path.join(root, new URL(request.url, 'http://x').pathname);
        if (!file.startsWith(root) || !fs.existsSync(file)) { response.writeHead(404).end(); return; }
        response.writeHead(200, { 'Content-Type': file.endsWith('.html') ? 'text/html' : file.endsWith('.css') ? 'text/css' : 'text/javascript' });
        fs.createReadStream(file).pipe(response);
      });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      base = `http://127.0.0.1:${server.address().port}`;
      browser = new Browser(path.join(profile, 'profile'));
      await browser.send('Browser.getVersion');
    }
    const rows = [['scenario', 'native ns/frame', 'node ns/frame', 'node x native', 'worklet ns/frame', 'worklet x native',
      'worklet real time']];
    for (const name of names) {
      const settings = scenarios[name];
      if (!settings) throw new Error(`unknown scenario '${name}'`);
      const native = options.native ? nativeNs(name) : NaN;
      const inNode = nodeNs(module, settings);
      const inWorklet = browser ? await workletNs(browser, base, settings) : NaN;
      const f = (x) => (Number.isNaN(x) ? '-' : x.toFixed(0));
      const ratio = (x) => (Number.isNaN(x) || Number.isNaN(native) ? '-' : (native / x).toFixed(2));
      rows.push([name, f(native), f(inNode), ratio(inNode), f(inWorklet), ratio(inWorklet),
        Number.isNaN(inWorklet) ? '-' : `${(1e9 / options.rate / inWorklet).toFixed(0)}x`]);
    }
    const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
    for (const row of rows) console.log(row.map((cell, c) => cell.padStart(widths[c])).join('  '));
    console.log(`(${options.rate} Hz, blocks of ${options.block}, median of ${options.reps} x ${options.seconds} s; "x native" is the speed as a share of native's)`);
  } finally {
    await browser?.stop();
    server?.close();
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

main().catch((e) => {
  process.stderr.write(`web_bench: ${e.message}\n`);
  process.exitCode = 2;
});
