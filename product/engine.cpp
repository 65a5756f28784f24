// Tarnwel's engine slots: preparation, reset and the per-block frame that routes the three
// units in series or in parallel and ends in the smoothed output gain and the soft clipper.
//
// Sleep when silent. Many instances in a session are silent most of the time, long after their
// tails have died away, so the engine stops running the units once nothing it could still play
// is above -150 dBFS (kQuietLevel):
//   - It falls asleep at the end of a block that completes a quiet run of half a second: blocks
//     whose input is exactly silent (every sample +-0, or too small to be a normal float, which
//     the block's flush-to-zero makes 0 to every unit), with no parameter, tempo, program or
//     state change (a program or state load resets, which also ends the run), no smoother of a
//     unit or of the output gain still gliding, and where what the mix hands to the output stage
//     stays below the level. So must everything a running unit holds, measured before its level
//     and mix controls: its filter states and every frame its lines wrote during the run; and
//     what the lines held before the run began (a delay or a reversed segment may play it
//     seconds later, and a longer delay time could reach it) is scanned at a pace that covers
//     the longest line within the half second. A loud frame anywhere starts the run again; so
//     does one in a buffer the reverb's type no longer runs (the shimmer's grains, the reverse
//     type's past output), which would play again if the type came back.
//   - Falling asleep clears what carries signal, as a reset does, but keeps each line's write
//     position and each oscillator where running on would have them (a read's interpolation
//     depends on the position, the modulation on the phases). Asleep, the engine writes exact
//     silence in either routing (the dry signal of a silent input is silence) and only steps,
//     exactly as the units would over silence, the LFOs, the echo's drift, the shimmer's window,
//     the reversed segments' timing and the write positions.
//   - It wakes in the block that brings a non-zero input sample or any change: that whole block
//     runs the units from their cleared state, so the first sample is processed as it arrives.
// After a sleep the output differs from that of an instance that never slept only by what the
// cleared state would have added, all of it below -150 dBFS when cleared; the decisions compare
// samples the three builds compute alike, so they fall on the same frames on every build.
//
// Bypass with trails (the host's enable switch off), as delay and reverb pedals do it: the units'
// input fades to silence over 15 ms (kBypassFade) while the plain input, unscaled, fades in
// beside the engine's output, so the echoes, repeats and reverb ring out as after the input
// stopped. Fed silence, the engine falls asleep as above once they have died away; asleep and
// fully bypassed, a chunk's output is then a copy of its input. Switched on again, the units'
// input fades back in over the same 15 ms against the plain input. A linear fade: its largest
// step is what it adds to the signal's own, at most the input's peak over the fade's frames.
// Switched on and not fading, the engine runs exactly as it does without a switch.
#include "product/tarnwel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace tarnwel {

namespace {

// Highest rate the engine sizes its lines for. Beyond it a host's rate is not a real rate (the
// largest in use are 768 kHz), and sizing lines for it would take unbounded memory.
constexpr double kMaxEngineRate = 768000.0;

float outputGainFor(float db) { return std::pow(10.0f, 0.05f * db); }

bool switchedOn(float plain) { return plain >= 0.5f; }

// The bypass's fades.
constexpr float kBypassFade = 0.015f;

// The longest tail reported: a loop that sustains itself rings as long as the host plays.
constexpr double kMaxTailSeconds = 120.0;

// -150 dBFS: where the sleep watch calls a unit quiet.
constexpr float kQuietLevel = 3.1622776e-8f;

// No sample of either channel has a magnitude of a normal float (NaNs and infinities do); the
// test is on the bits, so it does not depend on the flush-to-zero mode.
// A float has the magnitude of a normal float, an infinity or a NaN exactly when its exponent
// field is non-zero, and the exponent field of the samples' bitwise or is the or of theirs.
bool silentInput(const float* l, const float* r, int32_t n) {
    uint32_t bits = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t a, b;
        std::memcpy(&a, l + i, sizeof a);
        std::memcpy(&b, r + i, sizeof b);
        bits |= a | b;
    }
    return (bits & 0x7f800000u) == 0;
}

void silenceOutputs(const rad::ProcessBlock& block) {
    if (block.outputs == nullptr) return;
    for (int32_t c = 0; c < block.numOutputs; ++c)
        if (float* out = block.outputs[c])
            for (int32_t i = 0; i < block.numFrames; ++i) out[i] = 0.0f;
}

float peakOf(const float* l, const float* r, int32_t n) {
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    return peak;
}

} // namespace

dsp::TapeEchoSettings Tarnwel::echoSettings() const {
    dsp::TapeEchoSettings s;
    s.on = switchedOn(plainValue(param::EchoOn));
    s.heads = rad::roundToInt(plainValue(param::EchoHeads));
    s.rateMs = plainValue(param::EchoRate);
    s.intensity = plainValue(param::EchoIntensity);
    s.volume = plainValue(param::EchoVolume);
    s.bass = plainValue(param::EchoBass);
    s.treble = plainValue(param::EchoTreble);
    s.wow = plainValue(param::EchoWow);
    s.saturation = plainValue(param::EchoSaturation);
    return s;
}

float Tarnwel::divisionBeats(int32_t division) {
    return kNoteDivisions[std::clamp(division, int32_t{0}, kNumNoteDivisions - 1)].beats;
}

dsp::DigitalDelaySettings Tarnwel::delaySettings(double tempo) const {
    dsp::DigitalDelaySettings s;
    s.on = switchedOn(plainValue(param::DelayOn));
    s.synced = rad::roundToInt(plainValue(param::DelaySync)) == 1;
    s.pingPong = switchedOn(plainValue(param::DelayPingPong));
    s.timeMs = plainValue(param::DelayTime);
    s.syncBeats = divisionBeats(rad::roundToInt(plainValue(param::DelayDivision)));
    s.tempo = tempo;
    s.feedback = plainValue(param::DelayFeedback);
    s.lowCutHz = plainValue(param::DelayLowCut);
    s.highCutHz = plainValue(param::DelayHighCut);
    s.mix = plainValue(param::DelayMix);
    return s;
}

dsp::ReverbSettings Tarnwel::reverbSettings() const {
    dsp::ReverbSettings s;
    s.on = switchedOn(plainValue(param::ReverbOn));
    s.type = rad::roundToInt(plainValue(param::ReverbType));
    s.mix = plainValue(param::ReverbMix);
    s.decaySeconds = plainValue(param::ReverbDecay);
    s.size = plainValue(param::ReverbSize);
    s.preDelayMs = plainValue(param::ReverbPreDelay);
    s.damping = plainValue(param::ReverbDamping);
    s.lowCutHz = plainValue(param::ReverbLowCut);
    s.modulation = plainValue(param::ReverbMod);
    s.diffusion = plainValue(param::ReverbDiffusion);
    s.shimmer = plainValue(param::ShimmerAmount);
    s.shimmerPitch = rad::roundToInt(plainValue(param::ShimmerPitch));
    s.shimmerTone = plainValue(param::ShimmerTone);
    s.reverseMs = plainValue(param::ReverseLength);
    return s;
}

float Tarnwel::engineSampleRate(double hostRate) {
    // A rate that is not a positive finite number cannot size a line or a coefficient; the
    // engine then runs at 44100 Hz, the rate a host assumes before it sends one. So does a rate
    // below the smallest normal float: under flush-to-zero it reads as 0, and every coefficient
    // divided by it would turn the whole engine, dry path included, into silence. Rates above
    // the largest real one are run at that rate.
    const auto smallestNormal = static_cast<double>(std::numeric_limits<float>::min());
    if (!(hostRate >= smallestNormal) || std::isinf(hostRate)) return 44100.0f;
    if (hostRate > kMaxEngineRate) return static_cast<float>(kMaxEngineRate);
    return static_cast<float>(hostRate);
}

void Tarnwel::prepare(double rate, int32_t /*maxBlock*/) {
    sampleRate = engineSampleRate(rate);
    engineReady = false;
    knownValid = false;
    try {
        forEachUnit([&](auto& unit) { unit.prepare(sampleRate); });
    } catch (const std::bad_alloc&) {
        // The units' lines may be half sized: they are never touched until a prepare succeeds.
        reportPrepareFailure();
        return;
    }
    outputGain.setTimeConstant(0.02f, sampleRate);
    outputGain.jumpTo(outputGainFor(plainValue(param::Output)));
    sleepWatch.after = std::max(dsp::truncToInt(0.5f * sampleRate), int32_t{1});
    unitsGainStep = 1.0f / (kBypassFade * sampleRate);
#if TARNWEL_NEON_LANES
    neon = dsp::neonLanes();
#endif
    engineReady = true;
    reset();
}

void Tarnwel::reset() {
    knownValid = false;
    sleepWatch.wake();
    if (!engineReady) return;
    forEachUnit([](auto& unit) { unit.reset(); });
    outputGain.jumpTo(outputGainFor(plainValue(param::Output)));
}

double Tarnwel::tailTime() const {
    // The longest of the switched-on units' times to fall 90 dB, whatever the routing. A unit
    // switched off fades out within milliseconds.
    const float rate = engineSampleRate(hostSampleRate());
    double seconds = 0.0;
    const dsp::TapeEchoSettings echoNow = echoSettings();
    if (echoNow.on) seconds = std::max(seconds, dsp::TapeEcho::tailSeconds(echoNow));
    const dsp::DigitalDelaySettings delayNow =
        delaySettings(tailTempo.load(std::memory_order_relaxed));
    if (delayNow.on) seconds = std::max(seconds, dsp::DigitalDelay::tailSeconds(delayNow, rate));
    const dsp::ReverbSettings reverbNow = reverbSettings();
    if (reverbNow.on) seconds = std::max(seconds, dsp::Reverb::tailSeconds(reverbNow, rate));
    return std::min(seconds, kMaxTailSeconds);
}

bool Tarnwel::parametersChanged(double tempo) {
    bool changed = !knownValid || std::memcmp(&tempo, &knownTempo, sizeof tempo) != 0;
    knownTempo = tempo;
    for (int32_t i = 0; i < param::Count; ++i) {
        const float v = cell(i).load(std::memory_order_relaxed);
        float& known = knownValues[static_cast<size_t>(i)];
        if (std::memcmp(&v, &known, sizeof v) != 0) {
            known = v;
            changed = true;
        }
    }
    knownValid = true;
    return changed;
}

void Tarnwel::updateUnits(double tempo) {
    // The units' and the output gain's updates are pure functions of the parameter values and
    // the tempo, and they are idempotent: with nothing changed since the last block they would
    // set what is set already. A prepare or reset forgets the values, so the first block after
    // one always updates (a unit's first switch-on included).
    if (!parametersChanged(tempo)) return;
    tailTempo.store(tempo, std::memory_order_relaxed);
    echo.updateParameters(echoSettings());
    delay.updateParameters(delaySettings(tempo));
    reverb.updateParameters(reverbSettings());
    outputGain.target = outputGainFor(plainValue(param::Output));
    sleepWatch.wake(); // the smoothers glide now, which idle does not step
}

void Tarnwel::process(rad::ProcessBlock& block) {
    if (block.enabled && unitsGain == 1.0f)
        processEnabled(block);
    else
        processBypassing(block, block.enabled ? 1.0f : 0.0f);
}

bool Tarnwel::stereoOf(const rad::ProcessBlock& block, Stereo& io) {
    const bool haveInputs =
        block.inputs != nullptr && block.numInputs >= 1 && block.inputs[0] != nullptr;
    const bool haveOutputs =
        block.outputs != nullptr && block.numOutputs >= 1 && block.outputs[0] != nullptr;
    if (!haveInputs || !haveOutputs) return false;
    io.inL = block.inputs[0];
    io.inR = block.numInputs >= 2 && block.inputs[1] != nullptr ? block.inputs[1] : io.inL;
    io.outL = block.outputs[0];
    io.outR = block.numOutputs >= 2 && block.outputs[1] != nullptr ? block.outputs[1] : io.outL;
    for (int32_t c = 2; c < block.numOutputs; ++c)
        if (float* extra = block.outputs[c]) std::fill(extra, extra + block.numFrames, 0.0f);
    return true;
}

bool Tarnwel::fadeInput(const float* inL, const float* inR, int32_t n, float target) {
    // The plain input is copied first: a host's input may be the output buffer.
    bool bypassed = true;
    for (int32_t i = 0; i < n; ++i) {
        dryL[i] = inL[i];
        dryR[i] = inR[i];
        unitsGain = unitsGain < target ? std::min(target, unitsGain + unitsGainStep)
                                       : std::max(target, unitsGain - unitsGainStep);
        fedGain[i] = unitsGain;
        fedL[i] = dryL[i] * unitsGain;
        fedR[i] = dryR[i] * unitsGain;
        bypassed = bypassed && unitsGain == 0.0f;
    }
    return bypassed;
}

void Tarnwel::processBypassing(rad::ProcessBlock& block, float target) {
    Stereo io{};
    if (!engineReady || !stereoOf(block, io)) {
        // Nothing to fade: the engine writes silence, and the switch takes effect at once.
        processEnabled(block);
        unitsGain = target;
        return;
    }
    float* fed[2] = {fedL, fedR};
    float* out[2] = {};
    rad::ProcessBlock part = block;
    part.inputs = fed;
    part.numInputs = 2;
    part.outputs = out;
    part.numOutputs = io.outR == io.outL ? 1 : 2;
    for (int32_t start = 0; start < block.numFrames; start += kChunk) {
        const int32_t n = std::min(kChunk, block.numFrames - start);
        const bool bypassed = fadeInput(io.inL + start, io.inR + start, n, target);
        out[0] = io.outL + start;
        out[1] = io.outR + start;
        part.numFrames = n;
        processEnabled(part);
        float* oL = out[0];
        float* oR = io.outR == io.outL ? nullptr : out[1];
        if (bypassed && sleepWatch.asleep) {
            // Rung out: the engine wrote exact silence, and the output is the input itself.
            std::copy(dryL, dryL + n, oL);
            if (oR != nullptr) std::copy(dryR, dryR + n, oR);
            continue;
        }
        for (int32_t i = 0; i < n; ++i) {
            const float dry = 1.0f - fedGain[i];
            oL[i] = oL[i] + dry * dryL[i];
            if (oR != nullptr) oR[i] = oR[i] + dry * dryR[i];
        }
    }
    block.outputsScaled = true;
}

void Tarnwel::processEnabled(rad::ProcessBlock& block) {
    // While prepare could not allocate the lines there is no engine to run: silence.
    if (engineReady) updateUnits(block.tempo);
    // A block without buffers, or without a first channel, has nowhere to read or write the
    // stereo frame: the parameter updates above still take effect (a unit's first switch-on
    // included), every output channel that exists gets silence and the units stand still.
    Stereo io{};
    if (!engineReady || !stereoOf(block, io)) {
        silenceOutputs(block);
        return;
    }
    // The two outputs are written, scaled, below; any further channel a product with more
    // outputs would report stays silent (stereoOf silenced it).
    block.outputsScaled = true;

    const int32_t frames = block.numFrames;
    const bool silent = silentInput(io.inL, io.inR, frames);
    if (sleepWatch.asleep) {
        if (silent) {
            stayAsleep(io, frames);
            return;
        }
        sleepWatch.wake();
    }
    const bool parallel = rad::roundToInt(plainValue(param::Routing)) == 1;
    const bool steadyGain = outputGain.settled();
    float quietPeak = 0.0f; // what the mix hands to the output stage, while the input is silent
    for (int32_t start = 0; start < frames; start += kChunk) {
        const int32_t n = std::min(kChunk, frames - start);
        const Mix mix = runUnits(io.inL + start, io.inR + start, n, parallel);
        if (silent) quietPeak = std::max(quietPeak, peakOf(mix.l, mix.r, n));
        float* oL = io.outL + start;
        float* oR = io.outR == io.outL ? nullptr : io.outR + start;
        if (steadyGain)
            outputStage<true>(mix.l, mix.r, oL, oR, n);
        else
            outputStage<false>(mix.l, mix.r, oL, oR, n);
    }
    if (silent)
        watchForSleep(frames, quietPeak);
    else
        sleepWatch.wake();
}

void Tarnwel::stayAsleep(const Stereo& io, int32_t frames) {
    idleUnits(frames);
    if (sleepWatch.clearing) clearUnitBuffers(size_t{512} * static_cast<size_t>(frames));
    std::fill(io.outL, io.outL + frames, 0.0f);
    std::fill(io.outR, io.outR + frames, 0.0f);
}

Tarnwel::Mix Tarnwel::runUnits(const float* inL, const float* inR, int32_t n, bool parallel) {
    // Each unit's state depends only on its own input, so running the units one after another
    // over a chunk gives the samples that running them frame by frame gives. A cold unit (not
    // switched on since prepare) passes its input and adds nothing when wet only; its fade
    // stays at 0, so it is skipped. The whole chunk is read before any output is written, which
    // is what the frame-by-frame order gives for buffers that a host shares between an input
    // and an output too.
    bool allCold = true;
    forEachUnit([&](const auto& unit) { allCold = allCold && unit.isCold(); });
    // Nothing to run: the output stage reads the input itself.
    if (!parallel && allCold) return {inL, inR};
    std::copy(inL, inL + n, mixL);
    std::copy(inR, inR + n, mixR);
    if (!parallel) {
        forEachUnit([&](auto& unit) {
            if (!unit.isCold()) unit.processBlock(mixL, mixR, n, false);
        });
        return {mixL, mixR};
    }
    // Every unit hears the dry input; out = dry + echo + delay + reverb, in that order.
    size_t u = 0;
    forEachUnit([&](auto& unit) {
        float* wl = wetL[u];
        float* wr = wetR[u];
        ++u;
        if (unit.isCold()) {
            std::fill(wl, wl + n, 0.0f);
            std::fill(wr, wr + n, 0.0f);
            return;
        }
        std::copy(mixL, mixL + n, wl);
        std::copy(mixR, mixR + n, wr);
        unit.processBlock(wl, wr, n, true);
    });
    for (int32_t i = 0; i < n; ++i) {
        mixL[i] = mixL[i] + wetL[0][i] + wetL[1][i] + wetL[2][i];
        mixR[i] = mixR[i] + wetR[0][i] + wetR[1][i] + wetR[2][i];
    }
    return {mixL, mixR};
}

void Tarnwel::watchForSleep(int32_t n, float outputPeak) {
    SleepWatch& w = sleepWatch;
    // This block's frames, the filter states and the glides.
    bool quiet = outputPeak < kQuietLevel && outputGain.settled();
    forEachWarmUnit([&](const auto& unit) {
        quiet = quiet && !unit.gliding() && unit.heldPeak(0, n) < kQuietLevel;
    });
    if (!quiet) {
        w.wake();
        return;
    }
    w.quietFrames = static_cast<int32_t>(std::min<int64_t>(int64_t{w.quietFrames} + n, 1 << 30));

    // What the lines held before the run, scanned from its start backwards.
    int32_t reach = 0;
    forEachWarmUnit([&](const auto& unit) { reach = std::max(reach, unit.reach()); });
    const int64_t ago = int64_t{w.quietFrames} + w.scanned;
    if (ago < reach) {
        const int64_t pace = (int64_t{reach} * n + w.after - 1) / w.after;
        const auto from = static_cast<int32_t>(ago);
        const auto count = static_cast<int32_t>(std::min<int64_t>(pace, reach - ago));
        float held = 0.0f;
        forEachWarmUnit(
            [&](const auto& unit) { held = std::max(held, unit.heldPeak(from, count)); });
        if (!(held < kQuietLevel)) {
            w.wake();
            return;
        }
        w.scanned += count;
    }
    if (w.quietFrames < w.after || int64_t{w.quietFrames} + w.scanned < reach) return;
    forEachWarmUnit([](auto& unit) { unit.sleep(); });
    w.asleep = true;
    w.clearing = true;
    w.cleared = 0;
}

void Tarnwel::clearUnitBuffers(size_t budget) {
    // The lines are zeroed a part per block in the first blocks asleep: all at once they would
    // be megabytes in one block. What a wake finds not yet zeroed is below -150 dBFS.
    size_t skip = sleepWatch.cleared;
    const auto zero = [&](dsp::SampleSpan s) {
        if (skip >= s.size) {
            skip -= s.size;
            return;
        }
        const size_t count = std::min(budget, s.size - skip);
        std::fill(s.data + skip, s.data + skip + count, 0.0f);
        skip = 0;
        budget -= count;
        sleepWatch.cleared += count;
    };
    forEachWarmUnit([&](auto& unit) { unit.forEachBuffer(zero); });
    if (budget > 0) sleepWatch.clearing = false;
}

void Tarnwel::idleUnits(int32_t n) {
    // Once the clearing is done every line holds only zeros, which moving on keeps.
    const bool zeroed = !sleepWatch.clearing;
    if (!delay.isCold()) delay.idle(n, zeroed);
    const bool warmEcho = !echo.isCold();
    if (reverb.isCold()) {
        if (warmEcho) echo.idle(n, zeroed, [] {});
        return;
    }
    // The echo's and the reverb's steps in one loop, where their chains of dependent operations
    // overlap.
    dsp::Reverb::IdleSteps steps = reverb.idleSteps();
    if (warmEcho)
        echo.idle(n, zeroed, [&] { steps.step(); });
    else
        for (int32_t i = 0; i < n; ++i) steps.step();
    reverb.idle(n, zeroed, steps);
}

// Output gain, the guard against a non-finite sample, the soft clip and the fixed output scale
// (which the block frame would otherwise multiply in afterwards: the same product); outR null:
// one output.
template <bool kSteadyGain>
void Tarnwel::outputStage(const float* l, const float* r, float* outL, float* outR, int32_t n) {
    float g = outputGain.value; // a settled gain would step onto its own value
    int32_t i = 0;
    // Four frames at a time while every product lies within +-0.9, where the guard and the soft
    // clip both pass it unchanged (a NaN or an infinity fails the test).
    if (kSteadyGain) {
#if TARNWEL_NEON_LANES
        i = neon ? dsp::scaleWithinNeon(l, r, outL, outR, n, g, 0.9f, kOutputScale)
                 : dsp::scaleWithin(l, r, outL, outR, n, g, 0.9f, kOutputScale);
#else
        i = dsp::scaleWithin(l, r, outL, outR, n, g, 0.9f, kOutputScale);
#endif
    }
    for (; i < n; ++i) {
        if (!kSteadyGain) {
            outputGain.step();
            g = outputGain.value;
        }
        // Both inputs are read before either output is written: l and r may be a host's
        // buffers, and an output may be the other channel's input.
        const float left = l[i];
        const float right = r[i];
        float v = left * g;
        if (!std::isfinite(v)) v = 0.0f;
        outL[i] = softClip(v) * kOutputScale;
        if (outR != nullptr) {
            v = right * g;
            if (!std::isfinite(v)) v = 0.0f;
            outR[i] = softClip(v) * kOutputScale;
        }
    }
}

} // namespace tarnwel
