// TapeEcho: preparation, reset and the per-block parameter update (see dsp/tape_echo.h).
#include "dsp/tape_echo.h"

#include "dsp/shelf.h"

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
    line.allocate(maxDelay);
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
    line.clear();
    loop = LoopState{};
}

void TapeEcho::updateParameters(const TapeEchoSettings& from) {
    enabled = from.on;
    heads = from.heads;
    saturation = from.saturation * kPercent;

    const float D = from.rateMs * kSecondsPerMs * sampleRate;
    delayTime.target = D;
    if (cold) delayTime.value = D; // the first switch-on starts at the set rate, without a glide

    intensity.target = from.intensity * kPercent;
    volume.target = from.volume * kVolumeGainPerPercent;
    wowDepth.target = from.wow * kPercent;

    fade.target = enabled ? 1.0f : 0.0f;
    if (enabled && cold) {
        cold = false;
        clearHistory();
    }

    shape.tone = onePoleCoefficient(7200.0f - 3900.0f * saturation, sampleRate);
    shape.dc = onePoleCoefficient(45.0f, sampleRate);

    // The shelf designs cost a power, a square root and trigonometry: only on a change.
    const float bass = from.bass * kShelfDbPerPercent;
    if (bass != bassDb) {
        bassDb = bass;
        const BiquadCoefficients k =
            lowShelfCoefficients(bass, shelfFrequency(160.0f, sampleRate), sampleRate);
        shape.bass = k;
    }
    const float treble = from.treble * kShelfDbPerPercent;
    if (treble != trebleDb) {
        trebleDb = treble;
        const BiquadCoefficients k =
            highShelfCoefficients(treble, shelfFrequency(3200.0f, sampleRate), sampleRate);
        shape.treble = k;
    }
}

template <bool kWetOnly> void TapeEcho::steadyBlock(float* left, float* right, int32_t n) {
    // Nothing glides in this block: the smoothers would step onto their own values, so their
    // values and every product of them that the frame forms first are taken once.
    const float D = delayTime.value;
    const float twoD = 2.0f * D;
    const float threeD = 3.0f * D;
    const float depth = sampleRate * wowDepth.value;
    const float wowStep = 0.62f / sampleRate;
    const float flutterStep = 7.3f / sampleRate;
    const int32_t choice = heads < 0 ? 0 : (heads > 6 ? 6 : heads);
    const uint32_t mask = kHeadMask[choice];
    const float g = kHeadGain[choice];
    const float k = 1.0f + 2.0f * saturation;
    const float feed = 1.05f * intensity.value * g;
    const float f = fade.value;
    const float v = volume.value;
    const Shape c = shape;
    LoopState s = loop;
    Drift d = drift();
    for (int32_t i = 0; i < n; ++i) {
        const float m = depth * modulation<true>(d, wowStep, flutterStep) * kSecondsPerMs;
        const float d1 = D + m;
        const float d2 = twoD + 2.0f * m;
        const float d3 = threeD + 3.0f * m;
        const Float2 in = {left[i], right[i]};
        const Float2 wet = f * (v * channels(in, d1, d2, d3, mask, g, k, feed, c, s));
        const Float2 out = kWetOnly ? wet : in + wet;
        left[i] = out[0];
        right[i] = out[1];
    }
    loop = s;
    setDrift(d);
}

void TapeEcho::processBlock(float* left, float* right, int32_t n, bool wetOnly) {
    const float wowStep = 0.62f / sampleRate;
    const float flutterStep = 7.3f / sampleRate;
    // With steps below 1 and phases in [0, 1) the phases stay in [0, 1) (p + step < 2 rounds
    // below 2, and p - 1 is exact).
    const bool unitPhases = wowStep < 1.0f && flutterStep < 1.0f && wowPhase >= 0.0f &&
                            wowPhase < 1.0f && flutterPhase >= 0.0f && flutterPhase < 1.0f;
    const bool steady = !cold && unitPhases && fade.settled() && delayTime.settled() &&
                        intensity.settled() && volume.settled() && wowDepth.settled();
    if (!steady) {
        for (int32_t i = 0; i < n; ++i) processSample(left[i], right[i], wetOnly);
        return;
    }
    if (wetOnly)
        steadyBlock<true>(left, right, n);
    else
        steadyBlock<false>(left, right, n);
}

} // namespace dsp
