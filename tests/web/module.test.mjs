// The web edition's module under node: the golden renders bit for bit, the C API's contract
// (its imports, no memory growth while audio runs, a refused instance instead of a trap, every
// call safe with bad arguments) and web/render.mjs against tarnwel-render.
//
// Environment (set by tests/web/CMakeLists.txt): TARNWEL_WASM, TARNWEL_WASM_SMALL (the same
// module with a 64 MB memory limit), TARNWEL_DATA (tests/data), TARNWEL_RENDER_MJS and, when the
// native build is there, TARNWEL_NATIVE_RENDER (tarnwel-render).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const TarnwelEngine = require('../../web/engine.js');
const Golden = require('./golden_scenarios.js');

const wasm = fs.readFileSync(process.env.TARNWEL_WASM);
const builds = [['tarnwel.wasm', wasm], ['tarnwel-simd.wasm', fs.readFileSync(process.env.TARNWEL_WASM_SIMD)]];
const recorded = Object.fromEntries(fs.readFileSync(path.join(process.env.TARNWEL_DATA, 'golden', 'renders.txt'), 'utf8')
  .trim().split('\n').map((line) => line.split(' ')));

function renderScenario(module, scenario, input) {
  const plugin = module.create(Golden.rate, Golden.block);
  if (scenario.program >= 0) plugin.setProgram(scenario.program);
  for (const [id, text] of scenario.settings) {
    const p = plugin.params.find((q) => q.id === id);
    assert.ok(plugin.setText(p.index, text), `${scenario.name}: ${id} = ${text}`);
  }
  const left = new Float32Array(Golden.frames);
  const right = new Float32Array(Golden.frames);
  const { inputs, outputs } = plugin.buffers();
  for (let start = 0; start < Golden.frames; start += Golden.block) {
    const n = Math.min(Golden.block, Golden.frames - start);
    inputs[0].set(input[0].subarray(start, start + n));
    inputs[1].set(input[1].subarray(start, start + n));
    assert.equal(plugin.process(n), n);
    left.set(outputs[0].subarray(0, n), start);
    right.set(outputs[1].subarray(0, n), start);
  }
  plugin.destroy();
  return Golden.hash(left, right);
}

for (const [build, bytes] of builds) {
  test(`the golden renders through ${build} equal the native builds' recorded hashes`, async (t) => {
    const module = TarnwelEngine.loadSync(bytes);
    const input = Golden.input();
    assert.deepEqual(Golden.scenarios.map((s) => s.name).sort(), Object.keys(recorded).sort(),
      'the scenarios here and in tests/golden_render_test.cpp');
    for (const scenario of Golden.scenarios) {
      await t.test(scenario.name, () => {
        assert.equal(renderScenario(module, scenario, input), recorded[scenario.name]);
      });
    }
  });
}

test('the plain and the SIMD128 build render the same samples', () => {
  const [plain, simd] = builds.map(([, bytes]) => TarnwelEngine.loadSync(bytes));
  const input = Golden.input();
  for (const scenario of Golden.scenarios) {
    assert.equal(renderScenario(simd, scenario, input), renderScenario(plain, scenario, input), scenario.name);
  }
});

test('the module imports only what engine.js supplies and exports the C API', () => {
  const compiled = new WebAssembly.Module(wasm);
  // Nothing of the compiler's runtime JavaScript (invoke_*, exception or file-system helpers).
  const supplied = new Set(['env.emscripten_notify_memory_growth', 'wasi_snapshot_preview1.fd_close',
    'wasi_snapshot_preview1.fd_seek', 'wasi_snapshot_preview1.fd_write', 'wasi_snapshot_preview1.proc_exit']);
  const imports = WebAssembly.Module.imports(compiled).map((i) => `${i.module}.${i.name}`);
  assert.deepEqual(imports.filter((name) => !supplied.has(name)), []);
  const exports = new Set(WebAssembly.Module.exports(compiled).map((e) => e.name));
  for (const name of ['rad_create', 'rad_process', 'rad_param_set_text', 'rad_state_save', 'rad_state_load']) {
    assert.ok(exports.has(name), name);
  }
});

test('nothing after the instance is made grows the memory: blocks, controls, programs and states', () => {
  const module = TarnwelEngine.loadSync(wasm);
  const plugin = module.create(48000, 128);
  const state = plugin.saveState();
  const before = module.memory.buffer.byteLength;
  const { inputs } = plugin.buffers();
  let seed = 1;
  for (let block = 0; block < 48000 * 20 / 128; ++block) {
    for (let i = 0; i < 128; ++i) {
      seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
      inputs[0][i] = inputs[1][i] = (seed / 2 ** 32 - 0.5) * 0.5;
    }
    if (block % 500 === 0) plugin.setProgram((block / 500) % plugin.programs.length);
    if (block % 97 === 0) plugin.setNormalised(block % plugin.params.length, (block % 11) / 10);
    if (block % 1000 === 999) plugin.loadState(state);
    plugin.process(128);
  }
  assert.equal(module.memory.buffer.byteLength, before);
});

test('an instance the memory cannot hold is refused with a reason, and the module goes on', () => {
  const module = TarnwelEngine.loadSync(fs.readFileSync(process.env.TARNWEL_WASM_SMALL));
  const first = module.create(44100, 128);
  let refusal = null;
  const made = [first];
  for (let k = 0; k < 8 && refusal === null; ++k) {
    try {
      made.push(module.create(384000, 4096));
    } catch (e) {
      refusal = e.message;
    }
  }
  assert.match(refusal ?? '', /^not enough memory for an instance at 384000 Hz \(\d+ MB needed\)$/);
  // The instances made before still process, and a smaller one still fits where it did.
  first.buffers().inputs[0].fill(0.5);
  assert.equal(first.process(128), 128);
  for (const p of made.slice(1)) p.destroy();
  assert.doesNotThrow(() => module.create(44100, 128).destroy());
});

test('bad arguments are answered, never trapped', () => {
  const module = TarnwelEngine.loadSync(wasm);
  const x = module.exports;
  for (const [rate, block, reason] of [[NaN, 128, /sample rate/], [0, 128, /sample rate/], [48000, 0, /largest block/],
    [48000, 65537, /largest block/], [Infinity, 128, /sample rate/]]) {
    assert.throws(() => module.create(rate, block), reason, `${rate} Hz, ${block} frames`);
  }
  // A failed create's 0 and out-of-range indices.
  assert.equal(x.rad_process(0, 128), 0);
  assert.equal(x.rad_param_count(0), 0);
  assert.equal(module.text(x.rad_param_display(0, 3)), '');
  assert.equal(x.rad_state_load(0, 0, 10), 0);
  const plugin = module.create(44100, 64);
  assert.equal(plugin.process(1000), 64, 'a block is cut to the largest');
  assert.equal(plugin.process(0), 0);
  assert.equal(module.text(x.rad_param_display(plugin.handle, plugin.params.length)), '');
  x.rad_param_set(plugin.handle, -1, 5);
  x.rad_program_set(plugin.handle, Number(process.env.TARNWEL_PROGRAMS));
  assert.equal(plugin.program(), 0);
  // Refused texts and states change nothing.
  const values = plugin.values();
  const state = plugin.saveState();
  assert.equal(plugin.setText(3, 'loud'), false);
  assert.equal(plugin.setText(19, 'Spring'), false);
  assert.equal(plugin.loadState(new Uint8Array([1, 2, 3, 4, 5])), false);
  const foreign = state.slice();
  foreign[0] ^= 0x20; // not the block's magic
  assert.equal(plugin.loadState(foreign), false);
  assert.equal(plugin.loadState(state.subarray(0, 20)), false);
  assert.deepEqual(plugin.values(), values);
  assert.ok(plugin.loadState(state));
});

// --- render.mjs against tarnwel-render ------------------------------------------------------

const native = process.env.TARNWEL_NATIVE_RENDER;
const haveNative = native && fs.existsSync(native);
const renderMjs = process.env.TARNWEL_RENDER_MJS;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwel-web-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

// The samples of a WAV file's data chunk.
function samples(file) {
  const b = fs.readFileSync(file);
  for (let at = 12; at + 8 <= b.length;) {
    const size = b.readUInt32LE(at + 4);
    if (b.toString('latin1', at, at + 4) === 'data') return b.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file} has no data chunk`);
}

function runWeb(args) {
  return spawnSync(process.execPath, [renderMjs, '--module', process.env.TARNWEL_WASM_SIMD, '-q', ...args], { encoding: 'utf8' });
}

// A mono 16-bit WAV: a decaying noise burst and two clicks.
function monoWav(file) {
  const frames = 22050;
  const b = Buffer.alloc(44 + 2 * frames);
  b.write('RIFF', 0); b.writeUInt32LE(36 + 2 * frames, 4); b.write('WAVEfmt ', 8); b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(22050, 24); b.writeUInt32LE(44100, 28);
  b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(2 * frames, 40);
  let seed = 7;
  for (let i = 0; i < frames; ++i) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const burst = i < 3000 ? ((seed >>> 16) - 32768) * (1 - i / 3000) * 0.6 : 0;
    b.writeInt16LE(Math.round(burst + (i % 7000 === 0 ? 20000 : 0)), 44 + 2 * i);
  }
  fs.writeFileSync(file, b);
}

test('render.mjs renders what tarnwel-render renders for the same arguments', { skip: !haveNative && 'no native build (tarnwel-render) beside this one' }, () => {
  const fxp = path.join(scratch, 'dub.fxp');
  execFileSync(native, ['-q', '--program', 'Dub Chamber', '--set', 'dlfb=61', '--save-state', fxp, '--no-render']);
  const mono = path.join(scratch, 'mono.wav');
  monoWav(mono);
  const cases = [
    [],
    ['--program', 'cathedral', '--length', '2'],
    ['--set', 'rvon=off', '--set', 'Delay On=on', '--set', 'dltime=0.35 s', '--set', 'dlmix=45%', '--tail', '1.5'],
    ['--rate', '48000', '--program', '13', '--tail', '2'],
    ['--state', fxp, '--length', '3', '--tail', '2'],
    [mono, '--program', 'Space Echo All', '--set', 'out=-3 dB'],
    ['--set', 'dlon=On', '--set', 'dlsync=sync', '--set', 'dldiv=1/8T', '--tempo', '96', '--tail', '1', '--block', '100'],
    ['--rate', '22.05 kHz', '--length', '1500 ms', '--tail', '2s', '--set', 'echeads=1 + 2', '--set', 'econ=ON', '--set', 'ecint=0.5'],
    ['--program', 'Everything'],
    ['--program', 'Sky Shimmer', '--rate', '48k', '--set', 'shpit=+19', '--tail', '3'],
    ['--program', 'Long Reverse', '--length', '2', '--tail', 'auto'],
  ];
  for (const args of cases) {
    const nativeOut = path.join(scratch, 'native.wav');
    const webOut = path.join(scratch, 'web.wav');
    execFileSync(native, ['-q', ...args, '-o', nativeOut]);
    const web = runWeb([...args, '-o', webOut]);
    assert.equal(web.status, 0, `${args.join(' ')}: ${web.stderr}`);
    assert.ok(samples(nativeOut).equals(samples(webOut)), `render.mjs ${args.join(' ')} differs from tarnwel-render`);
  }
});

test('render.mjs refuses what tarnwel-render refuses, with one line and exit status 2', () => {
  const notPreset = path.join(scratch, 'short.fxp');
  fs.writeFileSync(notPreset, Buffer.from('CcnK\0\0\0\x10FPCh', 'latin1'));
  const out = path.join(scratch, 'never.wav');
  for (const [args, reason] of [
    [['--set', 'nosuch=1'], /unknown parameter 'nosuch'/],
    [['--set', 'dltime=3 kHz'], /parameter 'dltime' \(Dly Time\) rejects the value '3 kHz'/],
    [['--set', 'rvtype=Spring'], /expected one of Plate, Room, Hall/],
    [['--program', 'Nope'], /unknown program 'Nope'/],
    [['--state', notPreset], /cannot read state file .*cut short/],
    [['--rate', '4000'], /--rate expects a whole number of hertz from 8000 to 384000/],
    [['--tail', '2 min'], /--tail expects 'auto' or 0 to 3600 seconds/],
    [[path.join(scratch, 'missing.wav')], /cannot read .*no such file/],
  ]) {
    const result = runWeb([...args, '-o', out]);
    assert.equal(result.status, 2, args.join(' '));
    assert.match(result.stderr, reason);
    assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);
    assert.ok(!fs.existsSync(out), 'no output written');
  }
});
