// TapeEcho: preparation, reset and the per-block parameter update (see dsp/tape_echo.h).
#include "dsp/tape_echo.h"

#include "dsp/shelf.h"
#include "product/parameters.h"

#include <algorithm>

namespace dsp {

namespace {

// Shelf corner frequencies, kept below Nyquist at low rates.
float shelfFrequency(float corner, float fs) {
    float f = std::min(0.49f * fs, corner);
    if (f < 1.0f) f = 1.0f;
    return f;
}

} // namespace

void TapeEcho::prepare(float fs) {
    sampleRate = fs;
    fade.setTimeConstant(0.015f, sampleRate);
    fade.jumpTo(0.0f);
    cold = true;
    const int32_t maxDelay = truncToInt(sampleRate * 1.45f);
    for (DelayLine& line : lines) line.allocate(maxDelay);
    delayTime.setTimeConstant(0.18f, sampleRate);
    intensity.setTimeConstant(0.03f, sampleRate);
    volume.setTimeConstant(0.025f, sampleRate);
    wowDepth.setTimeConstant(0.06f, sampleRate);
    clearHistory();
    // The shelves were designed for the old rate: force a new design at the next block.
    bassDb = 1e9f;
    trebleDb = 1e9f;
}

void TapeEcho::reset() { clearHistory(); }

void TapeEcho::clearHistory() {
    for (int c = 0; c < 2; ++c) {
        lines[c].clear();
        toneFilter[c].state = 0.0f;
        dcFilter[c].state = 0.0f;
        bassShelf[c].clearState();
        trebleShelf[c].clearState();
    }
}

void TapeEcho::updateParameters(const rad::Plugin& plugin) {
    using namespace tarnwel;
    enabled = plugin.plainValue(param::EchoOn) >= 0.5f;
    heads = rad::roundToInt(plugin.plainValue(param::EchoHeads));
    saturation = plugin.plainValue(param::EchoSaturation) * 0.01f;

    const float D = plugin.plainValue(param::EchoRate) * 0.001f * sampleRate;
    delayTime.target = D;
    if (cold) delayTime.value = D; // the first switch-on starts at the set rate, without a glide

    intensity.target = plugin.plainValue(param::EchoIntensity) * 0.01f;
    volume.target = plugin.plainValue(param::EchoVolume) * 0.0138f;
    wowDepth.target = plugin.plainValue(param::EchoWow) * 0.01f;

    fade.target = enabled ? 1.0f : 0.0f;
    if (enabled && cold) {
        cold = false;
        clearHistory();
    }

    const float tone = onePoleCoefficient(7200.0f - 3900.0f * saturation, sampleRate);
    const float dc = onePoleCoefficient(45.0f, sampleRate);
    for (int c = 0; c < 2; ++c) {
        toneFilter[c].coefficient = tone;
        dcFilter[c].coefficient = dc;
    }

    // The shelf designs cost a power, a square root and trigonometry: only on a change.
    const float bass = plugin.plainValue(param::EchoBass) * 0.12f;
    if (bass != bassDb) {
        bassDb = bass;
        const BiquadCoefficients k =
            lowShelfCoefficients(bass, shelfFrequency(160.0f, sampleRate), sampleRate);
        for (Biquad& shelf : bassShelf) shelf.setCoefficients(k);
    }
    const float treble = plugin.plainValue(param::EchoTreble) * 0.12f;
    if (treble != trebleDb) {
        trebleDb = treble;
        const BiquadCoefficients k =
            highShelfCoefficients(treble, shelfFrequency(3200.0f, sampleRate), sampleRate);
        for (Biquad& shelf : trebleShelf) shelf.setCoefficients(k);
    }
}

} // namespace dsp
