// TapeEcho: a stereo echo modelled on a tape loop.
//
// Up to three playback heads read each channel's loop at 1x, 2x and 3x the base delay D; the
// delay is modulated by wow (0.62 Hz), flutter (7.3 Hz) and a slow random drift, all scaled by
// the wow depth. Per channel, with n active heads and g = 1 / sqrt(n):
//
//   x = g * sum(heads)                              what the heads play
//   h = dcHighPass(tanh(k * toneLowPass(x)) / k)    k = 1 + 2 * saturation
//   line <- in + 1.05 * intensity * g * h           the recirculating copy
//   out  = in + fade * volume * trebleShelf(bassShelf(x))
//
// The heard echoes are the clean head sum; only the recirculating copies are darkened,
// saturated and stripped of their lowest frequencies on each pass. The small-signal loop gain is
// 1.05 * intensity whatever the number of heads, so from about 95 % intensity the loop runs away
// and is then held by the tanh: |tanh(k t) / k| <= 1 / k.
//
// Limits: the longest head (3 x 400 ms plus modulation) stays below the 1.45 s lines. A sample
// that turns non-finite inside a loop (a NaN or infinite input, or a huge one whose interpolation
// overflows) is dropped at the feedback flush and at the output, and the filters it passed are
// cleared, so the loop forgets it once the heads have passed it instead of carrying it for ever.
#pragma once

#include "dsp/blocks.h"
#include "framework/plugin.h"

#include <cmath>
#include <cstdint>

namespace dsp {

class TapeEcho {
public:
    void prepare(float fs);                           // allocates the lines
    void reset();                                     // clears lines and filter states
    void updateParameters(const rad::Plugin& plugin); // once per block, before any sample
    inline void processSample(float& left, float& right, bool wetOnly);

private:
    // Active heads (bits 0..2 for heads 1..3) and the scale 1 / sqrt(n) for each "echeads"
    // choice; the scales are the correctly rounded floats of 1 / sqrt(2) and 1 / sqrt(3).
    static constexpr uint32_t kHeadMask[7] = {1u, 2u, 4u, 3u, 6u, 5u, 7u};
    static constexpr float kHeadGain[7] = {1.0f,        1.0f,        1.0f,       0.70710677f,
                                           0.70710677f, 0.70710677f, 0.57735026f};

    void clearHistory();
    float runChannel(float in, int channel, float d1, float d2, float d3, uint32_t mask, float g,
                     float k);

    static uint32_t xorshift(uint32_t s) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }

    float sampleRate = 44100.0f;
    Smoother fade;
    bool cold = true;
    DelayLine lines[2];
    OnePole toneFilter[2];
    OnePole dcFilter[2];
    Biquad bassShelf[2];
    Biquad trebleShelf[2];
    float wowPhase = 0.0f;
    float flutterPhase = 0.0f;
    float noiseSmoothed = 0.0f;
    float noiseHeld = 0.0f;
    uint32_t noiseState = 0x01234567u;
    Smoother delayTime;
    Smoother intensity;
    Smoother volume;
    Smoother wowDepth;
    int32_t heads = 3;
    float saturation = 0.35f;
    float bassDb = 1e9f; // gain the shelves were last designed for; 1e9: not yet designed
    float trebleDb = 1e9f;
    bool enabled = false;
};

inline float TapeEcho::runChannel(float in, int channel, float d1, float d2, float d3,
                                  uint32_t mask, float g, float k) {
    DelayLine& line = lines[channel];
    float sum = 0.0f;
    if (mask & 1u) sum += line.read(d1);
    if (mask & 2u) sum += line.read(d2);
    if (mask & 4u) sum += line.read(d3);
    const float x = g * sum;

    OnePole& tone = toneFilter[channel];
    OnePole& dc = dcFilter[channel];
    const float t = tone.lowPass(x);
    const float u = portableTanh(k * t) / k;
    float h = dc.highPass(u);
    // Below 1e-20 a decaying loop would linger in denormals. A non-finite value would stay in
    // the two filters and circulate for ever, so it is dropped together with their states.
    if (!std::isfinite(h)) {
        tone.state = dc.state = 0.0f;
        h = 0.0f;
    } else if (std::fabs(h) < 1e-20f) {
        h = 0.0f;
    }
    line.write(in + 1.05f * intensity.value * g * h);

    float y = trebleShelf[channel].process(bassShelf[channel].process(x));
    if (!std::isfinite(y)) {
        bassShelf[channel].clearState();
        trebleShelf[channel].clearState();
        y = 0.0f;
    }
    return y;
}

inline void TapeEcho::processSample(float& left, float& right, bool wetOnly) {
    fade.step();
    if (cold) {
        if (wetOnly) left = right = 0.0f;
        return;
    }
    delayTime.step();
    intensity.step();
    volume.step();
    wowDepth.step();

    wowPhase += 0.62f / sampleRate;
    if (wowPhase >= 1.0f) wowPhase -= 1.0f;
    flutterPhase += 7.3f / sampleRate;
    if (flutterPhase >= 1.0f) flutterPhase -= 1.0f;

    if ((noiseState & 0xffu) == 0u) {
        noiseState = xorshift(noiseState);
        noiseHeld = static_cast<float>(static_cast<int32_t>(noiseState)) * (1.0f / 2147483648.0f);
    }
    noiseSmoothed += (noiseHeld - noiseSmoothed) * 0.00008f;
    noiseState = xorshift(noiseState);

    const float m = sampleRate * wowDepth.value *
                    (1.6f * parabolicSine(wowPhase) + 0.12f * parabolicSine(flutterPhase) +
                     1.1f * noiseSmoothed) *
                    0.001f;
    const float D = delayTime.value;
    const float d1 = D + m;
    const float d2 = 2.0f * D + 2.0f * m;
    const float d3 = 3.0f * D + 3.0f * m;

    const int32_t choice = heads < 0 ? 0 : (heads > 6 ? 6 : heads);
    const uint32_t mask = kHeadMask[choice];
    const float g = kHeadGain[choice];
    const float k = 1.0f + 2.0f * saturation;

    const float inL = left;
    const float inR = right;
    const float yl = runChannel(inL, 0, d1, d2, d3, mask, g, k);
    const float yr = runChannel(inR, 1, d1, d2, d3, mask, g, k);

    if (wetOnly) {
        left = fade.value * (volume.value * yl);
        right = fade.value * (volume.value * yr);
    } else {
        left = inL + fade.value * (volume.value * yl);
        right = inR + fade.value * (volume.value * yr);
    }
}

} // namespace dsp
