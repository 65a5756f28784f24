// TapeEcho: preparation, reset and the per-block parameter update (see dsp/tape_echo.h).
#include "dsp/tape_echo.h"

#include "dsp/shelf.h"

#include <algorithm>
#include <initializer_list>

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
    wowPhaseStep = kWowHz / fs;
    flutterPhaseStep = kFlutterHz / fs;
#if TARNWEL_NEON_LANES
    neon = neonLanes();
#endif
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

    delayTime.target = from.rateMs * kSecondsPerMs * sampleRate;
    intensity.target = from.intensity * kPercent;
    volume.target = from.volume * kVolumeGainPerPercent;
    wowDepth.target = from.wow * kPercent;
    // The first switch-on starts at the settings, without a glide: the first repeats have the
    // level, feedback and pitch of the later ones.
    if (cold)
        for (Smoother* s : {&delayTime, &intensity, &volume, &wowDepth}) s->value = s->target;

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

void TapeEcho::zeroQuietStates() {
    for (Float2* s : {&loop.tone, &loop.dc, &loop.bass1, &loop.bass2, &loop.treble1, &loop.treble2})
        zeroIfQuiet(*s);
}

double TapeEcho::tailSeconds(const TapeEchoSettings& s) {
    const uint32_t mask = kHeadMask[std::clamp(s.heads, int32_t{0}, int32_t{6})];
    const double longestHead = (mask & 4u) ? 3.0 : (mask & 2u) ? 2.0 : 1.0;
    const double loopGain =
        static_cast<double>(kLoopGain) * static_cast<double>(s.intensity * kPercent);
    return longestHead * static_cast<double>(s.rateMs * kSecondsPerMs) *
           (1.0 + passesToFall90Db(loopGain));
}

void TapeEcho::processBlock(float* left, float* right, int32_t n, bool wetOnly) {
    zeroQuietStates();
#if TARNWEL_NEON_LANES
    if (neon) return processBlockNeon(left, right, n, wetOnly);
#endif
    runBlock(left, right, n, wetOnly);
}

float TapeEcho::heldPeak(int32_t ago, int32_t count) const {
    const Float2 states[] = {loop.tone,  loop.dc,      loop.bass1,
                             loop.bass2, loop.treble1, loop.treble2};
    float peak = line.peak(ago, count);
    for (const Float2& s : states) peak = std::max({peak, std::fabs(s[0]), std::fabs(s[1])});
    return peak;
}

void TapeEcho::sleep() { loop = LoopState{}; }

} // namespace dsp
