#!/usr/bin/env node
// Renders a WAV file (or the built-in demo signal) through Tarnwel's web edition under node, as
// tarnwel-render renders it through the plug-in: the same options for the settings, the same
// order (state file, program, each --set), the same blocks, tempo and tail, so that both write
// the same samples. Reads WAV (16 or 24-bit PCM, 32-bit float; mono or stereo) and writes 32-bit
// float WAV.
//
//   node web/render.mjs [options] [INPUT.wav [OUTPUT.wav]]
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const TarnwelEngine = createRequire(import.meta.url)('./engine.js');

const usage = `Usage: node render.mjs [options] [INPUT.wav [OUTPUT.wav]]
Renders INPUT (or the built-in demo signal) through Tarnwel's web edition into a 32-bit float WAV.
  -o, --output FILE     the file to write (default: INPUT-render.wav or demo-render.wav here)
  --state FILE          load a preset: .fxp, .fxb or a bare state block
  --program NAME|N      select a program by name (any case) or number from 0
  --set ID=VALUE        set a parameter by id, name or index: a value in its unit, or a text
  --rate HZ             sample rate of the demo signal, 8000 to 384000 (default 44100; 48k,
                        44.1 kHz)
  --length SECONDS      render at most this much of the input (0.5, 0.5s, 500 ms)
  --tail SECONDS|auto   render on after the input: 0 to 3600 s (2, 2s, 500 ms), or auto (the
                        default): the tail Tarnwel reports, then until the output stays
                        below -90 dBFS for 0.5 s
  --block N             frames per block, 1 to 65536 (default 256)
  --tempo BPM           the host tempo, 20 to 999 (default 120)
  --module FILE         the module to use (default: tarnwel-simd.wasm where node runs it, else
                        tarnwel.wasm, beside this script or in the wasm build)
  -q, --quiet           no summary line
`;

class Failure extends Error {}

function number(option, text, low, high, whole = false) {
  const value = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text) ? Number(text) : NaN;
  if (!Number.isFinite(value) || value < low || value > high || (whole && !Number.isInteger(value))) {
    throw new Failure(`${option} expects ${whole ? 'a whole number' : 'a number'} from ${low} to ${high}, not '${text}'`);
  }
  return value;
}

// A number followed by one of `units` (any case, with or without a space), each with its factor;
// a bare number counts as `bare` of them. As tarnwel-render reads --rate, --length and --tail.
function withUnit(option, text, units, bare, what) {
  const m = /^(.*?)\s*([A-Za-z]*)$/.exec(text);
  let factor = bare;
  if (m[2] !== '') {
    const unit = units.find(([name]) => name.toLowerCase() === m[2].toLowerCase());
    if (!unit) throw new Failure(`${option} expects ${what}, not '${text}'`);
    factor = unit[1];
  }
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(m[1])) throw new Failure(`${option} expects ${what}, not '${text}'`);
  return Number(m[1]) * factor;
}
const seconds = (option, text, what) => withUnit(option, text, [['s', 1], ['ms', 1e-3]], 1, what);

function parseArguments(argv) {
  const o = { settings: [], tail: -1, block: 256, tempo: 120, rate: 0, length: -1, positional: [] };
  for (let i = 0; i < argv.length; ++i) {
    let arg = argv[i];
    if (arg === '--') { o.positional.push(...argv.slice(i + 1)); break; }
    if (arg.length < 2 || arg[0] !== '-') { o.positional.push(arg); continue; }
    let inline = null;
    const equals = arg.indexOf('=');
    if (arg.startsWith('--') && equals > 0) { inline = arg.slice(equals + 1); arg = arg.slice(0, equals); }
    const value = () => {
      if (inline !== null) return inline;
      if (i + 1 >= argv.length) throw new Failure(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '-h': case '--help': o.help = true; break;
      case '-q': case '--quiet': o.quiet = true; break;
      case '-o': case '--output': o.output = value(); break;
      case '--state': o.state = value(); break;
      case '--program': o.program = value(); break;
      case '--set': {
        const setting = value();
        const at = setting.indexOf('=');
        if (at <= 0) throw new Failure(`--set expects ID=VALUE, not '${setting}'`);
        o.settings.push([setting.slice(0, at), setting.slice(at + 1)]);
        break;
      }
      case '--rate': {
        const text = value();
        const rate = withUnit(arg, text, [['Hz', 1], ['k', 1e3], ['kHz', 1e3]], 1, 'a sample rate (48000, 48k, 44.1 kHz)');
        if (!Number.isInteger(rate) || rate < 8000 || rate > 384000) {
          throw new Failure(`--rate expects a whole number of hertz from 8000 to 384000, not '${text}'`);
        }
        o.rate = rate;
        break;
      }
      case '--length': {
        const text = value();
        const what = 'a number of seconds, 0 or more (0.5, 0.5s, 500 ms)';
        o.length = seconds(arg, text, what);
        if (o.length < 0) throw new Failure(`--length expects ${what}, not '${text}'`);
        break;
      }
      case '--tail': {
        const tail = value();
        const what = "'auto' or 0 to 3600 seconds (2, 2s, 500 ms)";
        o.tail = tail.toLowerCase() === 'auto' ? -1 : seconds(arg, tail, what);
        if (o.tail !== -1 && (o.tail < 0 || o.tail > 3600)) throw new Failure(`--tail expects ${what}, not '${tail}'`);
        break;
      }
      case '--block': o.block = number(arg, value(), 1, 65536, true); break;
      case '--tempo': o.tempo = number(arg, value(), 20, 999); break;
      case '--module': o.module = value(); break;
      default: throw new Failure(`unknown option '${arg}' (see --help)`);
    }
  }
  if (o.positional.length > 2) throw new Failure('at most an input and an output file');
  [o.input, o.positionalOutput] = o.positional;
  if (o.output === undefined) o.output = o.positionalOutput;
  else if (o.positionalOutput !== undefined) throw new Failure('the output is named twice');
  if (o.rate > 0 && o.input !== undefined) {
    throw new Failure("--rate sets the demo signal's rate; an input file keeps its own rate");
  }
  return o;
}

// RIFF WAVE: PCM 16/24/32-bit or IEEE float 32-bit, mono or stereo, the extensible form too.
function readWav(file) {
  let bytes;
  try { bytes = fs.readFileSync(file); } catch (e) { throw new Failure(`cannot read '${file}': ${e.code === 'ENOENT' ? 'no such file' : e.message}`); }
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new Failure(`'${file}' is no WAV file`);
  let format = null;
  let data = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = v.getUint32(at + 4, true);
    const body = at + 8;
    if (tag(at) === 'fmt ' && size >= 16 && body + size <= bytes.length) {
      let code = v.getUint16(body, true);
      if (code === 0xFFFE && size >= 40) code = v.getUint16(body + 24, true);
      format = { code, channels: v.getUint16(body + 2, true), rate: v.getUint32(body + 4, true), bits: v.getUint16(body + 14, true) };
    } else if (tag(at) === 'data') {
      data = { at: body, size: Math.min(size, bytes.length - body) };
      break;
    }
    at = body + size + (size & 1);
  }
  if (format === null || data === null) throw new Failure(`'${file}' has no audio in a form this tool reads`);
  const { code, channels, rate, bits } = format;
  const pcm = code === 1 && (bits === 16 || bits === 24 || bits === 32);
  const float = code === 3 && bits === 32;
  if (!(pcm || float) || channels < 1 || channels > 2) {
    throw new Failure(`'${file}': only mono or stereo 16, 24 or 32-bit PCM or 32-bit float WAV is read`);
  }
  const width = bits / 8;
  const frames = Math.floor(data.size / (width * channels));
  const out = [];
  for (let c = 0; c < channels; ++c) out.push(new Float32Array(frames));
  for (let i = 0; i < frames; ++i) {
    for (let c = 0; c < channels; ++c) {
      const at = data.at + (i * channels + c) * width;
      let x;
      if (float) x = v.getFloat32(at, true);
      else if (bits === 16) x = v.getInt16(at, true) / 32768;
      else if (bits === 24) x = ((v.getUint8(at) | (v.getUint8(at + 1) << 8) | (v.getInt8(at + 2) << 16))) / 8388608;
      else x = v.getInt32(at, true) / 2147483648;
      out[c][i] = x;
    }
  }
  return { rate, channels: out };
}

// A 32-bit float WAV, written beside its name and renamed over it when complete.
function writeWav(file, rate, left, right) {
  const frames = left.length;
  const bytes = Buffer.alloc(44 + frames * 8);
  bytes.write('RIFF', 0); bytes.writeUInt32LE(36 + frames * 8, 4); bytes.write('WAVE', 8);
  bytes.write('fmt ', 12); bytes.writeUInt32LE(16, 16); bytes.writeUInt16LE(3, 20); bytes.writeUInt16LE(2, 22);
  bytes.writeUInt32LE(rate, 24); bytes.writeUInt32LE(rate * 8, 28); bytes.writeUInt16LE(8, 32); bytes.writeUInt16LE(32, 34);
  bytes.write('data', 36); bytes.writeUInt32LE(frames * 8, 40);
  for (let i = 0; i < frames; ++i) {
    bytes.writeFloatLE(left[i], 44 + 8 * i);
    bytes.writeFloatLE(right[i], 48 + 8 * i);
  }
  const temporary = path.join(path.dirname(file), `.${path.basename(file).slice(0, 200)}.${process.pid}.tmp`);
  try {
    fs.writeFileSync(temporary, bytes);
    fs.renameSync(temporary, file);
  } catch (e) {
    try { fs.unlinkSync(temporary); } catch { /* not made */ }
    throw new Failure(`cannot write '${file}': ${e.message}`);
  }
}

// The SIMD128 build where this node runs it (the same samples, faster), else the plain one.
function findModule(option) {
  const names = ['tarnwel-simd.wasm', 'tarnwel.wasm'];
  const candidates = option ? [option]
    : [...names.map((n) => path.join(here, n)), ...names.map((n) => path.join(here, '..', 'build', 'wasm', n))];
  for (const candidate of candidates) {
    if (!fs.existsSync(candidate)) continue;
    if (option || WebAssembly.validate(fs.readFileSync(candidate))) return candidate;
  }
  if (option) throw new Failure(`module not found: '${option}'`);
  throw new Failure('cannot find tarnwel.wasm (beside this script or in build/wasm); name one with --module FILE');
}

function findParameter(plugin, key) {
  const params = plugin.params;
  for (const exact of [true, false]) {
    const same = (a) => (exact ? a === key : a.toLowerCase() === key.toLowerCase());
    const byId = params.find((p) => same(p.id));
    if (byId) return byId;
    const byName = params.find((p) => same(p.name));
    if (byName) return byName;
  }
  if (/^\d{1,9}$/.test(key) && Number(key) < params.length) return params[Number(key)];
  throw new Failure(`unknown parameter '${key}': no id, name or index of Tarnwel`);
}

function applySettings(plugin, o, warn) {
  if (o.state !== undefined) {
    let bytes;
    try { bytes = fs.readFileSync(o.state); } catch (e) { throw new Failure(`cannot read state file '${o.state}': ${e.message}`); }
    let preset;
    try { preset = TarnwelEngine.presets.decode(bytes); } catch (e) { throw new Failure(`cannot read state file '${o.state}': ${e.message}`); }
    if (preset.form !== 'state' && preset.fxId !== plugin.description.uniqueId) {
      throw new Failure(`state file '${o.state}' is a preset of another plug-in`);
    }
    if (preset.chunk.length === 0 || !plugin.loadState(preset.chunk)) {
      throw new Failure(`Tarnwel rejected the state in '${o.state}'`);
    }
  }
  if (o.program !== undefined) {
    const names = plugin.programs.map((p) => p.name);
    let number = names.indexOf(o.program);
    if (number < 0) number = names.findIndex((n) => n.toLowerCase() === o.program.toLowerCase());
    if (number < 0 && /^\d{1,9}$/.test(o.program) && Number(o.program) < names.length) number = Number(o.program);
    if (number < 0) throw new Failure(`unknown program '${o.program}' (Tarnwel has ${names.length} programs, numbered from 0)`);
    plugin.setProgram(number);
  }
  for (const [key, typed] of o.settings) {
    const facts = findParameter(plugin, key);
    let reading;
    try { reading = TarnwelEngine.readTypedValue(facts, typed); } catch (e) { throw new Failure(e.message); }
    if (reading.warning) for (const line of reading.warning.split('\n')) warn(line);
    if (!plugin.setText(facts.index, reading.text)) {
      throw new Failure(`parameter '${facts.id}' (${facts.name}) rejects the value '${typed}'`);
    }
  }
}

// Growing float storage for the rendered output, one array per channel.
class Take {
  constructor() { this.left = new Float32Array(1 << 16); this.right = new Float32Array(1 << 16); this.length = 0; }
  append(left, right, count) {
    if (this.length + count > this.left.length) {
      const size = Math.max(this.left.length * 2, this.length + count);
      const grow = (a) => { const b = new Float32Array(size); b.set(a.subarray(0, this.length)); return b; };
      this.left = grow(this.left);
      this.right = grow(this.right);
    }
    this.left.set(left.subarray(0, count), this.length);
    this.right.set(right.subarray(0, count), this.length);
    this.length += count;
  }
}

// Feeds the source through in blocks, then the tail with silence, as tarnwel-render does.
export function render(plugin, source, rate, { block, tail }) {
  const take = new Take();
  const { inputs, outputs } = plugin.buffers();
  const [inL, inR] = inputs;
  const channels = source.length;
  const frames = source[0].length;
  let peak = 0;
  const step = (n) => {
    plugin.process(n);
    const b = plugin.buffers(); // the memory never grows here; checked by the tests
    return b.outputs;
  };
  for (let start = 0; start < frames; start += block) {
    const n = Math.min(block, frames - start);
    inL.set(source[0].subarray(start, start + n));
    inR.set(source[1 % channels].subarray(start, start + n));
    const [l, r] = step(n);
    take.append(l, r, n);
  }
  inL.fill(0);
  inR.fill(0);
  let tailFrames = 0;
  let capped = false;
  if (tail >= 0) {
    const wanted = Math.round(tail * rate);
    while (tailFrames < wanted) {
      const n = Math.min(block, wanted - tailFrames);
      const [l, r] = step(n);
      take.append(l, r, n);
      tailFrames += n;
    }
  } else {
    // The tail Tarnwel reports for its settings, whole, then on until the output has stayed
    // below -90 dBFS for half a second, up to 120 s; the quiet stretch that ends it is not kept.
    const quietLevel = Math.fround(3.16227766e-5);
    const cap = Math.round(120 * rate);
    const quietEnough = Math.round(0.5 * rate);
    const reported = plugin.tailSamples();
    const own = Math.min(reported > 1 ? reported : 0, cap);
    while (tailFrames < own) {
      const n = Math.min(block, own - tailFrames);
      const [l, r] = step(n);
      take.append(l, r, n);
      tailFrames += n;
    }
    const hold = new Take();
    let rendered = own;
    while (rendered < cap && hold.length < quietEnough) {
      const n = Math.min(block, cap - rendered);
      const [l, r] = step(n);
      rendered += n;
      let lastLoud = -1;
      for (let i = 0; i < n; ++i) if (Math.abs(l[i]) >= quietLevel || Math.abs(r[i]) >= quietLevel) lastLoud = i;
      if (lastLoud >= 0) {
        take.append(hold.left, hold.right, hold.length);
        take.append(l, r, lastLoud + 1);
        tailFrames += hold.length + lastLoud + 1;
        hold.length = 0;
      }
      hold.append(l.subarray(lastLoud + 1), r.subarray(lastLoud + 1), n - lastLoud - 1);
    }
    if (hold.length < quietEnough) {
      take.append(hold.left, hold.right, hold.length);
      tailFrames += hold.length;
      capped = true;
    }
  }
  for (let i = 0; i < take.length; ++i) peak = Math.max(peak, Math.abs(take.left[i]), Math.abs(take.right[i]));
  return { left: take.left.subarray(0, take.length), right: take.right.subarray(0, take.length), inputFrames: frames, tailFrames, peak, capped };
}

function main(argv) {
  const o = parseArguments(argv);
  if (o.help) { process.stdout.write(usage); return 0; }
  const modulePath = findModule(o.module);
  let source;
  let rate;
  let description;
  if (o.input !== undefined) {
    const wav = readWav(o.input);
    ({ rate } = wav);
    source = wav.channels;
    description = `${o.input} (${rate} Hz, ${source.length === 1 ? 'mono' : 'stereo'})`;
  } else {
    rate = o.rate > 0 ? o.rate : 44100;
    source = TarnwelEngine.demoSignal(rate);
    description = `demo signal (${rate} Hz, stereo)`;
  }
  if (o.length >= 0) {
    const wanted = Math.round(o.length * rate);
    source = source.map((c) => c.subarray(0, Math.min(c.length, wanted)));
  }
  const output = o.output ?? `${o.input === undefined ? 'demo' : path.basename(o.input).replace(/(.)\.[^.]*$/, '$1')}-render.wav`;
  const warn = (line) => process.stderr.write(`render.mjs: ${line}\n`);
  const module = TarnwelEngine.loadSync(fs.readFileSync(modulePath), warn);
  let plugin;
  try { plugin = module.create(rate, o.block); } catch (e) { throw new Failure(e.message); }
  applySettings(plugin, o, warn);
  plugin.setTempo(o.tempo, true);
  const started = process.hrtime.bigint();
  const result = render(plugin, source, rate, o);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  writeWav(output, rate, result.left, result.right);
  if (result.capped) warn('warning: the tail was still above -90 dBFS after 120 s (a feedback that sustains itself?); it is cut there');
  if (!o.quiet) {
    const total = result.left.length / rate;
    const peak = result.peak > 0 ? `${(20 * Math.log10(result.peak)).toFixed(1)} dBFS` : '-inf dBFS';
    warn(`${description} through Tarnwel (web) -> ${output}: ${total.toFixed(2)} s rendered (${(result.inputFrames / rate).toFixed(2)} s input + ${(result.tailFrames / rate).toFixed(2)} s tail), peak ${peak}, ${(total / Math.max(seconds, 1e-6)).toFixed(0)}x real time`);
  }
  return 0;
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (e) {
    if (!(e instanceof Failure)) throw e;
    process.stderr.write(`render.mjs: ${e.message}\n`);
    process.exitCode = 2;
  }
}
