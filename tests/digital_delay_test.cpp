// The digital delay at unit level: the delay-time rules, the synced length and its glide, the
// ping-pong order, the high cut's limit, the clipped loop, and recovery from non-finite input.
#include "product/tarnwel.h"
#include "tests/unit_rig.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace tarnwel;
using testing_support::Stereo;
using Rig = testing_support::UnitRig<dsp::DigitalDelay>;

constexpr float kFs = 44100.0f;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int32_t divisionIndex(const char* label) {
    for (int32_t i = 0; i < kNumNoteDivisions; ++i)
        if (std::string(kNoteDivisions[i].label) == label) return i;
    return -1;
}

struct TimeCase {
    const char* what;
    bool synced;
    float ms;
    int32_t division; // as the engine looks up its beats
    double tempo;
    float fs;
    float samples;
};

class DelayTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(DelayTime, SamplesForTheSetting) {
    const TimeCase& c = GetParam();
    const float beats = Tarnwel::divisionBeats(c.division);
    EXPECT_FLOAT_EQ(dsp::DigitalDelay::delaySamples(c.synced, c.ms, beats, c.tempo, c.fs),
                    c.samples)
        << c.what;
}

const int32_t kQuarter = divisionIndex("1/4");
const int32_t kWhole2 = divisionIndex("2/1");
INSTANTIATE_TEST_SUITE_P(
    Rules, DelayTime,
    ::testing::Values(TimeCase{"1/4 at 120", true, 0, kQuarter, 120.0, 44100, 22050},
                      TimeCase{"1/4 at 60", true, 0, kQuarter, 60.0, 48000, 48000},
                      TimeCase{"2/1 at 60 is held to 4 s", true, 0, kWhole2, 60.0, 44100, 176400},
                      TimeCase{"tempo 0", true, 0, kQuarter, 0.0, 44100, 22050},
                      TimeCase{"tempo exactly 1", true, 0, kQuarter, 1.0, 44100, 22050},
                      TimeCase{"tempo just above 1", true, 0, 0, 1.5, 1000, 2500},
                      TimeCase{"tempo 999", true, 0, kQuarter, 999.0, 44100, 22050},
                      TimeCase{"tempo 1e9", true, 0, kQuarter, 1e9, 44100, 22050},
                      TimeCase{"negative tempo", true, 0, kQuarter, -140.0, 44100, 22050},
                      TimeCase{"NaN tempo", true, 0, kQuarter, kNaN, 44100, 22050},
                      TimeCase{"infinite tempo", true, 0, kQuarter, kInf, 44100, 22050},
                      TimeCase{"division below the table", true, 0, -3, 120.0, 64000, 2000},
                      TimeCase{"division above the table", true, 0, 40, 240.0, 1000, 2000},
                      TimeCase{"free 10 ms", false, 10.0f, kWhole2, 60.0, 44100, 441},
                      TimeCase{"free, never below 4 samples", false, 10.0f, 0, 120.0, 100, 4},
                      TimeCase{"free ignores the tempo", false, 500.0f, 0, kNaN, 44100, 22050}));

// Feedback 0, low cut at its bottom, high cut at its top: every repeat is one filtered copy.
void plainDelay(Rig& rig, bool pingPong, float feedback) {
    rig.settings.on = true;
    rig.settings.synced = false;
    rig.settings.timeMs = 100.0f;
    rig.settings.feedback = feedback;
    rig.settings.pingPong = pingPong;
    rig.settings.lowCutHz = 20.0f;
    rig.settings.highCutHz = 18000.0f;
    rig.settings.mix = 100.0f;
}

void settle(Rig& rig) { rig.silence(static_cast<size_t>(rig.fs)); }

// The synced length lands to the sample at the first switch-on (no glide while cold); a tempo
// change then glides with the 90 ms smoother.
TEST(DigitalDelay, SyncedRepeatLandsOnTheDivisionAndGlidesToANewTempo) {
    Rig rig(kFs);
    plainDelay(rig, false, 0.0f);
    rig.settings.synced = true;
    rig.settings.syncBeats = kNoteDivisions[kQuarter].beats;
    rig.settings.tempo = 120.0;
    Stereo in(30000);
    in.left[0] = 0.5f;
    Stereo out = rig.render(in, true);
    EXPECT_EQ(testing_support::argMaxAbs(out.left, 0, in.size()), 22050u);
    for (size_t i = 0; i < 22050; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;

    rig.settings.tempo = 240.0;
    out = rig.render(in, true);
    const double expected = testing_support::glideArrival(22050.0, 11025.0, 0.09, kFs);
    EXPECT_NEAR(static_cast<double>(testing_support::argMaxAbs(out.left, 0, in.size())), expected,
                2.0); // near 11600; a jump would give 11025
}

struct PingPongCase {
    const char* what;
    bool pingPong;
    float left, right;
    float firstLevel;     // first repeat relative to the input
    const char* channels; // which channel sounds at D, 2D, 3D
};

class PingPong : public ::testing::TestWithParam<PingPongCase> {};

// Ping-pong sends the input, summed to mono at half level, into the left line only and crosses
// sides on every pass: the repeats go left, right, left for input on either side.
TEST_P(PingPong, RepeatsAlternateStartingOnTheLeft) {
    const PingPongCase& c = GetParam();
    Rig rig(kFs);
    plainDelay(rig, c.pingPong, 80.0f);
    settle(rig);
    const size_t D = 4410;
    Stereo in(3 * D + 100);
    in.left[0] = c.left;
    in.right[0] = c.right;
    const Stereo out = rig.render(in, true);

    const double low = 1.0 - std::exp(-2.0 * 3.141592653589793 * 20.0 / 44100.0);
    const double high = 1.0 - std::exp(-2.0 * 3.141592653589793 * 18000.0 / 44100.0);
    const float input = c.left != 0.0f ? c.left : c.right;
    for (size_t k = 1; k <= 3; ++k) {
        const bool onLeft = c.channels[k - 1] == 'L';
        const std::vector<float>& hot = onLeft ? out.left : out.right;
        const std::vector<float>& quiet = onLeft ? out.right : out.left;
        const size_t at = testing_support::argMaxAbs(hot, k * D - 2, k * D + 50);
        EXPECT_EQ(at, k * D) << c.what << ", repeat " << k;
        const size_t other = testing_support::argMaxAbs(quiet, k * D - 2, k * D + 50);
        EXPECT_LT(std::fabs(quiet[other]), 0.01f * std::fabs(hot[at]))
            << c.what << ", repeat " << k;
        if (k == 1) {
            // Input 0.1: the clipper's cubic term is below 1e-3 of the repeat.
            const double expected = static_cast<double>(c.firstLevel * input) * (1.0 - low) * high;
            EXPECT_NEAR(static_cast<double>(hot[at]), expected, 2e-3 * std::fabs(expected))
                << c.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PingPong,
    ::testing::Values(PingPongCase{"ping-pong, left input", true, 0.1f, 0.0f, 0.5f, "LRL"},
                      PingPongCase{"ping-pong, right input", true, 0.0f, 0.1f, 0.5f, "LRL"},
                      PingPongCase{"plain, left input", false, 0.1f, 0.0f, 1.0f, "LLL"},
                      PingPongCase{"plain, right input", false, 0.0f, 0.1f, 1.0f, "RRR"}));

struct HighCutCase {
    float fs;
    float setting;
    double effective; // the one-pole's cutoff is held to 0.45 x the rate
};

class HighCut : public ::testing::TestWithParam<HighCutCase> {};

// The first sample of a repeat is the high cut's coefficient times the low-cut output, which
// exposes the cutoff the filter really works at.
TEST_P(HighCut, WorksAtTheLimitedCutoff) {
    const HighCutCase& c = GetParam();
    Rig rig(c.fs);
    plainDelay(rig, false, 0.0f);
    rig.settings.highCutHz = c.setting;
    settle(rig);
    const auto D = static_cast<size_t>(rig.settings.timeMs * 0.001f * c.fs);
    Stereo in(D + 10);
    in.left[0] = 0.01f; // the clipper's cubic term is 1.5e-5 of this
    const Stereo out = rig.render(in, true);
    const double pi = 3.141592653589793;
    const double fs = static_cast<double>(c.fs);
    const double low = 1.0 - std::exp(-2.0 * pi * 20.0 / fs);
    const double measured = static_cast<double>(out.left[D]) / (0.01 * (1.0 - low));
    EXPECT_NEAR(measured, 1.0 - std::exp(-2.0 * pi * c.effective / fs), 5e-4);
}

INSTANTIATE_TEST_SUITE_P(Rates, HighCut,
                         ::testing::Values(HighCutCase{32000.0f, 18000.0f, 14400.0},
                                           HighCutCase{44100.0f, 18000.0f, 18000.0},
                                           HighCutCase{48000.0f, 500.0f, 500.0}));

// At the top feedback with a loud input the clipper holds every repeat to +-1 and the loop decays
// once the input stops (the feedback gain is 0.98, never 1).
TEST(DigitalDelay, ClippedLoopCannotRunAway) {
    Rig rig(kFs);
    plainDelay(rig, true, 100.0f);
    rig.settings.timeMs = 10.0f;
    const size_t n = static_cast<size_t>(6.0f * kFs);
    Stereo in(n);
    uint32_t seed = 777u;
    for (size_t i = 0; i < 22050; ++i) {
        seed = seed * 1664525u + 1013904223u;
        in.left[i] = static_cast<float>(static_cast<int32_t>(seed)) * 2.0e-9f; // up to +-4
        in.right[i] = 0.5f * in.left[i]; // ping-pong sums the two sides
    }
    const Stereo out = rig.render(in, true);
    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i)
        peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.9f);
    const double afterInput = testing_support::rms(out.left, 22050, 44100);
    EXPECT_LT(testing_support::rms(out.left, n - 22050), 0.1 * afterInput);
}

struct BadSample {
    const char* name;
    float value;
};

class DelayBadInput : public ::testing::TestWithParam<BadSample> {};

// A run of bad samples reaches the taps and the filters in both modes; once the taps have passed
// it the repeats must go on as if it had never been there (within the feedback it lost).
TEST_P(DelayBadInput, LoopRecoversOnceTheTapsHavePassedIt) {
    for (const bool pingPong : {false, true}) {
        const auto renderWith = [pingPong](float value) {
            Rig rig(kFs);
            plainDelay(rig, pingPong, 50.0f);
            const size_t n = static_cast<size_t>(2.0f * kFs);
            Stereo in(n);
            for (size_t i = 0; i < n; ++i)
                in.left[i] = in.right[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
            for (size_t i = 1000; i < 1010; ++i) in.left[i] = value;
            return rig.render(in, false);
        };
        const Stereo out = renderWith(GetParam().value);
        const Stereo clean = renderWith(0.0f);
        const size_t passed = 1010 + 4410 + 4; // the tap's reach beyond the last bad sample
        for (size_t i = passed; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i])) << "frame " << i << " ping-pong " << pingPong;
            ASSERT_TRUE(std::isfinite(out.right[i])) << "frame " << i << " ping-pong " << pingPong;
        }
        const size_t tail = 22050;
        for (const auto* channel : {&out.left, &out.right}) {
            const auto& reference = channel == &out.left ? clean.left : clean.right;
            const double expected = testing_support::rms(reference, out.size() - tail);
            EXPECT_NEAR(testing_support::rms(*channel, out.size() - tail), expected,
                        0.05 * expected)
                << "ping-pong " << pingPong;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    NonFiniteAndHuge, DelayBadInput,
    ::testing::Values(BadSample{"nan", std::numeric_limits<float>::quiet_NaN()},
                      BadSample{"inf", std::numeric_limits<float>::infinity()},
                      BadSample{"minusinf", -std::numeric_limits<float>::infinity()},
                      BadSample{"huge", 3.0e38f}),
    [](const ::testing::TestParamInfo<BadSample>& p) { return std::string(p.param.name); });

} // namespace
