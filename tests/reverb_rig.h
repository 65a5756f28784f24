// A reverb unit driven directly: the rig holds its settings, which the unit reads once per block
// of 64 frames, and the unit processes frame by frame. Also the small signal measurements the
// reverb and shimmer tests share.
#pragma once

#include "dsp/reverb.h"
#include "product/parameters.h"
#include "tests/test_support.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace reverb_rig {

using Settings = dsp::ReverbSettings;

constexpr int32_t kBlock = 64;

// A "Reverb Type" by its label; a label the table does not have ends the test.
inline int32_t kind(const char* label) {
    return testing_support::choice(tarnwel::param::ReverbType, label);
}

// The plug-in's defaults with some settings changed: with([](Settings& s) { s.mix = 100.0f; }).
inline Settings with(const std::function<void(Settings&)>& change) {
    Settings s;
    change(s);
    return s;
}

using testing_support::rms;
using testing_support::Stereo;

// Noise in [-1, 1) from the shared generator: the same sequence on every build.
class Noise {
public:
    explicit Noise(uint32_t seed) : random(seed) {}
    float next() { return random.bipolar(); }

private:
    testing_support::Random random;
};

class Rig {
public:
    explicit Rig(float rate = 44100.0f, const Settings& initial = {})
        : sampleRate(rate), settings(initial) {
        reverb.prepare(rate);
    }

    // Processes the input in place, block by block. Returns the processed frames.
    Stereo run(Stereo io, bool wetOnly) {
        for (size_t i = 0; i < io.size(); ++i) {
            if (framesInBlock == 0) reverb.updateParameters(settings);
            framesInBlock = (framesInBlock + 1) % kBlock;
            reverb.processSample(io.left[i], io.right[i], wetOnly);
        }
        return io;
    }
    Stereo silence(size_t frames, bool wetOnly = true) { return run(Stereo(frames), wetOnly); }
    Stereo seconds(float s) const { return Stereo(static_cast<size_t>(s * sampleRate)); }

    float sampleRate;
    Settings settings; // read at the start of every block
    dsp::Reverb reverb;

private:
    int32_t framesInBlock = 0;
};

// Frequency in Hz from the upward zero crossings in [from, to), located by linear interpolation.
inline double zeroCrossingFrequency(const std::vector<float>& x, size_t from, size_t to,
                                    double rate) {
    double first = -1.0, last = -1.0;
    int32_t count = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const auto a = static_cast<double>(x[i - 1]);
        const auto b = static_cast<double>(x[i]);
        if (a < 0.0 && b >= 0.0) {
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0) first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

// Power of x at one frequency over [from, to) (Goertzel), normalised by the length.
inline double tonePower(const std::vector<float>& x, size_t from, size_t to, double hz,
                        double rate) {
    const double w = 2.0 * M_PI * hz / rate;
    const double k = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double s0 = static_cast<double>(x[i]) + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    const double n = static_cast<double>(to - from);
    return power / (n * n);
}

} // namespace reverb_rig
