// Reverb: stereo algorithmic reverb, the third effect unit.
//
// Per channel: pre-delay, one-pole low cut, four allpass diffusers in series (the right chain
// stretched by 1.07 so the channels decorrelate); then an eight-line feedback delay network.
// Each tank line is read at a slowly modulated delay (parabolic-sine LFOs at 0.11 .. 0.411 Hz),
// damped by a one-pole low-pass and scaled by
//     a(i) = h(i) * 10^(-3 D(i) / (1.08 T fs)),
// the gain under which a signal circulating through a line of nominal delay D(i) falls by 60 dB
// in 1.08 T seconds. The eight outputs are cross-fed through the 8x8 Sylvester Hadamard matrix
// scaled by 1/sqrt(8) (orthogonal, so the loop gain is set by a(i) alone), and the diffused input
// is injected with the sign pattern +L +R -L -R on both halves of the tank.
//
// Six types share the network and differ by a row of scalings (kReverbTypes). "Shimmer" adds a
// pitch-shifted, filtered, tanh-bounded copy of the tank output (dsp/shimmer.h) with opposite
// signs into lines 0..3 and 4..7; "Reverse" replays the reverb output in reversed segments
// under two overlapping sine-squared windows whose weights sum to 1.
//
// Limits: the decay follows 1.08 T in the low band only; the damping low-pass shortens it above
// its cutoff. Modulation bends the pitch of the tail by up to 1.1 ms * depth. The parameter
// smoothers start at 0 when the unit is constructed, so the first quarter second after the first
// switch-on sweeps the tank up from its smallest size. The unit's own input is guarded
// (non-finite samples count as 0, finite ones are held to +-kReverbInputLimit), and so are the
// tank writes: a bad sample from the host cannot lodge in a recursive state.
#pragma once

#include "dsp/blocks.h"
#include "dsp/shimmer.h"
#include "framework/plugin.h"
#include "product/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace dsp {

// One diffuser: y = d + g v with v = x - g d, d the line's output (a Schroeder allpass).
struct Allpass {
    DelayLine line;
    float gain = 0.6f;
};

// One reversed-segment player: plays `length` recorded samples backwards from `start`.
struct ReverseVoice {
    bool active = false;
    int32_t position = 0;
    int32_t length = 1;
    int32_t start = 0;
};

struct ReverbType {
    float sizeScale;
    float diffusionOffset;
    float dampingOffset;
    float modulationScale;
};

// Indexed by tarnwel::ReverbKind: Plate, Room, Hall, Cathedral, Shimmer, Reverse.
constexpr ReverbType kReverbTypes[] = {
    {0.72f, 0.28f, -0.15f, 0.5f}, {0.45f, 0.0f, 0.08f, 0.7f}, {1.0f, 0.0f, 0.0f, 1.0f},
    {1.4f, 0.05f, 0.10f, 1.2f},   {1.12f, 0.10f, 0.0f, 1.4f}, {1.0f, 0.0f, 0.0f, 1.0f},
};
constexpr int32_t kNumReverbTypes = 6;
static_assert(sizeof(kReverbTypes) / sizeof(kReverbTypes[0]) == kNumReverbTypes);

// Tank line delays in ms, unevenly spaced so that the echoes of the eight lines rarely coincide.
constexpr float kTankDelayMs[8] = {31.7f, 37.3f, 43.1f, 47.9f, 54.7f, 61.3f, 67.9f, 73.3f};
// Diffuser delays in ms, in signal order.
constexpr float kDiffuserDelayMs[4] = {5.3f, 7.9f, 11.3f, 14.9f};
constexpr float kRightDiffuserStretch = 1.07f;

// The 8x8 Sylvester Hadamard matrix: +1 where (row & column) has an even number of set bits.
constexpr float kHadamard[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},     {1, -1, 1, -1, 1, -1, 1, -1}, {1, 1, -1, -1, 1, 1, -1, -1},
    {1, -1, -1, 1, 1, -1, -1, 1}, {1, 1, 1, 1, -1, -1, -1, -1}, {1, -1, 1, -1, -1, 1, -1, 1},
    {1, 1, -1, -1, -1, -1, 1, 1}, {1, -1, -1, 1, -1, 1, 1, -1},
};

// "Shim Pitch" choices: +12, +7, +19, +24 and -12 semitones as equal-tempered ratios.
constexpr float kShimmerPitchRatios[] = {2.0f, 1.49831f, 2.99661f, 4.0f, 0.5f};
constexpr int32_t kNumShimmerPitches = 5;
static_assert(sizeof(kShimmerPitchRatios) / sizeof(kShimmerPitchRatios[0]) == kNumShimmerPitches);

// Far beyond any level a host sends, yet small enough that no state of the network can overflow
// a float (the tank's resonant gain stays below 10^4).
constexpr float kReverbInputLimit = 1.0e6f;

// Size factor for a type's size scale and "Verb Size" in percent: 0.35 * (1.65 / 0.35)^(size/100)
// before the scale, capped at 2.5.
inline float reverbSizeTarget(float sizeScale, float sizePercent) {
    return std::min(sizeScale * std::exp(-1.0498221f + 1.5505974f * sizePercent * 0.01f), 2.5f);
}

// Nominal delay of tank line i in samples for a size factor.
inline float tankNominalDelay(float size, int32_t line, float sampleRate) {
    return size * kTankDelayMs[line] * 0.001f * sampleRate;
}

// Per-pass gain of a tank line of nominal delay d samples for a decay of decaySeconds.
inline float tankLineGain(float nominalDelay, float decaySeconds, float sampleRate) {
    return std::pow(10.0f, -3.0f * nominalDelay / (1.08f * decaySeconds * sampleRate));
}

// Output level of the tank taps: short decays are quieter in the tank, so they are lifted.
inline float reverbOutputLevel(float decaySeconds) {
    return 1.45f * std::clamp(std::pow(3.0f / decaySeconds, 0.3f), 0.6f, 1.8f);
}

// Reversed-segment length in samples for "Rev Length" in ms; at least 2000 samples.
inline int32_t reverseSegmentLength(float ms, float sampleRate, int32_t capacity) {
    const float length = ms * 0.001f * sampleRate;
    if (length < 2000.0f) return 2000;
    return truncToInt(std::min(length, static_cast<float>(capacity - 4)));
}

// Non-finite samples count as 0; finite ones are held to the input limit.
inline float guardReverbInput(float x) {
    if (std::fabs(x) <= kReverbInputLimit) return x;
    if (!std::isfinite(x)) return 0.0f;
    return x > 0.0f ? kReverbInputLimit : -kReverbInputLimit;
}

class Reverb {
public:
    void prepare(float fs);                           // [audio or main, not processing]; allocates
    void reset();                                     // [audio or main, not processing]
    void updateParameters(const rad::Plugin& plugin); // [audio thread], once per block
    void processSample(float& left, float& right, bool wetOnly); // [audio thread], once per frame

    // Read-only views for diagnostics and tests.
    bool isCold() const { return cold; }
    const DelayLine& tankLine(int32_t i) const { return lines[i]; }
    const DelayLine& preDelayLine(int32_t channel) const { return preDelay[channel]; }
    const DelayLine& diffuserLine(int32_t channel, int32_t k) const {
        return diffusers[channel][k].line;
    }
    const Shimmer& shifter() const { return shimmer; }
    int32_t reverseBufferCapacity() const { return reverseCapacity; }
    int32_t reverseSegment() const { return reverseLength; }
    float shimmerLevel() const { return shimmerAmount.value; }

private:
    float diffuse(int32_t channel, float x, float preDelaySamples, float spread, float stretch);
    void playReverse(float& wetL, float& wetR);

    float sampleRate = 44100.0f;
    Smoother fade;
    bool cold = true;
    bool enabled = false;
    bool reverse = false;
    DelayLine lines[8];
    OnePole lineDamping[8];
    float lfoPhase[8] = {};
    DelayLine preDelay[2];
    Allpass diffusers[2][4];
    OnePole lowCut[2];
    Shimmer shimmer;
    OnePole shimmerHighPass;
    OnePole shimmerTone;
    std::vector<float> reverseBuffer[2];
    int32_t reverseCapacity = 0;
    int32_t reverseWrite = 0;
    ReverseVoice voices[2];
    int32_t grainCountdown = 0;
    int32_t nextVoice = 0;
    Smoother mix;
    Smoother shimmerAmount;
    Smoother decay;
    Smoother size;
    Smoother preDelayTime;
    float modDepth = 0.0f;
    float diffusion = 0.0f;
    float pitchRatio = 2.0f;
    float damping = 0.0f;
    int32_t reverseLength = 2000;
};

// Pre-delay, low cut and the four diffusers of one channel; returns the diffused input.
inline float Reverb::diffuse(int32_t channel, float x, float preDelaySamples, float spread,
                             float stretch) {
    DelayLine& pre = preDelay[channel];
    const float delayed = pre.read(preDelaySamples);
    pre.write(x);
    float y = delayed - lowCut[channel].lowPass(delayed);
    for (int32_t k = 0; k < 4; ++k) {
        Allpass& ap = diffusers[channel][k];
        const float d = ap.line.read(spread * kDiffuserDelayMs[k] * 0.001f * sampleRate * stretch);
        const float v = y - ap.gain * d;
        ap.line.write(v);
        y = d + ap.gain * v;
    }
    return y;
}

inline void Reverb::playReverse(float& wetL, float& wetR) {
    reverseBuffer[0][static_cast<size_t>(reverseWrite)] = wetL;
    reverseBuffer[1][static_cast<size_t>(reverseWrite)] = wetR;

    --grainCountdown;
    if (grainCountdown <= 0) {
        ReverseVoice& v = voices[nextVoice];
        v.length = reverseLength;
        v.active = true;
        v.position = 0;
        v.start = reverseWrite;
        nextVoice = 1 - nextVoice;
        grainCountdown = std::max(reverseLength / 2, 1);
    }

    float outL = 0.0f;
    float outR = 0.0f;
    for (ReverseVoice& v : voices) {
        if (!v.active) continue;
        const int32_t k = v.position;
        int32_t index = v.start - 1 - k;
        while (index < 0) index += reverseCapacity;
        const float s = std::sin(kPi * static_cast<float>(k) / static_cast<float>(v.length));
        const float weight = s * s;
        outL += reverseBuffer[0][static_cast<size_t>(index)] * weight;
        outR += reverseBuffer[1][static_cast<size_t>(index)] * weight;
        v.position += 1;
        if (v.position >= v.length) v.active = false;
    }

    reverseWrite += 1;
    if (reverseWrite >= reverseCapacity) reverseWrite = 0;
    wetL = outL * 1.1f;
    wetR = outR * 1.1f;
}

inline void Reverb::processSample(float& left, float& right, bool wetOnly) {
    fade.step();
    if (cold) {
        if (wetOnly) left = right = 0.0f;
        return;
    }
    const float dryL = left;
    const float dryR = right;

    mix.step();
    shimmerAmount.step();
    decay.step();
    size.step();
    preDelayTime.step();
    const float S = size.value;
    const float T = std::max(decay.value, 0.15f);
    const float spread = 0.6f + 0.4f * S;
    const float P = std::max(preDelayTime.value, 2.0f);

    const float pL = diffuse(0, guardReverbInput(dryL), P, spread, 1.0f);
    const float pR = diffuse(1, guardReverbInput(dryR), P, spread, kRightDiffuserStretch);

    float a[8];
    for (int32_t i = 0; i < 8; ++i) {
        float phase = lfoPhase[i] + (0.11f + 0.043f * static_cast<float>(i)) / sampleRate;
        if (phase >= 1.0f) phase -= 1.0f;
        lfoPhase[i] = phase;
        const float q = 1.0f - 2.0f * phase;
        const float lfo = 4.0f * q * (1.0f - std::fabs(q));
        const float D = tankNominalDelay(S, i, sampleRate);
        const float r = lines[i].read(D + modDepth * 0.0011f * sampleRate * lfo);
        const float h = lineDamping[i].lowPass(r);
        a[i] = h * tankLineGain(D, T, sampleRate);
    }

    float u = 0.0f;
    if (shimmerAmount.value > 0.001f) {
        const float x = 0.35f * (a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7]);
        const float y = shimmer.process(x, pitchRatio);
        const float z = y - shimmerHighPass.lowPass(y);
        const float t = shimmerTone.lowPass(z);
        u = shimmerAmount.value * portableTanh(1.2f * t) * 0.62f;
    }

    const float injected[8] = {pL, pR, -pL, -pR, pL, pR, -pL, -pR};
    for (int32_t j = 0; j < 8; ++j) {
        float sum = kHadamard[j][0] * a[0];
        for (int32_t i = 1; i < 8; ++i) sum = sum + kHadamard[j][i] * a[i];
        const float side = j < 4 ? 1.0f : -1.0f;
        float w = 0.353553f * sum + 0.42f * injected[j] + side * 0.35f * u;
        // Tiny values are written as 0 so the silent tail does not fall into subnormals; a
        // non-finite value is written as 0 too, so it cannot circulate for ever.
        const float m = std::fabs(w);
        if (!(m >= 1e-20f && m <= std::numeric_limits<float>::max())) w = 0.0f;
        lines[j].write(w);
    }

    const float G = reverbOutputLevel(T);
    float wetL = (a[0] - a[2] + a[4] - a[6]) * G;
    float wetR = (a[1] - a[3] + a[5] - a[7]) * G;
    if (reverse) playReverse(wetL, wetR);

    const float b = fade.value * mix.value;
    if (wetOnly) {
        left = wetL * b;
        right = wetR * b;
    } else {
        left = wetL * b + dryL * (1.0f - b);
        right = wetR * b + dryR * (1.0f - b);
    }
}

} // namespace dsp
