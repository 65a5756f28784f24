// Shimmer: two-tap delay-line pitch shifter with sine-squared crossfade windows.
//
// Used by the reverb's shimmer path, which feeds the shifted tank output back into the tank so
// that every pass climbs (or falls) by one interval.
//
// Each tap reads the buffer at a delay that changes by (1 - ratio) samples per sample, so it plays
// what was written at `ratio` times the writing speed. A tap's delay runs over one grain of 65 ms
// and jumps back by the grain length when its phase wraps; its window sin^2(pi * phase) is zero
// exactly there. The second tap runs half a grain behind, and sin^2 + cos^2 = 1, so a steady
// input keeps a steady level:
//     y = sin^2(pi * phase) * x[n - G * phase] + sin^2(pi * p2) * x[n - G * p2],  p2 = phase + 1/2.
//
// Limits: the two taps read the input half a grain apart. A tone whose period does not divide
// that spacing reaches them out of phase, so its level dips where the windows cross (a ripple at
// the window rate); transients are smeared over a grain.
#pragma once

#include "dsp/blocks.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace dsp {

// std::floor(x), by comparisons where a phase near [0, 1) lies, by the library elsewhere (zeros
// included, whose floor keeps their sign). 64-bit ARM rounds down in one instruction.
inline float phaseFloor(float x) {
#if !defined(__aarch64__)
    if (x > 0.0f && x < 1.0f) return 0.0f;
    if (x >= 1.0f && x < 2.0f) return 1.0f;
    if (x >= -1.0f && x < 0.0f) return -1.0f;
#endif
    return std::floor(x);
}

class Shimmer {
public:
    // Sizes the buffer for the rate; allocates, so only from the reverb's prepare.
    void allocate(float sampleRate) {
        line.allocate(truncToInt(0.065f * sampleRate) + 8);
        grainLength = 0.065f * sampleRate;
        phase = 0.0f;
        stepRatio = std::numeric_limits<float>::quiet_NaN();
    }

    void clear() {
        line.clear();
        phase = 0.0f;
    }

    float process(float input, float ratio) {
        useRatio(ratio);
        stepPhase();
        const float p2 = (phase + 0.5f) - phaseFloor(phase + 0.5f);
        const Float2 w = portableSin2(kPi * phase, kPi * p2);
        const Float2 taps = line.readPair(grainLength * phase, grainLength * p2);
        line.write(input);
        return w[0] * w[0] * taps[0] + w[1] * w[1] * taps[1];
    }

    // process for four frames' inputs in x, the outputs written back: the same samples. Where
    // every tap of the four frames reads further back than kQuadReach, the eight reads run as two
    // four-lane reads (a lane type's), before the four writes; otherwise frame by frame.
    static constexpr float kQuadReach = 8.0f;
    template <typename L> void processQuad(float (&x)[4], float ratio) {
        using V = typename L::Vec;
        useRatio(ratio);
        const float before = phase;
        float p1[4], p2[4];
        for (int32_t f = 0; f < 4; ++f) {
            stepPhase();
            p1[f] = phase;
            p2[f] = (phase + 0.5f) - phaseFloor(phase + 0.5f);
        }
        const V grain = L::splat(grainLength);
        const V d1 = L::mul(grain, L::load(p1));
        const V d2 = L::mul(grain, L::load(p2));
        const V reach = L::splat(kQuadReach);
        if (!L::all(L::both(L::atLeast(d1, reach), L::atLeast(d2, reach)))) {
            phase = before;
            for (float& v : x) v = process(v, ratio);
            return;
        }
        const V at = line.quadPositions<L>();
        const V taps1 = line.readQuad<L>(at, d1);
        const V taps2 = line.readQuad<L>(at, d2);
        float w1[4], w2[4];
        for (int32_t f = 0; f < 4; ++f) {
            const Float2 w = portableSin2(kPi * p1[f], kPi * p2[f]);
            w1[f] = w[0];
            w2[f] = w[1];
        }
        for (const float v : x) line.write(v);
        const V a = L::load(w1);
        const V b = L::load(w2);
        L::store(x, L::add(L::mul(L::mul(a, a), taps1), L::mul(L::mul(b, b), taps2)));
    }

    void useRatio(float ratio) {
        // The phase step only changes with the ratio; a NaN ratio never matches and is divided.
        if (!(ratio == stepRatio)) {
            stepRatio = ratio;
            phaseStep = (1.0f - ratio) / grainLength;
        }
    }
    // The window phase one frame after p.
    float nextPhase(float p) const {
        p += phaseStep;
        // floor, not a compare: with a ratio above 1 the phase falls and wraps from 0 to 1.
        return p - phaseFloor(p);
    }
    void stepPhase() { phase = nextPhase(phase); }

    // For the reverb's sleep: the buffer's samples, zeroed while the write position and the
    // window phase stay; n calls of process over silent input step the phase (useRatio, then
    // nextPhase n times) and move the buffer on (advance).
    SampleSpan samples() { return line.samples(); }
    void advance(int32_t n, bool zeroed) { line.advance(n, zeroed); }
    void setWindowPhase(float p) { phase = p; }

    float windowPhase() const { return phase; }
    float grainSamples() const { return grainLength; }
    const DelayLine& buffer() const { return line; }

private:
    DelayLine line;
    float phase = 0.0f;
    float grainLength = 0.065f * 44100.0f;
    float stepRatio = std::numeric_limits<float>::quiet_NaN(); // the ratio phaseStep is for
    float phaseStep = 0.0f;
};

} // namespace dsp
