// DigitalDelay: preparation, reset, the per-block parameter update and the delay-time rules
// (see dsp/digital_delay.h).
#include "dsp/digital_delay.h"

#include "product/parameters.h"

namespace dsp {

void DigitalDelay::prepare(float fs) {
    sampleRate = fs;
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

float DigitalDelay::delaySamples(bool synced, float ms, int32_t division, double tempo, float fs) {
    if (synced) {
        int32_t i = division;
        if (i < 0) i = 0;
        if (i > tarnwel::kNumNoteDivisions - 1) i = tarnwel::kNumNoteDivisions - 1;
        const float beats = tarnwel::kNoteDivisions[i].beats;
        // A tempo the host did not really report (none, not a number, or no plausible value)
        // times the division at 120 beats per minute. The test is written so that a NaN fails it.
        const float bpm = tempo > 1.0 && tempo < 999.0 ? static_cast<float>(tempo) : 120.0f;
        ms = beats * 60.0f / bpm * 1000.0f;
    }
    float samples = ms * 0.001f * fs;
    if (samples < 4.0f) samples = 4.0f;
    if (samples > 4.0f * fs) samples = 4.0f * fs;
    return samples;
}

void DigitalDelay::updateParameters(const rad::Plugin& plugin, double tempo) {
    using namespace tarnwel;
    enabled = plugin.plainValue(param::DelayOn) >= 0.5f;
    pingPong = plugin.plainValue(param::DelayPingPong) >= 0.5f;

    const bool synced = rad::roundToInt(plugin.plainValue(param::DelaySync)) == 1;
    const float samples =
        delaySamples(synced, plugin.plainValue(param::DelayTime),
                     rad::roundToInt(plugin.plainValue(param::DelayDivision)), tempo, sampleRate);
    time.target = samples;
    if (cold) time.value = samples; // no glide before the first switch-on

    feedback.target = plugin.plainValue(param::DelayFeedback) * 0.0098f;
    mix.target = plugin.plainValue(param::DelayMix) * 0.01f;

    fade.target = enabled ? 1.0f : 0.0f;
    if (enabled && cold) {
        cold = false;
        clearHistory();
    }

    lowCutCoefficient = onePoleCoefficient(plugin.plainValue(param::DelayLowCut), sampleRate);
    highCutCoefficient = onePoleCoefficient(plugin.plainValue(param::DelayHighCut), sampleRate);
}

template <bool kPingPong, bool kWetOnly>
void DigitalDelay::steadyBlock(float* left, float* right, int32_t n) {
    // Nothing glides in this block: the smoothers would step onto their own values, so they are
    // left alone and their values held in registers with the filter states.
    const float d = lines.clampDelay(time.value);
    const float f = feedback.value;
    const float w = fade.value * mix.value;
    const float lowC = lowCutCoefficient;
    const float highC = highCutCoefficient;
    Float2 lowCut = lowCutState;
    Float2 highCut = highCutState;
    for (int32_t i = 0; i < n; ++i) {
        const Float2 out = frame(Float2{left[i], right[i]}, d, f, w, kPingPong, kWetOnly, lowCut,
                                 highCut, lowC, highC);
        left[i] = out[0];
        right[i] = out[1];
    }
    lowCutState = lowCut;
    highCutState = highCut;
}

void DigitalDelay::processBlock(float* left, float* right, int32_t n, bool wetOnly) {
    if (cold || !(fade.settled() && time.settled() && feedback.settled() && mix.settled())) {
        for (int32_t i = 0; i < n; ++i) processSample(left[i], right[i], wetOnly);
        return;
    }
    if (pingPong)
        wetOnly ? steadyBlock<true, true>(left, right, n)
                : steadyBlock<true, false>(left, right, n);
    else
        wetOnly ? steadyBlock<false, true>(left, right, n)
                : steadyBlock<false, false>(left, right, n);
}

} // namespace dsp
