// Tarnwel's web edition, the part every caller shares: the page, its AudioWorklet and
// web/render.mjs under node. It instantiates tarnwel.wasm with the few imports the module has
// (no runtime of the compiler's), wraps its C API, reads and writes preset files, reads typed
// values as tarnwel-render does, and makes the built-in demo signal.
//
// A plain script: a page loads it with a <script> element (which works from file:// too), the
// worklet gets its text through defineTarnwelEngine.toString(), and node loads it with require.
'use strict';

function defineTarnwelEngine(scope) {
  // UTF-8 both ways; an AudioWorklet's scope has no TextDecoder or TextEncoder of its own.
  const decoder = typeof TextDecoder === 'function' ? new TextDecoder() : {
    decode(bytes) {
      let text = '';
      for (let i = 0; i < bytes.length; ++i) text += String.fromCharCode(bytes[i]);
      try { return decodeURIComponent(escape(text)); } catch { return text; }
    },
  };
  const encoder = typeof TextEncoder === 'function' ? new TextEncoder() : {
    encode(text) {
      const bytes = unescape(encodeURIComponent(text));
      const out = new Uint8Array(bytes.length);
      for (let i = 0; i < bytes.length; ++i) out[i] = bytes.charCodeAt(i);
      return out;
    },
  };

  // The module's imports: its C library writes diagnostics to standard error, and may exit.
  function makeImports(state) {
    const view = () => new DataView(state.memory.buffer);
    return {
      env: {
        emscripten_notify_memory_growth() {},
      },
      wasi_snapshot_preview1: {
        fd_write(fd, iovs, count, written) {
          const v = view();
          let total = 0;
          for (let i = 0; i < count; ++i) {
            const at = v.getUint32(iovs + 8 * i, true);
            const length = v.getUint32(iovs + 8 * i + 4, true);
            state.pending += decoder.decode(new Uint8Array(state.memory.buffer, at, length));
            total += length;
          }
          let newline;
          while ((newline = state.pending.indexOf('\n')) >= 0) {
            state.log(state.pending.slice(0, newline));
            state.pending = state.pending.slice(newline + 1);
          }
          v.setUint32(written, total, true);
          return 0;
        },
        fd_close() { return 8; }, // EBADF: the module opens no files
        fd_seek() { return 70; }, // ESPIPE
        proc_exit(code) { throw new Error(`tarnwel.wasm stopped (exit ${code})`); },
      },
    };
  }

  function base64Bytes(text) {
    const binary = typeof atob === 'function' ? atob(text) : Buffer.from(text, 'base64').toString('latin1');
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  class Module {
    constructor(instance, state) {
      this.exports = instance.exports;
      this.memory = instance.exports.memory;
      state.memory = this.memory;
      this.exports._initialize();
    }

    text(address) {
      if (address === 0) return '';
      const bytes = new Uint8Array(this.memory.buffer);
      let end = address;
      while (bytes[end] !== 0) ++end;
      return decoder.decode(bytes.subarray(address, end));
    }

    // Bytes copied into the module's memory for the duration of fn(address).
    withBytes(bytes, fn) {
      const address = this.exports.rad_alloc(bytes.length + 1);
      if (address === 0) throw new Error('tarnwel.wasm has no memory left');
      try {
        const target = new Uint8Array(this.memory.buffer, address, bytes.length + 1);
        target.set(bytes);
        target[bytes.length] = 0;
        return fn(address);
      } finally {
        this.exports.rad_free(address);
      }
    }

    // An engine instance for one rate and largest block. Throws with the module's reason.
    create(sampleRate, maxBlock) {
      const handle = this.exports.rad_create(sampleRate, maxBlock);
      if (handle === 0) throw new Error(this.text(this.exports.rad_error()));
      return new Instance(this, handle);
    }
  }

  class Instance {
    constructor(module, handle) {
      this.module = module;
      this.handle = handle;
      const x = module.exports;
      this.inputs = x.rad_inputs(handle);
      this.outputs = x.rad_outputs(handle);
      this.maxBlock = x.rad_max_block(handle);
      this.inputAddresses = [];
      this.outputAddresses = [];
      for (let c = 0; c < this.inputs; ++c) this.inputAddresses.push(x.rad_input(handle, c));
      for (let c = 0; c < this.outputs; ++c) this.outputAddresses.push(x.rad_output(handle, c));
      this.views = null;
      this.description = JSON.parse(module.text(x.rad_describe(handle)));
    }

    // Float32Array views of the audio buffers; made again when the memory has grown.
    buffers() {
      const buffer = this.module.memory.buffer;
      if (this.views === null || this.views.buffer !== buffer) {
        const view = (address) => new Float32Array(buffer, address, this.maxBlock);
        this.views = {
          buffer,
          inputs: this.inputAddresses.map(view),
          outputs: this.outputAddresses.map(view),
        };
      }
      return this.views;
    }

    process(frames) { return this.module.exports.rad_process(this.handle, frames); }
    setTempo(bpm, playing) { this.module.exports.rad_set_tempo(this.handle, bpm, playing ? 1 : 0); }
    tailSamples() { return this.module.exports.rad_tail_samples(this.handle); }

    get params() { return this.description.params; }
    get programs() { return this.description.programs; }
    setValue(index, plain) { this.module.exports.rad_param_set(this.handle, index, plain); }
    value(index) { return this.module.exports.rad_param_get(this.handle, index); }
    setNormalised(index, x) { this.module.exports.rad_param_set_normalised(this.handle, index, x); }
    normalised(index) { return this.module.exports.rad_param_get_normalised(this.handle, index); }
    values() { return this.params.map((p) => this.value(p.index)); }
    setText(index, text) {
      return this.module.withBytes(encoder.encode(text),
        (address) => this.module.exports.rad_param_set_text(this.handle, index, address)) === 1;
    }
    display(index) {
      return this.module.text(this.module.exports.rad_param_display(this.handle, index));
    }
    setProgram(number) { this.module.exports.rad_program_set(this.handle, number); }
    program() { return this.module.exports.rad_program_current(this.handle); }
    saveState() {
      const address = this.module.exports.rad_state_save(this.handle);
      const size = this.module.exports.rad_state_size(this.handle);
      return new Uint8Array(this.module.memory.buffer, address, size).slice();
    }
    loadState(bytes) {
      return this.module.withBytes(bytes, (address) =>
        this.module.exports.rad_state_load(this.handle, address, bytes.length)) === 1;
    }
    destroy() {
      this.module.exports.rad_destroy(this.handle);
      this.handle = 0;
    }
  }

  // source: the module's bytes (an ArrayBuffer, a typed array or base64 text) or a compiled
  // WebAssembly.Module. Synchronous, for a worklet or node; a page's main thread uses load().
  function loadSync(source, log = (line) => console.error(line)) {
    const state = { memory: null, pending: '', log };
    const compiled = source instanceof WebAssembly.Module ? source
      : new WebAssembly.Module(typeof source === 'string' ? base64Bytes(source) : source);
    return new Module(new WebAssembly.Instance(compiled, makeImports(state)), state);
  }

  async function load(source, log = (line) => console.error(line)) {
    const state = { memory: null, pending: '', log };
    const compiled = source instanceof WebAssembly.Module ? source
      : await WebAssembly.compile(typeof source === 'string' ? base64Bytes(source) : source);
    return new Module(await WebAssembly.instantiate(compiled, makeImports(state)), state);
  }

  // Preset files as VST 2 hosts exchange them, holding the state block as an opaque chunk:
  //   .fxp  'CcnK' byteSize 'FPCh' 1 fxID fxVersion 1 prgName[28] chunkSize chunk
  //   .fxb  'CcnK' byteSize 'FBCh' 2 fxID fxVersion numPrograms current reserved[124] chunkSize chunk
  // big-endian; anything that does not start with 'CcnK' is a bare state block.
  const presets = {
    fourCharacters(text) {
      return ((text.charCodeAt(0) << 24) | (text.charCodeAt(1) << 16) |
        (text.charCodeAt(2) << 8) | text.charCodeAt(3)) >>> 0;
    },
    encodeProgram({ fxId, fxVersion, name, chunk }) {
      const bytes = new Uint8Array(60 + chunk.length);
      const v = new DataView(bytes.buffer);
      v.setUint32(0, presets.fourCharacters('CcnK'));
      v.setUint32(4, bytes.length - 8);
      v.setUint32(8, presets.fourCharacters('FPCh'));
      v.setUint32(12, 1);
      v.setUint32(16, fxId >>> 0);
      v.setUint32(20, fxVersion >>> 0);
      v.setUint32(24, 1);
      // 27 bytes of the name at most, the rest of the field zero (its terminator included).
      let name27 = encoder.encode(name).subarray(0, 27);
      while (name27.length > 0 && (name27[name27.length - 1] & 0xC0) === 0x80) {
        name27 = name27.subarray(0, name27.length - 1); // no cut UTF-8 sequence
      }
      if (name27.length > 0 && name27[name27.length - 1] >= 0xC0) name27 = name27.subarray(0, name27.length - 1);
      bytes.set(name27, 28);
      v.setUint32(56, chunk.length);
      bytes.set(chunk, 60);
      return bytes;
    },
    // { form: 'state' | 'program' | 'bank', fxId, fxVersion, name, chunk }; throws with the
    // reason when the file starts as a preset file but its header does not hold together.
    decode(input) {
      const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
      const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      if (bytes.length < 4 || v.getUint32(0) !== presets.fourCharacters('CcnK')) {
        return { form: 'state', fxId: 0, fxVersion: 0, name: '', chunk: bytes };
      }
      if (bytes.length < 12) throw new Error('the preset header is cut short');
      const kind = v.getUint32(8);
      if (kind === presets.fourCharacters('FxCk') || kind === presets.fourCharacters('FxBk')) {
        throw new Error('it holds a list of parameter values, not a state block');
      }
      const bank = kind === presets.fourCharacters('FBCh');
      if (!bank && kind !== presets.fourCharacters('FPCh')) throw new Error('it is no program or bank preset');
      const header = bank ? 160 : 60;
      if (bytes.length < header) throw new Error('the preset header is cut short');
      if (v.getUint32(4) !== bytes.length - 8) {
        throw new Error(`its size field says ${v.getUint32(4)} bytes follow, but ${bytes.length - 8} do`);
      }
      const version = v.getUint32(12);
      if (version !== 1 && version !== 2) throw new Error(`unknown preset format version ${version}`);
      if (v.getUint32(header - 4) !== bytes.length - header) {
        throw new Error(`its chunk size field says ${v.getUint32(header - 4)} bytes, but ${bytes.length - header} follow`);
      }
      let name = '';
      if (!bank) {
        const field = bytes.subarray(28, 56);
        const end = field.indexOf(0);
        name = decoder.decode(end < 0 ? field : field.subarray(0, end));
      }
      return {
        form: bank ? 'bank' : 'program',
        fxId: v.getUint32(16),
        fxVersion: v.getUint32(20),
        name,
        chunk: bytes.slice(header),
      };
    },
  };

  // A typed value read as tarnwel-render reads it: a number with the parameter's unit or one
  // convertible to it, a choice's text in any case, On/Off/1/0 for a switch. Returns the text
  // the plug-in is given and a warning when the value was clamped; throws for anything else.
  const units = [
    ['ms', 'time', 1e-3], ['s', 'time', 1], ['Hz', 'frequency', 1], ['kHz', 'frequency', 1e3],
    ['dB', 'gain', 1], ['%', 'share', 1],
  ];
  const findUnit = (name) => units.find((u) => u[0].toLowerCase() === name.toLowerCase());
  const shortNumber = (x) => {
    const text = String(Number(x.toPrecision(6)));
    return text;
  };
  const numberPattern = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/;
  // A choice as a user may type it: in any case and spacing ("1 + 2" for "1+2"), and a choice
  // that is a number with a unit by its number alone ("+12" or "12" for "+12 st").
  function sameChoice(choice, typed) {
    const squeezed = (t) => t.replace(/[ \t]/g, '').toLowerCase();
    if (squeezed(choice) === squeezed(typed)) return true;
    const split = (t) => {
      const m = numberPattern.exec(t);
      return m ? [Number(m[0]), t.slice(m[0].length).trim()] : null;
    };
    const shown = split(choice);
    const wanted = split(typed.trim());
    return shown !== null && /^[A-Za-z]+$/.test(shown[1]) && wanted !== null &&
      (wanted[1] === '' || wanted[1].toLowerCase() === shown[1].toLowerCase()) && shown[0] === wanted[0];
  }

  function readTypedValue(facts, typed) {
    const text = typed.replace(/^[ \t]+|[ \t]+$/g, '');
    const what = `parameter '${facts.id}' (${facts.name}) rejects the value '${typed}': expected `;
    const same = (a, b) => a.toLowerCase() === b.toLowerCase();
    if (facts.kind === 'choice') {
      const exact = facts.choices.find((c) => c === text) ?? facts.choices.find((c) => sameChoice(c, text));
      if (exact !== undefined) return { text: exact };
      throw new Error(what + 'one of ' + facts.choices.join(', '));
    }
    if (facts.kind === 'bool') {
      if (same(text, 'on') || text === '1') return { text: 'On' };
      if (same(text, 'off') || text === '0') return { text: 'Off' };
      throw new Error(what + 'On or Off');
    }
    const withUnit = (v) => (facts.unit ? `${v} ${facts.unit}` : v);
    const fromTo = `from ${shortNumber(facts.min)} to ${withUnit(shortNumber(facts.max))}`;
    const match = numberPattern.exec(text);
    if (match === null) throw new Error(what + (facts.kind === 'int' ? 'a whole number ' : 'a number ') + fromTo);
    let value = Number(match[0]);
    const unit = text.slice(match[0].length).replace(/^[ \t]+/, '');
    if (!Number.isFinite(value)) throw new Error(what + 'a number ' + fromTo);
    if (unit !== '') {
      const typedUnit = findUnit(unit);
      const ownUnit = findUnit(facts.unit);
      if (same(unit, facts.unit)) {
        // the parameter's own unit
      } else if (typedUnit && ownUnit && typedUnit[1] === ownUnit[1]) {
        value = value * typedUnit[2] / ownUnit[2];
      } else {
        throw new Error(what + 'a number ' + fromTo);
      }
    }
    if (facts.kind === 'int' && value !== Math.floor(value)) throw new Error(what + 'a whole number ' + fromTo);
    const warnings = [];
    // A share typed as a fraction (0.5 for half) is almost always meant as one.
    if (facts.unit === '%' && unit === '' && value > 0 && value <= 1) {
      warnings.push(`warning: ${facts.id}=${typed} is read as ${shortNumber(value)} % \u2014 did you mean ${shortNumber(value * 100)} %?`);
    }
    const low = Math.min(facts.min, facts.max);
    const high = Math.max(facts.min, facts.max);
    if (value < low || value > high) {
      const clamped = value < low ? low : high;
      warnings.push(`warning: ${facts.id}=${typed} is outside the range ${withUnit(`${shortNumber(facts.min)} .. ${shortNumber(facts.max)}`)}; set to ${withUnit(shortNumber(clamped))}`);
      value = clamped;
    }
    const warning = warnings.length > 0 ? warnings.join('\n') : null;
    // Nine significant digits, as the native tool hands the value on.
    return { text: value.toPrecision(9), warning };
  }

  // The built-in demo signal of tarnwel-render: plucked notes of an A major arpeggio, a
  // C major ninth chord and a percussive hit, then a second of silence; 6 s, stereo.
  function demoSignal(rate) {
    const twoPi = 6.283185307179586;
    const notes = [
      [0.00, 2.2, 220.00, 0.30, 3.0, -0.5], [0.45, 2.2, 277.18, 0.30, 3.0, -0.2],
      [0.90, 2.2, 329.63, 0.30, 3.0, 0.2], [1.35, 2.2, 440.00, 0.30, 3.0, 0.5],
      [2.20, 4.0, 261.63, 0.11, 0.9, -0.6], [2.20, 4.0, 329.63, 0.11, 0.9, -0.3],
      [2.20, 4.0, 392.00, 0.11, 0.9, 0.0], [2.20, 4.0, 493.88, 0.11, 0.9, 0.3],
      [2.20, 4.0, 587.33, 0.11, 0.9, 0.6],
    ];
    const frames = Math.round(6.0 * rate);
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    let noiseState = 22222;
    for (let i = 0; i < frames; ++i) {
      const t = i / rate;
      let l = 0;
      let r = 0;
      for (const [start, end, frequency, amplitude, decay, pan] of notes) {
        if (t < start || t >= end) continue;
        const local = t - start;
        let sum = 0;
        for (let h = 1; h <= 6; ++h) {
          sum += Math.exp(-local * decay * h) * Math.sin(twoPi * frequency * h * local) / h;
        }
        const attack = Math.min(1, local / 0.002);
        const releaseStart = end - 0.3;
        const release = t < releaseStart ? 1
          : 0.5 + 0.5 * Math.cos(3.141592653589793 * (t - releaseStart) / 0.3);
        const v = amplitude * attack * release * sum;
        l += v * (1 - pan) * 0.5;
        r += v * (1 + pan) * 0.5;
      }
      if (t >= 4.2 && t < 5.0) {
        noiseState = (Math.imul(noiseState, 1664525) + 1013904223) >>> 0;
        const noise = (noiseState >>> 8) / 8388608.0 - 1.0;
        const local = t - 4.2;
        const phase = twoPi * (50.0 * local + 110.0 * 0.03 * (1.0 - Math.exp(-local / 0.03)));
        const hit = 0.35 * noise * Math.exp(-local / 0.04) + 0.6 * Math.sin(phase) * Math.exp(-local / 0.12);
        const fadeIn = Math.min(1.0, local / 0.0005);
        l += hit * fadeIn;
        r += hit * fadeIn;
      }
      left[i] = l;
      right[i] = r;
    }
    return [left, right];
  }

  scope.TarnwelEngine = { loadSync, load, presets, readTypedValue, demoSignal, base64Bytes };
}

defineTarnwelEngine(globalThis);
if (typeof module === 'object' && module.exports) module.exports = globalThis.TarnwelEngine;
