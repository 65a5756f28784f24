// The page and its worklet in Debian's headless Chromium, driven through the DevTools protocol
// over a pipe (no debugging port to open). The page is served by a static server in this process
// on a free loopback port, and opened from the disk too; the browser is stopped by its process
// id, the server closed, whatever the outcome.
//
//   - the worklet: the golden settings rendered through an OfflineAudioContext with the page's
//     own worklet and module give the hashes the native builds recorded;
//   - the page as a user drives it: a program picked, a control moved, the A/B switch, a preset
//     loaded from a file and one saved, what the page then shows and plays; no memory growth
//     while it plays; a browser without AudioWorklet gets the message.
//
// Environment (tests/web/CMakeLists.txt): TARNWEL_PAGE (the assembled page folder), TARNWEL_DATA,
// TARNWEL_SCREENSHOT (where to leave a picture of the page), TARNWEL_NATIVE_RENDER (optional).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { Browser, chromiumPath } from '../../tools/bench/chromium_pipe.mjs';

const require = createRequire(import.meta.url);
const Golden = require('./golden_scenarios.js');
const TarnwelEngine = require('../../web/engine.js');

const pageDir = process.env.TARNWEL_PAGE;
const recorded = Object.fromEntries(fs.readFileSync(path.join(process.env.TARNWEL_DATA, 'golden', 'renders.txt'), 'utf8')
  .trim().split('\n').map((line) => line.split(' ')));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwel-browser-'));

// --- a static server ------------------------------------------------------------------------

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png' };
function serve(root) {
  const server = http.createServer((request, response) => {
    const name = path.join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!name.startsWith(root) || !fs.existsSync(name) || fs.statSync(name).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
    fs.createReadStream(name).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Waits until the expression is true in the page, for at most `seconds`.
async function until(tab, expression, seconds = 20) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    if (await tab.evaluate(`!!(${expression})`)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${expression}`);
}

let server;
let browser;
let base;
const skip = !chromiumPath ? 'chromium is not installed (scripts/setup installs it)' : false;

before(async () => {
  if (skip) return;
  server = await serve(pageDir);
  base = `http://127.0.0.1:${server.address().port}`;
  browser = new Browser(path.join(scratch, 'profile'));
  await browser.send('Browser.getVersion');
});

after(async () => {
  await browser?.stop();
  server?.close();
  // Chromium's helper processes may still be leaving the profile as the browser exits; a
  // temporary folder that outlives them is left to the system, not a failed test.
  try {
    fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (e) {
    process.stderr.write(`could not remove ${scratch}: ${e.message}\n`);
  }
});

// --- the worklet ----------------------------------------------------------------------------

test('the page\'s worklet renders the golden settings offline with the recorded hashes', { skip }, async (t) => {
  const tab = await browser.open(`${base}/index.html`);
  await until(tab, 'window.TarnwelPage && TarnwelPage.ready');
  const scenarios = JSON.stringify(Golden.scenarios);
  const hashes = await tab.evaluate(`(async () => {
    globalThis.TARNWEL_PROGRAMS = ${Number(process.env.TARNWEL_PROGRAMS)};
    ${fs.readFileSync(new URL('./golden_scenarios.js', import.meta.url), 'utf8')}
    const G = globalThis.TarnwelGolden;
    const [left, right] = G.input();
    const ids = TarnwelPage.model.params.map((p) => p.id);
    const out = {};
    for (const s of ${scenarios}) {
      const context = new OfflineAudioContext(2, G.frames, G.rate);
      await TarnwelPage.addWorklet(context);
      const node = await TarnwelPage.makeNode(context, 'input', undefined,
        { program: s.program, texts: s.settings.map(([id, text]) => [ids.indexOf(id), text]) });
      const buffer = context.createBuffer(2, G.frames, G.rate);
      buffer.copyToChannel(left, 0);
      buffer.copyToChannel(right, 1);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(node).connect(context.destination);
      source.start();
      const rendered = await context.startRendering();
      out[s.name] = G.hash(rendered.getChannelData(0), rendered.getChannelData(1));
    }
    return out;
  })()`);
  await tab.close();
  for (const s of Golden.scenarios) {
    await t.test(s.name, () => assert.equal(hashes[s.name], recorded[s.name]));
  }
});

test('the player\'s Dry is the source itself, its Processed the engine, level-matched on request', { skip }, async () => {
  const tab = await browser.open(`${base}/index.html`);
  await until(tab, 'window.TarnwelPage && TarnwelPage.ready');
  const result = await tab.evaluate(`(async () => {
    const rate = 44100;
    const frames = 2 * rate;
    const source = TarnwelEngine.demoSignal(rate).map((c) => c.slice(0, frames));
    const render = async (listen, match, mode = 'player') => {
      const context = new OfflineAudioContext(2, frames, rate);
      await TarnwelPage.addWorklet(context);
      const start = { program: 15, player: { channels: source.map((c) => c.slice()), listen, match, loop: false, play: true } };
      const node = await TarnwelPage.makeNode(context, mode, undefined, start);
      if (mode === 'input') {
        const buffer = context.createBuffer(2, frames, rate);
        source.forEach((c, k) => buffer.copyToChannel(c, k));
        const player = context.createBufferSource();
        player.buffer = buffer;
        player.connect(node);
        player.start();
      }
      node.connect(context.destination);
      const rendered = await context.startRendering();
      return [rendered.getChannelData(0), rendered.getChannelData(1)];
    };
    const same = (a, b) => a[0].every((x, i) => Object.is(x, b[0][i])) && a[1].every((x, i) => Object.is(x, b[1][i]));
    const energy = (a) => a[0].reduce((s, x) => s + x * x, 0) + a[1].reduce((s, x) => s + x * x, 0);
    const dry = await render('dry', false);
    const wet = await render('wet', false);
    const engine = await render('wet', false, 'input');
    const matchedWet = await render('wet', true);
    const matchedDry = await render('dry', true);
    // Where the level match has its measure (after 0.4 s), the louder is turned down by one gain.
    const from = Math.ceil(0.5 * rate);
    const ratio = (a, b) => { for (let i = from; i < frames; ++i) if (b[0][i] !== 0) return a[0][i] / b[0][i]; return 1; };
    return {
      dryIsSource: same(dry, source),
      wetIsEngine: same(wet, engine),
      wetDiffers: !same(wet, dry),
      wetGain: ratio(matchedWet, wet),
      dryGain: ratio(matchedDry, dry),
      levels: [energy(dry), energy(wet)],
    };
  })()`);
  await tab.close();
  assert.ok(result.dryIsSource, 'Dry plays the source samples unchanged');
  assert.ok(result.wetIsEngine, 'Processed plays what the engine renders from the source');
  assert.ok(result.wetDiffers);
  // Exactly one of the two is turned down, never up.
  assert.ok((result.wetGain < 1 && result.dryGain === 1) || (result.dryGain < 1 && result.wetGain === 1),
    JSON.stringify(result));
});

// --- the page as a user drives it -------------------------------------------------------------

test('the page from the disk: program, control, A/B, preset files, what it shows and plays', { skip }, async () => {
  const downloads = path.join(scratch, 'downloads');
  fs.mkdirSync(downloads);
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  const tab = await browser.open(`file://${path.join(pageDir, 'index.html')}`);
  await until(tab, 'window.TarnwelPage && TarnwelPage.ready');
  const text = (id) => tab.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);

  // Every program and every control, in the descriptor's order and units.
  const shown = await tab.evaluate(`({
    programs: [...document.querySelectorAll('#program option')].filter((o) => !o.hidden).map((o) => o.textContent),
    controls: [...document.querySelectorAll('.control label')].map((l) => l.textContent),
    units: [...document.querySelectorAll('.unit h2')].map((h) => h.textContent),
  })`);
  const description = TarnwelEngine.loadSync(fs.readFileSync(path.join(pageDir, 'tarnwel.wasm'))).create(44100, 128).description;
  assert.equal(shown.programs.length, Number(process.env.TARNWEL_PROGRAMS));
  assert.equal(shown.programs[3], `4. ${description.programs[3].name}`);
  assert.equal(shown.controls.length, Number(process.env.TARNWEL_PARAMETERS));
  assert.deepEqual([...shown.controls].sort(), description.params.map((p) => p.name).sort());
  assert.deepEqual(shown.units, ['Tape echo', 'Digital delay', 'Reverb', 'Shimmer', 'Output']);
  assert.match(await text('engine'), /^The engine runs as tarnwel-simd\.wasm \(WebAssembly with SIMD\) at \d+ Hz\.$/);

  // Pick a program as a user does: its values appear, in their units.
  await tab.evaluate(`(() => { const s = document.getElementById('program'); s.value = '3'; s.dispatchEvent(new Event('change')); })()`);
  assert.equal(await text('value-rvdec'), `${description.programs[3].values[21].toFixed(1)} s`);
  assert.equal(await tab.evaluate(`document.getElementById('param-rvtype').selectedOptions[0].textContent`), 'Cathedral');

  // Move a control: the slider's end shows the top of the range, and the engine took it.
  await tab.evaluate(`(() => { const r = document.getElementById('param-rvpre'); r.value = '1000'; r.dispatchEvent(new Event('input')); })()`);
  assert.equal(await text('value-rvpre'), '250 ms');
  assert.equal(await text('program-note'), 'modified');

  // Play, then switch to the dry signal and back: the position runs on, the level meter moves.
  await tab.evaluate(`document.getElementById('play').click()`);
  await until(tab, `TarnwelPage.lastLevel && TarnwelPage.lastLevel.position > 0.5 && TarnwelPage.lastLevel.peak > 0.01`);
  const memory = await tab.evaluate(`new Promise((resolve) => { TarnwelPage.onMemory = resolve; TarnwelPage.node.port.postMessage({ type: 'memory' }); })`);
  await tab.evaluate(`document.getElementById('hear-dry').click()`);
  assert.equal(await tab.evaluate(`document.getElementById('hear-dry').getAttribute('aria-pressed')`), 'true');
  const atSwitch = await tab.evaluate('TarnwelPage.lastLevel.position');
  await until(tab, `TarnwelPage.lastLevel.position > ${atSwitch} + 0.3 || TarnwelPage.lastLevel.position < ${atSwitch}`);
  await until(tab, `!TarnwelPage.lastLevel.measuring`);
  assert.match(await text('gain'), /^(processed|dry) \u2212\d+\.\d dB to match the (dry|processed)$|^processed and dry at the same level$/);
  await tab.evaluate(`(() => { const m = document.getElementById('match'); m.checked = false; m.dispatchEvent(new Event('change')); })()`);
  await until(tab, `document.getElementById('gain').textContent.startsWith('true levels')`);
  assert.notEqual(await text('level'), '\u2212\u221e dBFS');
  await tab.evaluate(`document.getElementById('hear-wet').click()`);
  const memoryLater = await tab.evaluate(`new Promise((resolve) => { TarnwelPage.onMemory = resolve; TarnwelPage.node.port.postMessage({ type: 'memory' }); })`);
  assert.equal(memoryLater.now, memory.atStart, 'the worklet\'s memory grew while it played');
  assert.equal(await tab.evaluate('TarnwelPage.lastLevel.memory'), memory.atStart);
  assert.equal(await tab.evaluate('!!TarnwelPage.memoryWarned'), false);

  // Load a preset file through the file picker: the page shows its values.
  const native = process.env.TARNWEL_NATIVE_RENDER;
  const fxp = path.join(scratch, 'mine.fxp');
  const model = TarnwelEngine.loadSync(fs.readFileSync(path.join(pageDir, 'tarnwel.wasm'))).create(44100, 128);
  model.setProgram(13);
  model.setText(11, '123');
  fs.writeFileSync(fxp, TarnwelEngine.presets.encodeProgram({ fxId: description.uniqueId, fxVersion: description.version,
    name: 'Slap 123', chunk: model.saveState() }));
  const { root } = await tab.send('DOM.getDocument');
  const { nodeId } = await tab.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#preset-file' });
  await tab.send('DOM.setFileInputFiles', { nodeId, files: [fxp] });
  await until(tab, `document.getElementById('program-note').textContent === 'loaded mine.fxp'`);
  assert.equal(await text('value-dltime'), '123 ms');
  assert.equal(await tab.evaluate(`document.getElementById('param-dlon').checked`), true);
  assert.equal(await tab.evaluate(`document.getElementById('program').selectedOptions[0].textContent`), 'Preset: Slap 123');

  // A file that is no preset is refused with a message, and nothing changes.
  const junk = path.join(scratch, 'junk.fxp');
  fs.writeFileSync(junk, 'CcnK and then nothing a preset holds');
  await tab.send('DOM.setFileInputFiles', { nodeId, files: [junk] });
  await until(tab, `!document.getElementById('status').hidden`);
  assert.match(await text('status'), /^junk\.fxp was not loaded: /);
  assert.equal(await text('value-dltime'), '123 ms');

  // Save: the downloaded .fxp holds the page's settings, and tarnwel-render reads it.
  await tab.evaluate(`document.getElementById('save').click()`);
  const saved = path.join(downloads, 'Tarnwel-Slap-123.fxp');
  for (let k = 0; k < 100 && !fs.existsSync(saved); ++k) await new Promise((resolve) => setTimeout(resolve, 100));
  const preset = TarnwelEngine.presets.decode(fs.readFileSync(saved));
  assert.equal(preset.name, 'Slap 123');
  assert.ok(model.loadState(preset.chunk));
  assert.equal(model.display(11), '123');
  if (native && fs.existsSync(native)) {
    const listed = execFileSync(native, ['--state', saved, '--list'], { encoding: 'utf8' });
    assert.match(listed, /dltime\s+Dly Time\s+10 \.\. 2000 ms \(log\)\s+123 ms/);
  }

  await tab.evaluate(`document.getElementById('status').hidden = true`);
  await tab.send('Emulation.setDeviceMetricsOverride', { width: 1100, height: 1000, deviceScaleFactor: 1, mobile: false });
  await tab.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true }).then(({ data }) =>
    fs.writeFileSync(process.env.TARNWEL_SCREENSHOT, Buffer.from(data, 'base64')));
  await tab.close();
});

test('a browser without AudioWorklet gets a clear message, from a static server too', { skip }, async () => {
  const tab = await browser.open(`${base}/index.html`, 'delete window.AudioWorkletNode;');
  await until(tab, `!document.getElementById('unsupported').hidden`);
  const message = await tab.evaluate(`document.getElementById('unsupported').textContent`);
  assert.match(message, /needs AudioWorklet: this browser does not offer it/);
  assert.equal(await tab.evaluate(`document.getElementById('app').hidden`), true);
  await tab.close();
});
