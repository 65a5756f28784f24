// The tape echo at unit level: head placement and scaling, the darkening feedback, the shelves,
// runaway bounded by the tape saturation, the rate glide, and recovery from non-finite input.
#include "dsp/shelf.h"
#include "tests/unit_rig.h"

#include <gtest/gtest.h>

#include <complex>
#include <limits>

namespace {

using testing_support::Stereo;
using Rig = testing_support::UnitRig<dsp::TapeEcho>;

constexpr float kFs = 44100.0f;
constexpr float kVolumeScale = dsp::TapeEcho::kVolumeGainPerPercent;

// An echo switched on with clean heads: no wow, no feedback, flat shelves, full volume.
void cleanEcho(Rig& rig, float rateMs, int32_t heads) {
    rig.settings.on = true;
    rig.settings.heads = heads;
    rig.settings.rateMs = rateMs;
    rig.settings.intensity = 0.0f;
    rig.settings.volume = 100.0f;
    rig.settings.wow = 0.0f;
    rig.settings.bass = 0.0f;
    rig.settings.treble = 0.0f;
}

// Runs one second of silence so that the fade and the level smoothers have settled.
void settle(Rig& rig) { rig.silence(static_cast<size_t>(kFs)); }

struct HeadCase {
    int32_t choice;
    std::vector<int> taps; // multiples of the base delay that sound
};

class EchoHeads : public ::testing::TestWithParam<HeadCase> {};

// With no wow and a whole-sample delay every head reads a stored sample exactly, so an impulse
// must come back at exactly D, 2D or 3D, scaled by 1 / sqrt(n) and the volume, with nothing in
// between (this also shows the flat shelves passing the echo through unchanged).
TEST_P(EchoHeads, ImpulseReturnsAtEachActiveHeadScaledByOneOverRootN) {
    const HeadCase& c = GetParam();
    Rig rig(kFs);
    cleanEcho(rig, 100.0f, c.choice);
    settle(rig);
    const size_t D = 4410; // 100 ms at 44.1 kHz is a whole number of samples
    ASSERT_EQ(rig.settings.rateMs * 0.001f * kFs, static_cast<float>(D));

    Stereo in(4 * D);
    in.left[0] = 0.25f;
    in.right[0] = -0.5f;
    const Stereo out = rig.render(in, true);

    const float g = 1.0f / std::sqrt(static_cast<float>(c.taps.size()));
    const float volume = 100.0f * kVolumeScale;
    std::vector<float> expectedL(in.size(), 0.0f), expectedR(in.size(), 0.0f);
    for (const int k : c.taps) {
        expectedL[static_cast<size_t>(k) * D] = volume * g * 0.25f;
        expectedR[static_cast<size_t>(k) * D] = volume * g * -0.5f;
    }
    for (size_t i = 0; i < in.size(); ++i) {
        // Exact zeros elsewhere. A float smoother stops short of its target where its step falls
        // below half an ULP: the settled fade and volume sit up to 1e-4 below 1 and 1.38.
        ASSERT_NEAR(out.left[i], expectedL[i], 1e-4f * std::fabs(expectedL[i])) << "frame " << i;
        ASSERT_NEAR(out.right[i], expectedR[i], 1e-4f * std::fabs(expectedR[i])) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(AllChoices, EchoHeads,
                         ::testing::Values(HeadCase{0, {1}}, HeadCase{1, {2}}, HeadCase{2, {3}},
                                           HeadCase{3, {1, 2}}, HeadCase{4, {2, 3}},
                                           HeadCase{5, {1, 3}}, HeadCase{6, {1, 2, 3}}));

// The heard echo is the clean head output; the copy that goes round again passes the tone
// low-pass, the saturation and the dc high-pass. At a small level (linear tanh) the second echo
// therefore starts at 1.05 x intensity x tone x (1 - dc) of the first and decays by (1 - tone)
// per sample, while the first echo is a single clean sample.
TEST(TapeEcho, RecirculatedCopiesAreDarkerWithTheLoopGain) {
    Rig rig(kFs);
    cleanEcho(rig, 100.0f, 0);
    rig.settings.intensity = 50.0f;
    rig.settings.saturation = 35.0f;
    settle(rig);
    const size_t D = 4410;
    const float a = 0.01f;
    Stereo in(2 * D + 200);
    in.left[0] = a;
    const Stereo out = rig.render(in, true);

    const double first = static_cast<double>(out.left[D]);
    EXPECT_NEAR(first, 100.0 * static_cast<double>(kVolumeScale * a), 1e-4 * first);
    EXPECT_EQ(out.left[D - 1], 0.0f);
    EXPECT_EQ(out.left[D + 1], 0.0f);

    const double pi = 3.141592653589793;
    const double tone = 1.0 - std::exp(-2.0 * pi * (7200.0 - 3900.0 * 0.35) / 44100.0);
    const double dc = 1.0 - std::exp(-2.0 * pi * 45.0 / 44100.0);
    EXPECT_EQ(out.left[2 * D - 1], 0.0f);
    const double second = static_cast<double>(out.left[2 * D]);
    EXPECT_NEAR(second / first, 1.05 * 0.5 * tone * (1.0 - dc), 0.002);
    // The dc high-pass takes a further c_dc x the pulse from the second sample on.
    EXPECT_NEAR(static_cast<double>(out.left[2 * D + 1]) / second, 1.0 - tone, 0.01);
}

// |H(e^jw)| of a biquad at frequency f.
double magnitudeDb(const dsp::BiquadCoefficients& k, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * 3.141592653589793 * f / fs);
    const std::complex<double> z2 = z1 * z1;
    const auto d = [](float v) { return static_cast<double>(v); };
    const std::complex<double> num = d(k.b0) + d(k.b1) * z1 + d(k.b2) * z2;
    const std::complex<double> den = 1.0 + d(k.a1) * z1 + d(k.a2) * z2;
    return 20.0 * std::log10(std::abs(num / den));
}

struct ShelfCase {
    bool high;
    float gainDb;
    double lowHz, lowDb;   // response well below the corner ...
    double highHz, highDb; // ... and well above it
};

class ShelfDesign : public ::testing::TestWithParam<ShelfCase> {};

TEST_P(ShelfDesign, GainAtLowAndHighFrequencies) {
    const ShelfCase& c = GetParam();
    for (const float fs : {44100.0f, 96000.0f}) {
        const dsp::BiquadCoefficients k = c.high ? dsp::highShelfCoefficients(c.gainDb, 3200.0f, fs)
                                                 : dsp::lowShelfCoefficients(c.gainDb, 160.0f, fs);
        // Tolerance: the shelf is within 0.3 dB of its plateau a decade from the corner.
        const auto rate = static_cast<double>(fs);
        EXPECT_NEAR(magnitudeDb(k, c.lowHz, rate), c.lowDb, 0.3) << fs;
        EXPECT_NEAR(magnitudeDb(k, c.highHz, rate), c.highDb, 0.3) << fs;
    }
}

INSTANTIATE_TEST_SUITE_P(FullBoostAndCut, ShelfDesign,
                         ::testing::Values(ShelfCase{false, 12.0f, 15.0, 12.0, 2000.0, 0.0},
                                           ShelfCase{false, -12.0f, 15.0, -12.0, 2000.0, 0.0},
                                           ShelfCase{true, 12.0f, 300.0, 0.0, 20000.0, 12.0},
                                           ShelfCase{true, -12.0f, 300.0, 0.0, 20000.0, -12.0}));

TEST(ShelfDesign, ZeroGainIsAnExactPassThrough) {
    for (const float fs : {8000.0f, 44100.0f, 192000.0f}) {
        for (const auto& k : {dsp::lowShelfCoefficients(0.0f, 160.0f, fs),
                              dsp::highShelfCoefficients(0.0f, 3200.0f, fs)}) {
            EXPECT_EQ(k.b0, 1.0f);
            EXPECT_EQ(k.b1, k.a1);
            EXPECT_EQ(k.b2, k.a2);
        }
    }
}

// The echo applies the shelves it designed for the current rate: the gain of a 300 Hz sine
// through the first head matches the design, also after a prepare at another rate with unchanged
// settings. The 44.1 kHz coefficients run at 96 kHz would act an octave higher.
TEST(TapeEcho, ShelvesFollowTheSampleRate) {
    Rig rig(kFs);
    cleanEcho(rig, 50.0f, 0);
    rig.settings.bass = 100.0f;
    rig.settings.treble = -100.0f;
    const double f = 300.0;
    const auto responseDb = [f](float designRate, double runRate) {
        return magnitudeDb(dsp::lowShelfCoefficients(12.0f, 160.0f, designRate), f, runRate) +
               magnitudeDb(dsp::highShelfCoefficients(-12.0f, 3200.0f, designRate), f, runRate);
    };
    ASSERT_GT(std::fabs(responseDb(44100.0f, 96000.0) - responseDb(96000.0f, 96000.0)), 1.0);
    for (const float fs : {44100.0f, 96000.0f}) {
        const auto rate = static_cast<double>(fs);
        rig.fs = fs;
        rig.unit.prepare(fs);
        settle(rig);
        const size_t n = static_cast<size_t>(fs);
        Stereo in(n);
        for (size_t i = 0; i < n; ++i)
            in.left[i] = in.right[i] = static_cast<float>(
                0.1 * std::sin(2.0 * 3.141592653589793 * f * static_cast<double>(i) / rate));
        const Stereo out = rig.render(in, true);
        // Steady state: skip the head delay and the filters' settling; 150 whole periods.
        const size_t count = static_cast<size_t>(150.0 * rate / f);
        const double measured =
            testing_support::toneAmplitude(out.left, n - count, count, f, rate) /
            (0.1 * 100.0 * static_cast<double>(kVolumeScale));
        EXPECT_NEAR(20.0 * std::log10(measured), responseDb(fs, rate), 0.05) << fs;
    }
}

struct RunawayCase {
    int32_t heads;
    float intensity;
    bool sustains;
};

class Runaway : public ::testing::TestWithParam<RunawayCase> {};

// Below about 95 % intensity the loop dies away; above it the loop keeps itself going after the
// input stops, and the tanh holds it: |u| <= 1/k, the dc filter at most doubles that, the heads'
// interpolation overshoots by at most 1.25, and the feedback adds 1.05 x 1.1 x g (n g^2 = 1).
TEST_P(Runaway, LoopDecaysOrStaysBoundedByTheSaturation) {
    const RunawayCase& c = GetParam();
    Rig rig(kFs);
    rig.settings.on = true;
    rig.settings.heads = c.heads;
    rig.settings.rateMs = 60.0f;
    rig.settings.intensity = c.intensity;
    rig.settings.volume = 50.0f;
    rig.settings.wow = 100.0f;
    rig.settings.saturation = 0.0f;
    rig.settings.bass = 0.0f;
    rig.settings.treble = 0.0f;
    const size_t n = static_cast<size_t>(4.0f * kFs);
    Stereo in(n);
    uint32_t seed = 12345u;
    for (size_t i = 0; i < 4410; ++i) {
        seed = seed * 1664525u + 1013904223u;
        in.left[i] = in.right[i] = static_cast<float>(static_cast<int32_t>(seed)) * 4.0e-10f;
    }
    const Stereo out = rig.render(in, true);

    const float k = 1.0f;
    const float bound = 50.0f * kVolumeScale * (1.25f * 1.155f * 2.0f / k);
    const size_t quiet = 4410 + 3 * 2646 + 8; // the input has left the heads' reach
    for (size_t i = quiet; i < n; ++i) ASSERT_LE(std::fabs(out.left[i]), bound) << "frame " << i;
    const double lastHalfSecond = testing_support::rms(out.left, n - 22050);
    if (c.sustains)
        EXPECT_GT(lastHalfSecond, 0.05);
    else
        EXPECT_LT(lastHalfSecond, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(OneAndThreeHeads, Runaway,
                         ::testing::Values(RunawayCase{0, 80.0f, false},
                                           RunawayCase{6, 80.0f, false},
                                           RunawayCase{0, 110.0f, true},
                                           RunawayCase{6, 110.0f, true}));

// The first switch-on starts at the set rate (checked to the sample above); a later change glides
// with the 180 ms smoother, bending the echoes on their way.
TEST(TapeEcho, RateChangeGlides) {
    Rig rig(kFs);
    cleanEcho(rig, 100.0f, 0);
    settle(rig);
    rig.settings.rateMs = 50.0f;
    Stereo in(6000);
    in.left[0] = 0.5f;
    const Stereo out = rig.render(in, true);
    const double expected = testing_support::glideArrival(4410.0, 2205.0, 0.18, kFs);
    const auto arrival = static_cast<double>(testing_support::argMaxAbs(out.left, 0, in.size()));
    EXPECT_NEAR(arrival, expected, 2.0); // near 3600; a jump would give 2205, no glide 4410
}

struct BadSample {
    const char* name;
    float value;
};

class EchoBadInput : public ::testing::TestWithParam<BadSample> {};

// A run of bad samples reaches the heads and the filters; once the heads have passed it the echo
// must play on as if it had never been there (within the feedback it lost).
TEST_P(EchoBadInput, LoopRecoversOnceTheHeadsHavePassedIt) {
    const float bad = GetParam().value;
    const auto renderWith = [](float value) {
        Rig rig(kFs);
        rig.settings.on = true;
        rig.settings.heads = 6;
        rig.settings.rateMs = 60.0f;
        rig.settings.intensity = 60.0f;
        rig.settings.bass = 50.0f;
        rig.settings.treble = 50.0f;
        const size_t n = static_cast<size_t>(2.5f * kFs);
        Stereo in(n);
        for (size_t i = 0; i < n; ++i)
            in.left[i] = in.right[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        for (size_t i = 1000; i < 1010; ++i) in.left[i] = value;
        return rig.render(in, false);
    };
    const Stereo out = renderWith(bad);
    const Stereo clean = renderWith(0.0f);
    const size_t passed = 1010 + 3 * 2646 + 64; // beyond the longest head plus its modulation
    for (size_t i = passed; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i])) << "frame " << i;
        ASSERT_TRUE(std::isfinite(out.right[i])) << "frame " << i;
    }
    const size_t tail = 22050;
    const double expected = testing_support::rms(clean.left, out.size() - tail);
    EXPECT_NEAR(testing_support::rms(out.left, out.size() - tail), expected, 0.05 * expected);
    // The right channel never saw the bad samples.
    EXPECT_EQ(out.right, clean.right);
}

INSTANTIATE_TEST_SUITE_P(
    NonFiniteAndHuge, EchoBadInput,
    ::testing::Values(BadSample{"nan", std::numeric_limits<float>::quiet_NaN()},
                      BadSample{"inf", std::numeric_limits<float>::infinity()},
                      BadSample{"minusinf", -std::numeric_limits<float>::infinity()},
                      BadSample{"huge", 3.0e38f}),
    [](const ::testing::TestParamInfo<BadSample>& p) { return std::string(p.param.name); });

} // namespace
