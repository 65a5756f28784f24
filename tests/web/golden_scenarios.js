// The golden renders' scenarios, input and hash (tests/golden_render_test.cpp) for the web
// edition's tests: node renders them through tarnwel.wasm, Chromium through the page's worklet,
// and both must give the hashes the native builds recorded in tests/data/golden/renders.txt.
// A plain script, so that a test page can load it too.
'use strict';

(function defineGolden(scope) {
  const rate = 44100;
  const block = 256;
  const frames = 2 * 44100;

  // Parameter indices by id, as the scenarios name them.
  const on = (id, text) => [id, text];
  const all = [on('econ', 'On'), on('dlon', 'On'), on('rvtype', 'Shimmer'), on('echeads', '1+3'),
    on('dlfb', '55'), on('out', '4')];
  // Every factory program, then the unit scenarios.
  const scenarios = [];
  const programs = Number(typeof process === 'object' ? process.env.TARNWEL_PROGRAMS : scope.TARNWEL_PROGRAMS);
  for (let p = 0; p < programs; ++p) scenarios.push({ name: `program-${p}`, program: p, settings: [] });
  scenarios.push(
    { name: 'echo-123-wow-sat', program: -1, settings: [on('rvon', 'Off'), on('econ', 'On'),
      on('echeads', '1+2+3'), on('ecwow', '80'), on('ecsat', '90'), on('ecint', '70'),
      on('ecbass', '40'), on('ectreb', '-60')] },
    { name: 'delay-pingpong-sync', program: -1, settings: [on('rvon', 'Off'), on('dlon', 'On'),
      on('dlsync', 'Sync'), on('dldiv', '1/16D'), on('dlping', 'On'), on('dlfb', '70'),
      on('dlmix', '60')] },
    { name: 'reverb-hall', program: -1, settings: [on('rvtype', 'Hall'), on('rvmix', '60')] },
    { name: 'reverb-shimmer', program: -1, settings: [on('rvtype', 'Shimmer'), on('shamt', '80'),
      on('shpit', '+19 st'), on('rvmix', '70')] },
    { name: 'reverb-reverse', program: -1, settings: [on('rvtype', 'Reverse'), on('rvrlen', '150'),
      on('rvmix', '100')] },
    { name: 'all-series-shimmer', program: -1, settings: all },
    { name: 'all-parallel-shimmer', program: -1, settings: [...all, on('route', 'Parallel')] },
  );

  // Impulses, a decaying noise burst and a sine chirp, as the native test makes them.
  function input() {
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    let seed = 0x9E3779B9;
    const scale = Math.fround(4.656613e-10);
    for (let i = 0; i < frames; ++i) {
      for (let channel = 0; channel < 2; ++channel) {
        seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
        const noise = Math.fround(Math.fround(seed | 0) * scale);
        let x = 0;
        if (i % 11025 === 0) x = Math.fround(x + Math.fround(0.9));
        if (i < 4410) {
          const ramp = Math.fround(1 - Math.fround(i / 4410));
          x = Math.fround(x + Math.fround(Math.fround(Math.fround(0.5) * noise) * ramp));
        }
        if (i >= 22050 && i < 44100) {
          const t = (i - 22050) / 44100.0;
          x = Math.fround(x + Math.fround(0.3 * Math.sin(2.0 * 3.141592653589793 * (200.0 + 1500.0 * t) * t) *
            (channel === 0 ? 1.0 : 0.7)));
        }
        (channel === 0 ? left : right)[i] = x;
      }
    }
    return [left, right];
  }

  // FNV-1a over the bytes of the samples, the left channel's then the right's, as a 16-digit hex
  // text, from the recorded hashes' own starting value (1469598103934665603). The 64-bit product
  // by the prime 2^40 + 0x1b3 is formed on two 32-bit halves.
  function hash(left, right) {
    let hi = 0x14650fb0;
    let lo = 0x739d0383;
    for (const channel of [left, right]) {
      const bytes = new Uint8Array(channel.buffer, channel.byteOffset, channel.byteLength);
      for (let k = 0; k < bytes.length; ++k) {
        lo = (lo ^ bytes[k]) >>> 0;
        const low = lo * 0x1b3;
        const carry = Math.floor(low / 0x100000000);
        hi = (Math.imul(hi, 0x1b3) + carry + (lo << 8)) >>> 0;
        lo = low >>> 0;
      }
    }
    return hi.toString(16).padStart(8, '0') + lo.toString(16).padStart(8, '0');
  }

  scope.TarnwelGolden = { rate, block, frames, scenarios, input, hash };
  if (typeof module === 'object' && module.exports) module.exports = scope.TarnwelGolden;
})(globalThis);
