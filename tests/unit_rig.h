// Drives one effect unit directly: the rig holds the unit's settings, the unit is updated from
// them once per block and then run frame by frame.
#pragma once

#include "dsp/digital_delay.h"
#include "dsp/tape_echo.h"
#include "tests/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace testing_support {

using testing_support::Stereo;

// The settings each unit takes.
template <typename Unit> struct SettingsFor;
template <> struct SettingsFor<dsp::TapeEcho> { using Type = dsp::TapeEchoSettings; };
template <> struct SettingsFor<dsp::DigitalDelay> { using Type = dsp::DigitalDelaySettings; };

template <typename Unit> struct UnitRig {
    static constexpr int32_t kBlock = 64;
    using Settings = typename SettingsFor<Unit>::Type;

    explicit UnitRig(float rate) : fs(rate) { unit.prepare(fs); }

    // Renders the input in blocks of kBlock frames. beforeBlock, when given, runs before each
    // block's update with the index of the block's first frame (for changes during a render).
    Stereo render(const Stereo& in, bool wetOnly,
                  const std::function<void(size_t)>& beforeBlock = nullptr) {
        Stereo out(in.size());
        for (size_t start = 0; start < in.size(); start += kBlock) {
            if (beforeBlock) beforeBlock(start);
            unit.updateParameters(settings);
            const size_t end = std::min(in.size(), start + kBlock);
            for (size_t i = start; i < end; ++i) {
                float l = in.left[i], r = in.right[i];
                unit.processSample(l, r, wetOnly);
                out.left[i] = l;
                out.right[i] = r;
            }
        }
        return out;
    }
    Stereo silence(size_t frames, bool wetOnly = true) { return render(Stereo(frames), wetOnly); }

    float fs;
    Settings settings; // read at the start of every block
    Unit unit;
};

// Amplitude of the component at frequency f (Hz) of x[from, from + count), by correlation.
inline double toneAmplitude(const std::vector<float>& x, size_t from, size_t count, double f,
                            double fs) {
    const double pi = 3.14159265358979323846;
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double phase = 2.0 * pi * f * static_cast<double>(from + i) / fs;
        const auto v = static_cast<double>(x[from + i]);
        re += v * std::cos(phase);
        im += v * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(count);
}

inline size_t argMaxAbs(const std::vector<float>& x, size_t from, size_t to) {
    size_t best = from;
    for (size_t i = from; i < to; ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

// Where an impulse sent at frame 0 comes out of a delay that glides from `from` to `to` samples
// with a smoother of time constant tau seconds: the first frame n at which the delay, stepped once
// per frame before the read, has fallen to (or risen to) n.
inline double glideArrival(double from, double to, double tau, double fs) {
    const double c = 1.0 - std::exp(-1.0 / (tau * fs));
    double d = from;
    for (int n = 0; n < 10 * static_cast<int>(std::max(from, to)); ++n) {
        d += c * (to - d);
        if (static_cast<double>(n) >= d) return d;
    }
    return -1.0;
}

} // namespace testing_support
