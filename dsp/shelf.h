// Shelving filter designs for a Biquad: the low and high shelves of the Audio EQ Cookbook, with
// the slope that a quality factor of 0.7 gives.
//
//   A = 10^(G / 40), w = 2 pi f / fs, c = cos w, beta = 2 sqrt(A) sin w / 1.4
//
// The low shelf has gain A^2 (G dB) at DC and 1 at Nyquist, the high shelf the reverse. G = 0
// gives b1 = a1, b2 = a2 and b0 = 1: the section passes its input through unchanged.
// Limits: f must lie in (0, fs / 2); near fs / 2 the slope degenerates. Callers keep f at or
// below 0.49 fs.
#pragma once

#include "dsp/blocks.h"

#include <cmath>

namespace dsp {

inline BiquadCoefficients lowShelfCoefficients(float gainDb, float f, float fs) {
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float w = 2.0f * kPi * f / fs;
    const float c = portableCos(w);
    const float beta = 2.0f * std::sqrt(A) * portableSin(w) / 1.4f;
    const float a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
    BiquadCoefficients k;
    k.b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta) / a0;
    k.b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    k.b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
    k.a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    k.a2 = ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
    return k;
}

inline BiquadCoefficients highShelfCoefficients(float gainDb, float f, float fs) {
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float w = 2.0f * kPi * f / fs;
    const float c = portableCos(w);
    const float beta = 2.0f * std::sqrt(A) * portableSin(w) / 1.4f;
    const float a0 = (A + 1.0f) - (A - 1.0f) * c + beta;
    BiquadCoefficients k;
    k.b0 = A * ((A + 1.0f) + (A - 1.0f) * c + beta) / a0;
    k.b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    k.b2 = A * ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
    k.a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    k.a2 = ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
    return k;
}

} // namespace dsp
