// DigitalDelay: preparation, reset, the per-block parameter update and the delay-time rules
// (see dsp/digital_delay.h).
#include "dsp/digital_delay.h"

#include <initializer_list>

namespace dsp {

void DigitalDelay::prepare(float fs) {
    sampleRate = fs;
#if TARNWEL_NEON_LANES
    neon = neonLanes();
#endif
    fade.setTimeConstant(0.015f, sampleRate);
    fade.jumpTo(0.0f);
    cold = true;
    const int32_t maxDelay = truncToInt(sampleRate * 4.1f);
    lines.allocate(maxDelay);
    time.setTimeConstant(0.09f, sampleRate);
    feedback.setTimeConstant(0.025f, sampleRate);
    mix.setTimeConstant(0.02f, sampleRate);
    clearHistory();
}

void DigitalDelay::reset() { clearHistory(); }

void DigitalDelay::clearHistory() {
    lines.clear();
    lowCutState = Float2{0.0f, 0.0f};
    highCutState = Float2{0.0f, 0.0f};
}

float DigitalDelay::delaySamples(bool synced, float ms, float beats, double tempo, float fs) {
    if (synced) {
        // A tempo the host did not really report (none, not a number, or no plausible value)
        // times the division at 120 beats per minute. The test is written so that a NaN fails it.
        const float bpm = tempo > 1.0 && tempo < 999.0 ? static_cast<float>(tempo) : 120.0f;
        ms = beats * 60.0f / bpm * 1000.0f;
    }
    float samples = ms * kSecondsPerMs * fs;
    if (samples < 4.0f) samples = 4.0f;
    if (samples > 4.0f * fs) samples = 4.0f * fs;
    return samples;
}

double DigitalDelay::tailSeconds(const DigitalDelaySettings& s, float fs) {
    const double delay =
        static_cast<double>(delaySamples(s.synced, s.timeMs, s.syncBeats, s.tempo, fs) / fs);
    const double loopGain = static_cast<double>(s.feedback * kFeedbackPerPercent);
    return delay * (1.0 + passesToFall90Db(loopGain));
}

void DigitalDelay::updateParameters(const DigitalDelaySettings& from) {
    enabled = from.on;
    pingPong = from.pingPong;

    const float samples =
        delaySamples(from.synced, from.timeMs, from.syncBeats, from.tempo, sampleRate);
    time.target = samples;
    feedback.target = from.feedback * kFeedbackPerPercent;
    mix.target = from.mix * kPercent;
    // No glide before the first switch-on: the first repeats come at the set time and level.
    if (cold)
        for (Smoother* s : {&time, &feedback, &mix}) s->value = s->target;

    fade.target = enabled ? 1.0f : 0.0f;
    if (enabled && cold) {
        cold = false;
        clearHistory();
    }

    lowCutCoefficient = onePoleCoefficient(from.lowCutHz, sampleRate);
    highCutCoefficient = onePoleCoefficient(from.highCutHz, sampleRate);
}

void DigitalDelay::zeroQuietStates() {
    zeroIfQuiet(lowCutState);
    zeroIfQuiet(highCutState);
}

void DigitalDelay::processBlock(float* left, float* right, int32_t n, bool wetOnly) {
    zeroQuietStates();
#if TARNWEL_NEON_LANES
    if (neon) return processBlockNeon(left, right, n, wetOnly);
#endif
    runBlock(left, right, n, wetOnly);
}

} // namespace dsp
