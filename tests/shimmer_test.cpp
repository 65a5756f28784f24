// The shimmer pitch shifter on its own (window period, pitch and level of a steady tone) and the
// shimmer path inside the reverb (the tail climbs by the interval; the path freezes with its
// state while the amount is gated off).
#include "dsp/shimmer.h"
#include "tests/reverb_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace reverb_rig;

constexpr float kRate = 44100.0f;
constexpr double kRateD = 44100.0;

struct Pitch {
    int32_t index; // "Shim Pitch" choice
    double period; // samples per window sweep at 44100 Hz: 65 ms / |1 - ratio|
};
const Pitch kPitches[] = {{0, 2866.5}, {1, 5752.4}, {2, 1435.7}, {3, 955.5}, {4, 5733.0}};

TEST(Shimmer, EachTapSweepsItsWindowOncePerPeriod) {
    ASSERT_EQ(std::size(kPitches), static_cast<size_t>(dsp::kNumShimmerPitches))
        << "a period for every \"Shim Pitch\" row";
    for (const Pitch& p : kPitches) {
        SCOPED_TRACE(p.index);
        const float ratio = dsp::kShimmerPitches[p.index].ratio;
        dsp::Shimmer shifter;
        shifter.allocate(kRate);
        // A wrap is where the phase jumps by most of a cycle; the windows are 0 there.
        std::vector<int64_t> wraps;
        float previous = shifter.windowPhase();
        for (int64_t n = 0; wraps.size() < 41; ++n) {
            shifter.process(0.0f, ratio);
            const float phase = shifter.windowPhase();
            if (std::fabs(phase - previous) > 0.5f) wraps.push_back(n);
            previous = phase;
        }
        const double period = static_cast<double>(wraps.back() - wraps.front()) / 40.0;
        std::printf("pitch %d: window period %.3f samples\n", p.index, period);
        // Over 40 sweeps the count resolves 1/40 sample; the float phase accumulator rounds every
        // step, which drifts the period by up to 7e-5 of itself (0.4 sample at +7 and -12 st). A
        // grain rounded to whole samples would be 1.7e-4 off.
        EXPECT_NEAR(p.period, period, 1e-4 * p.period);
    }
}

// A 400 Hz tone repeats exactly 26 times per 65 ms grain, so both taps stay in phase across the
// crossfade and the output is a clean tone at ratio x 400 Hz with the input's level.
TEST(Shimmer, SteadySineComesOutAtTheShiftedFrequencyAndLevel) {
    for (const Pitch& p : kPitches) {
        const float ratio = dsp::kShimmerPitches[p.index].ratio;
        SCOPED_TRACE(ratio);
        dsp::Shimmer shifter;
        shifter.allocate(kRate);
        const size_t frames = 16384 + 44100;
        std::vector<float> in(frames), out(frames);
        for (size_t n = 0; n < frames; ++n) {
            in[n] = static_cast<float>(
                0.5 * std::sin(2.0 * M_PI * 400.0 * static_cast<double>(n) / kRateD));
            out[n] = shifter.process(in[n], ratio);
        }
        const double expected = 400.0 * static_cast<double>(ratio);
        EXPECT_NEAR(expected, zeroCrossingFrequency(out, 16384, frames, kRateD), 0.001 * expected);
        EXPECT_NEAR(rms(in, 16384), rms(out, 16384), 0.02 * rms(in, 16384));
    }
}

// A 400 Hz burst into "Shimmer": in the second second of the tail, the band around the shifted
// interval holds far more energy than it does with the amount at 0 (same type, so the same tank).
// A band, not one bin: the shifter's crossfade modulates what it shifts by a few Hz.
TEST(Shimmer, TailClimbsByTheChosenInterval) {
    const struct {
        int32_t pitch;
        double hz;
    } cases[] = {{0, 800.0}, {4, 200.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        double power[2];
        for (int32_t withShimmer = 0; withShimmer < 2; ++withShimmer) {
            Rig rig(kRate, with([&](Settings& s) {
                        s.type = kind("Shimmer");
                        s.shimmerPitch = c.pitch;
                        s.shimmer = withShimmer ? 100.0f : 0.0f;
                        s.shimmerTone = 100.0f;
                        s.decaySeconds = 6.0f;
                        s.mix = 100.0f;
                        s.damping = 0.0f;
                    }));
            rig.silence(static_cast<size_t>(kRate)); // past the glides of the first switch-on
            Stereo in(static_cast<size_t>(2.0f * kRate));
            for (size_t n = 0; n < in.size() / 8; ++n)
                in.left[n] = in.right[n] = static_cast<float>(
                    0.5 * std::sin(2.0 * M_PI * 400.0 * static_cast<double>(n) / kRateD));
            const Stereo out = rig.run(in, true);
            power[withShimmer] = 0.0;
            for (double hz = 0.96 * c.hz; hz <= 1.04 * c.hz; hz += 1.0)
                power[withShimmer] += tonePower(out.left, out.size() / 2, out.size(), hz, kRateD);
        }
        const double gainDb = 10.0 * std::log10(power[1] / power[0]);
        std::printf("shimmer pitch %d: %.0f Hz in the tail %+.1f dB over no shimmer\n", c.pitch,
                    c.hz, gainDb);
        EXPECT_GT(gainDb, 20.0);
    }
}

// While the smoothed amount is at or below 0.001 the path does not run: the shifter's phase
// (and with it its buffer and the filters) stay as they were, and resume from there.
TEST(Shimmer, PathFreezesWithItsStateWhileGatedAndResumesFromIt) {
    Rig rig(kRate, with([](Settings& s) {
                s.type = kind("Shimmer");
                s.shimmer = 100.0f;
                s.mix = 100.0f;
            }));
    Noise noise(17);
    Stereo burst(static_cast<size_t>(0.2f * kRate));
    for (size_t i = 0; i < burst.size(); ++i) burst.left[i] = burst.right[i] = noise.next();
    rig.run(burst, true);
    EXPECT_GT(rig.reverb.shimmerLevel(), 0.5f);

    rig.settings.type = kind("Hall");
    float frozen = -1.0f;
    int32_t frozenFrames = 0;
    for (int32_t n = 0; n < static_cast<int32_t>(kRate); ++n) {
        const float before = rig.reverb.shifter().windowPhase();
        rig.run(Stereo(1), true);
        const float after = rig.reverb.shifter().windowPhase();
        if (rig.reverb.shimmerLevel() > 0.001f) {
            ASSERT_LT(frozen, 0.0f) << "the amount rose again at frame " << n;
            ASSERT_NE(before, after) << "frame " << n;
        } else {
            if (frozen < 0.0f) frozen = before;
            ASSERT_EQ(frozen, after) << "frame " << n;
            ++frozenFrames;
        }
    }
    // The 40 ms glide from 1 reaches 0.001 after about 0.28 s; the rest of the second is frozen.
    EXPECT_GT(frozenFrames, static_cast<int32_t>(0.6f * kRate));

    rig.settings.type = kind("Shimmer");
    while (rig.reverb.shimmerLevel() <= 0.001f) {
        rig.run(Stereo(1), true);
        if (rig.reverb.shimmerLevel() <= 0.001f) {
            ASSERT_EQ(frozen, rig.reverb.shifter().windowPhase());
        }
    }
    // The first frame past the gate moves the phase on by one step (+12 st: -1/2866.5 per frame).
    float step = rig.reverb.shifter().windowPhase() - frozen;
    if (step > 0.5f) step -= 1.0f;
    EXPECT_NEAR(-1.0f / 2866.5f, step, 1e-6f);
}

} // namespace
