// The page's AudioWorklet processor: Tarnwel's engine (tarnwel.wasm through engine.js) on the
// audio thread, with the player around it, so that the processed and the dry signal stay at the
// same sample position whichever one is heard.
//
// Two ways to feed it:
//   player (the page): the source is handed over once as Float32Arrays and played here, with
//     loop, seek, the switch between processed and dry, the level match and a level meter;
//   input: the node processes its own audio input, as an effect in any graph (the tests render
//     the golden settings this way through an OfflineAudioContext).
// The engine processes every block while the player plays, the dry one included, so switching
// never restarts it. Control messages arrive between blocks and take effect at the next one.
//
// A plain script: the page hands its text to audioWorklet.addModule as a Blob, together with
// engine.js, so that it loads from file:// as well as from a server.
'use strict';

function defineTarnwelWorklet(scope) {
  const quietLevel = Math.fround(3.16227766e-5); // -90 dBFS
  const quietSeconds = 2.0;      // of silence after the end before the tail counts as over
  const sustainSeconds = 60.0;   // a tail still sounding after this is said to sustain itself
  const matchAfterSeconds = 0.4; // of source heard before the level match has a measure

  class TarnwelProcessor extends scope.AudioWorkletProcessor {
    constructor(options) {
      super();
      const o = options.processorOptions || {};
      this.mode = o.mode === 'input' ? 'input' : 'player';
      this.port.onmessage = (event) => this.receive(event.data);
      this.source = null;
      this.position = 0;
      this.playing = false;
      this.loop = true;
      this.listen = 'wet';
      this.match = true;
      this.tail = -1; // frames since the source ended; -1 while it plays
      this.quietRun = 0;
      this.resetMeasure();
      this.meter = { peak: 0, sum: 0, frames: 0 };
      this.lastReport = 0;
      this.reportEvery = Math.round(sampleRate / 20);
      try {
        this.module = scope.TarnwelEngine.loadSync(o.wasm, (line) => this.port.postMessage({ type: 'log', line }));
        this.plugin = this.module.create(sampleRate, 128);
        this.plugin.setTempo(o.tempo || 120, true);
        // Starting settings, applied before the first block (an offline render's messages could
        // arrive after it): a program number and [index, text] pairs.
        if (o.program >= 0) this.plugin.setProgram(o.program);
        for (const [index, text] of o.texts || []) this.plugin.setText(index, text);
        // And the player's: { channels, listen, match, loop, play }.
        if (o.player) {
          this.receive({ type: 'source', channels: o.player.channels });
          this.receive({ type: 'listen', which: o.player.listen });
          this.receive({ type: 'match', on: o.player.match !== false });
          this.receive({ type: 'loop', on: o.player.loop !== false });
          if (o.player.play) this.receive({ type: 'play' });
        }
        this.memoryAtStart = this.module.memory.buffer.byteLength;
        this.port.postMessage({ type: 'ready', memory: this.memoryAtStart });
      } catch (e) {
        this.plugin = null;
        this.port.postMessage({ type: 'error', message: String(e.message || e) });
      }
    }

    resetMeasure() {
      this.dryEnergy = 0;
      this.wetEnergy = 0;
      this.measured = 0;
    }

    receive(m) {
      const p = this.plugin;
      switch (m.type) {
        case 'source':
          this.source = m.channels;
          this.position = 0;
          this.tail = -1;
          this.resetMeasure();
          break;
        case 'play': this.playing = true; break;
        case 'pause': this.playing = false; break;
        case 'seek':
          if (this.source) this.position = Math.max(0, Math.min(this.source[0].length - 1, Math.round(m.seconds * sampleRate)));
          this.tail = -1;
          break;
        case 'loop': this.loop = !!m.on; break;
        case 'listen': this.listen = m.which === 'dry' ? 'dry' : 'wet'; break;
        case 'match': this.match = !!m.on; break;
        case 'tempo': if (p) p.setTempo(m.bpm, true); break;
        case 'normalised': if (p) { p.setNormalised(m.index, m.value); this.resetMeasure(); } break;
        case 'text': if (p) { p.setText(m.index, m.text); this.resetMeasure(); } break;
        case 'program': if (p) { p.setProgram(m.number); this.resetMeasure(); } break;
        case 'state': if (p) { p.loadState(m.bytes); this.resetMeasure(); } break;
        case 'memory':
          this.port.postMessage({ type: 'memory', atStart: this.memoryAtStart, now: this.module ? this.module.memory.buffer.byteLength : 0 });
          break;
        default: break;
      }
    }

    // The gains the two signals are heard at (wetGain, dryGain): the louder one is brought down
    // to the other's loudness (mean square over what has played since the last change of
    // settings). Fields, not a new object: nothing on the audio thread makes garbage per block.
    updateGains() {
      this.wetGain = 1;
      this.dryGain = 1;
      this.measuring = this.match && (this.measured < matchAfterSeconds * sampleRate || this.dryEnergy <= 0 || this.wetEnergy <= 0);
      if (!this.match || this.measuring) return;
      const ratio = Math.sqrt(this.dryEnergy / this.wetEnergy); // what the processed needs
      if (ratio < 1) this.wetGain = ratio;
      else this.dryGain = 1 / ratio;
    }

    process(inputs, outputs) {
      const out = outputs[0];
      const frames = out[0].length;
      if (!this.plugin) {
        for (const channel of out) channel.fill(0);
        return true;
      }
      if (this.mode === 'input') {
        this.processInput(inputs[0], out, frames);
        return true;
      }
      if (!this.playing || !this.source) {
        for (const channel of out) channel.fill(0);
        this.report(out, frames, true);
        return true;
      }
      const { inputs: engineIn, outputs: engineOut } = this.plugin.buffers();
      const srcL = this.source[0];
      const srcR = this.source[1] || srcL;
      const length = srcL.length;
      this.updateGains();
      const wetGain = this.wetGain;
      const dryGain = this.dryGain;
      for (let done = 0; done < frames;) {
        const n = Math.min(frames - done, this.plugin.maxBlock);
        for (let i = 0; i < n; ++i) {
          let l = 0;
          let r = 0;
          if (this.tail < 0) {
            l = srcL[this.position];
            r = srcR[this.position];
            if (++this.position >= length) {
              this.position = 0;
              if (!this.loop) this.tail = 0;
            }
          }
          engineIn[0][i] = l;
          engineIn[1][i] = r;
        }
        this.plugin.process(n);
        let loud = false;
        for (let i = 0; i < n; ++i) {
          const dl = engineIn[0][i];
          const dr = engineIn[1][i];
          const wl = engineOut[0][i];
          const wr = engineOut[1][i];
          if (this.tail < 0) {
            this.dryEnergy += dl * dl + dr * dr;
            this.wetEnergy += wl * wl + wr * wr;
            ++this.measured;
          }
          if (Math.abs(wl) >= quietLevel || Math.abs(wr) >= quietLevel) loud = true;
          const dry = this.listen === 'dry';
          out[0][done + i] = dry ? dl * dryGain : wl * wetGain;
          if (out[1]) out[1][done + i] = dry ? dr * dryGain : wr * wetGain;
        }
        if (this.tail >= 0) {
          this.tail += n;
          this.quietRun = loud ? 0 : this.quietRun + n;
          if (this.quietRun >= quietSeconds * sampleRate) {
            // The tail has died away: the take is over.
            this.playing = false;
            this.tail = -1;
            this.quietRun = 0;
            this.port.postMessage({ type: 'ended' });
          }
        }
        done += n;
      }
      this.report(out, frames, false);
      return true;
    }

    processInput(input, out, frames) {
      const { inputs: engineIn, outputs: engineOut } = this.plugin.buffers();
      const whole = frames === this.plugin.maxBlock; // the usual case: no views to make
      for (let done = 0; done < frames;) {
        const n = Math.min(frames - done, this.plugin.maxBlock);
        for (let c = 0; c < 2; ++c) {
          const from = input && input.length > 0 ? input[Math.min(c, input.length - 1)] : null;
          if (!from) engineIn[c].fill(0, 0, n);
          else engineIn[c].set(whole ? from : from.subarray(done, done + n));
        }
        this.plugin.process(n);
        for (let c = 0; c < out.length; ++c) {
          const result = engineOut[Math.min(c, 1)];
          out[c].set(whole ? result : result.subarray(0, n), done);
        }
        done += n;
      }
    }

    report(out, frames, idle) {
      for (const channel of out) {
        for (let i = 0; i < frames; ++i) {
          const x = Math.abs(channel[i]);
          if (x > this.meter.peak) this.meter.peak = x;
          this.meter.sum += x * x;
        }
      }
      this.meter.frames += frames * out.length;
      this.lastReport += frames;
      if (this.lastReport < this.reportEvery) return;
      this.updateGains();
      this.port.postMessage({
        type: 'level',
        peak: this.meter.peak,
        rms: Math.sqrt(this.meter.sum / Math.max(1, this.meter.frames)),
        position: this.source ? this.position / sampleRate : 0,
        tail: this.tail >= 0 ? this.tail / sampleRate : -1,
        sustains: this.tail >= sustainSeconds * sampleRate,
        playing: this.playing && !idle,
        memory: this.module.memory.buffer.byteLength,
        wetGain: this.wetGain,
        dryGain: this.dryGain,
        measuring: this.measuring,
      });
      this.meter.peak = 0;
      this.meter.sum = 0;
      this.meter.frames = 0;
      this.lastReport = 0;
    }
  }

  scope.registerProcessor('tarnwel', TarnwelProcessor);
}

// Loaded by addModule as a file of its own (from a server), it registers itself; loaded in a
// page it only defines the function, whose text the page hands to the worklet.
if (typeof AudioWorkletGlobalScope !== 'undefined' && globalThis instanceof AudioWorkletGlobalScope) {
  defineTarnwelWorklet(globalThis);
}
