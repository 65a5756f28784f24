// The engine frame through the built plug-in: routing and output stage with every unit cold,
// the output gain glide, and blocks without buffers; the units' settings the frame fills.
#include "product/tarnwel.h"
#include "tests/plugin_fixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

using testing_support::newInstance;
using testing_support::StereoBuffers;

// Runs blocks through a tarnwel instance and compares the samples with softClip of the input times
// kScale, then reads the static helpers and the units' settings without any audio. The block tests
// start from coldInstance, which returns a resumed instance with the reverb off, so the dry signal
// can be predicted sample by sample. Tests share no instance, but within a test the calls build on
// each other: buffers and the output gain carry over from one process call to the next. The
// settings test skips the host interface and builds Tarnwel objects directly, changing one
// parameter at a time.
constexpr float kScale = testing_support::kOutputScale;

// Parameters, sample rate and block size are all set before resume, so the reset there starts the
// engine from the final values and nothing is still gliding in the first block. The echo and the
// delay keep their default settings; only the reverb is switched off explicitly.
std::unique_ptr<host::Instance> coldInstance(bool parallel) {
    auto plugin = newInstance();
    plugin->setParameter(tarnwel::param::ReverbOn, 0.0f);
    plugin->setParameter(tarnwel::param::Routing, parallel ? 1.0f : 0.0f);
    plugin->setSampleRate(44100.0);
    plugin->setBlockSize(256);
    plugin->resume();
    return plugin;
}

TEST(EngineFrame, SoftClipCurve) {
    // Up to and including 0.9 the curve returns its input unchanged, which is why exact equality
    // is asked for here and a tolerance further down.
    EXPECT_EQ(tarnwel::softClip(0.9f), 0.9f);
    EXPECT_EQ(tarnwel::softClip(-0.3f), -0.3f);
    // The number equals 0.9 + 0.1 * tanh((1.0 - 0.9) / 0.1): tanh(1) is 0.761594, which gives
    // 0.9761594. The negative case pins the odd symmetry that the routing test relies on.
    EXPECT_FLOAT_EQ(tarnwel::softClip(1.0f), 0.9761594f);
    EXPECT_FLOAT_EQ(tarnwel::softClip(-1.0f), -0.9761594f);
    // The bound includes 1.0 because a fully saturated result may round to exactly that value.
    EXPECT_LE(tarnwel::softClip(1e30f), 1.0f);
    // Continuous at the knee.
    EXPECT_NEAR(tarnwel::softClip(0.9000001f), 0.9f, 1e-6f);
}

class ColdRouting : public ::testing::TestWithParam<bool> {};

TEST_P(ColdRouting, PassesTheDryInputThroughTheOutputStage) {
    auto plugin = coldInstance(GetParam());
    // Covers silence, both signs below the knee, the knee itself, and levels above it, including
    // one far beyond full scale.
    const float inputs[] = {0.0f, 0.5f, -0.25f, 0.9f, 1.0f, -1.0f, 4.0f};
    StereoBuffers buffers(7);
    for (int i = 0; i < 7; ++i) {
        buffers.inL()[i] = inputs[i];
        // The right channel carries the negated signal, so swapped channels give wrong signs and a
        // mono sum gives silence; either fails the comparison.
        buffers.inR()[i] = -inputs[i];
    }
    plugin->process(buffers.in, buffers.out, 7);
    for (int i = 0; i < 7; ++i) {
        // Clip first, then scale: the clip is not linear, so the opposite order would give other
        // values above the knee.
        const float expected = tarnwel::softClip(inputs[i]) * kScale;
        // "Output" at 0 dB stores a gain a few ULP from 1.
        EXPECT_FLOAT_EQ(buffers.outL()[i], expected) << i;
        // Negating the expectation is valid because the clip is odd: softClip(-x) equals
        // -softClip(x).
        EXPECT_FLOAT_EQ(buffers.outR()[i], -expected) << i;
    }
    // Index 4 is the input 1.0. The literal checks the output without calling softClip, so an
    // altered curve cannot hide by changing both sides of the comparison.
    EXPECT_FLOAT_EQ(buffers.outL()[4], 0.9761594f * kScale);
    EXPECT_TRUE(buffers.guardsIntact());
}

// Both routings run against the same expectation. With the units cold, parallel must not add the
// dry signal once per branch, and series must not lose it.
INSTANTIATE_TEST_SUITE_P(SeriesAndParallel, ColdRouting, ::testing::Values(false, true));

TEST(EngineFrame, NonFiniteSamplesBecomeSilenceOnTheirChannelOnly) {
    auto plugin = coldInstance(false);
    StereoBuffers buffers(4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Three bad samples come first and a good one last, so the final check also shows that no bad
    // value lingered in the engine's state.
    const float left[] = {nan, inf, -inf, 0.5f};
    for (int i = 0; i < 4; ++i) {
        buffers.inL()[i] = left[i];
        buffers.inR()[i] = 0.25f;
    }
    plugin->process(buffers.in, buffers.out, 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buffers.outL()[i], 0.0f) << i;
        // The right channel is checked at the same frames where the left one is silenced, so
        // muting the whole frame would fail.
        EXPECT_FLOAT_EQ(buffers.outR()[i], 0.25f * kScale) << i;
    }
    EXPECT_FLOAT_EQ(buffers.outL()[3], 0.5f * kScale);
}

TEST(EngineFrame, OutputGainGlidesOverTwentyMilliseconds) {
    auto plugin = coldInstance(false);
    // The gain is set before resume so that the block starts at -24 dB instead of gliding down
    // from the default.
    plugin->setParameter(tarnwel::param::Output, 0.0f); // -24 dB
    plugin->resume();                                   // a reset jumps the gain to its target
    const int32_t frames = 882;                         // 0.02 s at 44100 Hz
    StereoBuffers buffers(frames);
    // The level stays small so that the clip does not interfere: even at +12 dB, 0.01 becomes
    // about 0.04, far below the knee at 0.9.
    std::fill(buffers.inL(), buffers.inL() + frames, 0.01f);
    plugin->process(buffers.in, buffers.out, frames);
    const float low = std::pow(10.0f, -24.0f / 20.0f);
    // Dividing by the input and kScale leaves the gain alone. The first sample must already have
    // it, about 0.0631.
    EXPECT_NEAR(buffers.outL()[0] / (0.01f * kScale), low, 1e-5f);

    // No resume follows this change, so the gain must move from its old value during the next
    // block.
    plugin->setParameter(tarnwel::param::Output, 1.0f); // +12 dB
    plugin->process(buffers.in, buffers.out, frames);
    const float high = std::pow(10.0f, 12.0f / 20.0f);
    const float reached = buffers.outL()[frames - 1] / (0.01f * kScale);
    // Twenty milliseconds is the time constant, not the full length of the glide: after 882 frames
    // an exponential approach has covered 1 - 1/e, or 63.2 %, of the way. From 0.0631 towards
    // 3.981 that is a gain of about 2.54.
    EXPECT_NEAR((reached - low) / (high - low), 1.0f - std::exp(-1.0f), 0.01f);
}

TEST(EngineFrame, BlocksWithoutBuffersWriteSilenceWhereTheyCan) {
    auto plugin = coldInstance(false);
    StereoBuffers buffers(32);
    // A non-zero fill makes written silence distinguishable from an output left alone.
    std::fill(buffers.outL(), buffers.outL() + 32, 9.0f);
    std::fill(buffers.outR(), buffers.outR() + 32, 9.0f);
    plugin->process(nullptr, buffers.out, 32);
    EXPECT_EQ(buffers.outL()[31], 0.0f);
    EXPECT_EQ(buffers.outR()[0], 0.0f);

    float* noFirstInput[2] = {nullptr, buffers.inR()};
    plugin->process(noFirstInput, buffers.out, 32);
    EXPECT_EQ(buffers.outR()[5], 0.0f);

    // With no output array there is nowhere to write, so the check is that the call returns.
    plugin->process(buffers.in, nullptr, 32);
    float* noFirstOutput[2] = {nullptr, buffers.outR()};
    // Filled again because the earlier blocks have already zeroed this channel.
    std::fill(buffers.outR(), buffers.outR() + 32, 9.0f);
    // A missing first output must not stop the second from being silenced.
    plugin->process(buffers.in, noFirstOutput, 32);
    EXPECT_EQ(buffers.outR()[7], 0.0f);
    EXPECT_TRUE(buffers.guardsIntact());
}

TEST(EngineFrame, SingleChannelBuffersAreSharedByBothSides) {
    auto plugin = coldInstance(false);
    StereoBuffers buffers(8);
    std::fill(buffers.inL(), buffers.inL() + 8, 0.5f);
    // A null second pointer marks a mono buffer. Both sides then use the one channel, and the
    // result must stay at 0.5 times kScale, not double through summing.
    float* mono[2] = {buffers.inL(), nullptr};
    float* out[2] = {buffers.outL(), nullptr};
    plugin->process(mono, out, 8);
    EXPECT_FLOAT_EQ(buffers.outL()[3], 0.5f * kScale);
}

TEST(EngineFrame, SampleRatesNoEngineCanRunAreReplaced) {
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(48000.0), 48000.0f);
    // An unusual but positive, finite rate passes through, merely narrowed to float.
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(1234.5678), 1234.5678f);
    // Zero, negative, NaN and infinite rates fall back to 44100, whereas the finite but huge rate
    // at the end is held to a ceiling of 768000.
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(0.0), 44100.0f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(-48000.0), 44100.0f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(std::nan("")), 44100.0f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(INFINITY), 44100.0f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(1e12), 768000.0f);
}

// The units' settings as the frame fills them: every field from its own parameter, and a fresh
// instance's settings are the settings structs' initial values (which the unit tests start from).
TEST(EngineFrame, UnitSettingsComeFromTheirOwnParameters) {
    namespace param = tarnwel::param;
    tarnwel::Tarnwel fresh;
    // One row ties a parameter to the settings field it must fill. Values are compared as double
    // so that bool, integer, enum and float fields fit one table.
    struct Field {
        int32_t index;
        float low, high; // two plain values that read back exactly
        std::function<double(const tarnwel::Tarnwel&)> read;
        double initial; // the settings structs' value
    };
    const auto d = [](auto v) { return static_cast<double>(v); };
    const dsp::TapeEchoSettings echo0;
    const dsp::DigitalDelaySettings delay0;
    const dsp::ReverbSettings reverb0;
    // Turns a field selector into a reader that fetches the settings anew on each call, so it sees
    // the instance's current parameters.
    const auto echo = [](auto f) {
        return [f](const tarnwel::Tarnwel& t) { return static_cast<double>(f(t.echoSettings())); };
    };
    // The tempo is an argument, not a parameter, so it is held at 120 and cannot cause a
    // difference between two instances.
    const auto delay = [](auto f) {
        return [f](const tarnwel::Tarnwel& t) {
            return static_cast<double>(f(t.delaySettings(120.0)));
        };
    };
    const auto reverb = [](auto f) {
        return
            [f](const tarnwel::Tarnwel& t) { return static_cast<double>(f(t.reverbSettings())); };
    };
    using E = dsp::TapeEchoSettings;
    using D = dsp::DigitalDelaySettings;
    using R = dsp::ReverbSettings;
    const Field fields[] = {
        {param::EchoOn, 0, 1, echo([](const E& s) { return s.on; }), d(echo0.on)},
        {param::EchoHeads, 0, 6, echo([](const E& s) { return s.heads; }), d(echo0.heads)},
        {param::EchoRate, 40, 400, echo([](const E& s) { return s.rateMs; }), d(echo0.rateMs)},
        {param::EchoIntensity, 0, 110, echo([](const E& s) { return s.intensity; }),
         d(echo0.intensity)},
        {param::EchoVolume, 0, 100, echo([](const E& s) { return s.volume; }), d(echo0.volume)},
        {param::EchoBass, -100, 100, echo([](const E& s) { return s.bass; }), d(echo0.bass)},
        {param::EchoTreble, -100, 100, echo([](const E& s) { return s.treble; }), d(echo0.treble)},
        {param::EchoWow, 0, 100, echo([](const E& s) { return s.wow; }), d(echo0.wow)},
        {param::EchoSaturation, 0, 100, echo([](const E& s) { return s.saturation; }),
         d(echo0.saturation)},
        {param::DelayOn, 0, 1, delay([](const D& s) { return s.on; }), d(delay0.on)},
        {param::DelaySync, 0, 1, delay([](const D& s) { return s.synced; }), d(delay0.synced)},
        {param::DelayTime, 10, 2000, delay([](const D& s) { return s.timeMs; }), d(delay0.timeMs)},
        {param::DelayDivision, 0, 16, delay([](const D& s) { return s.syncBeats; }),
         d(delay0.syncBeats)},
        {param::DelayFeedback, 0, 100, delay([](const D& s) { return s.feedback; }),
         d(delay0.feedback)},
        {param::DelayPingPong, 0, 1, delay([](const D& s) { return s.pingPong; }),
         d(delay0.pingPong)},
        {param::DelayLowCut, 20, 2000, delay([](const D& s) { return s.lowCutHz; }),
         d(delay0.lowCutHz)},
        {param::DelayHighCut, 500, 18000, delay([](const D& s) { return s.highCutHz; }),
         d(delay0.highCutHz)},
        {param::DelayMix, 0, 100, delay([](const D& s) { return s.mix; }), d(delay0.mix)},
        {param::ReverbOn, 0, 1, reverb([](const R& s) { return s.on; }), d(reverb0.on)},
        {param::ReverbType, 0, 5, reverb([](const R& s) { return s.type; }), d(reverb0.type)},
        {param::ReverbMix, 0, 100, reverb([](const R& s) { return s.mix; }), d(reverb0.mix)},
        {param::ReverbDecay, 0.2f, 30, reverb([](const R& s) { return s.decaySeconds; }),
         d(reverb0.decaySeconds)},
        {param::ReverbSize, 0, 100, reverb([](const R& s) { return s.size; }), d(reverb0.size)},
        {param::ReverbPreDelay, 0, 250, reverb([](const R& s) { return s.preDelayMs; }),
         d(reverb0.preDelayMs)},
        {param::ReverbDamping, 0, 100, reverb([](const R& s) { return s.damping; }),
         d(reverb0.damping)},
        {param::ReverbLowCut, 20, 1000, reverb([](const R& s) { return s.lowCutHz; }),
         d(reverb0.lowCutHz)},
        {param::ReverbMod, 0, 100, reverb([](const R& s) { return s.modulation; }),
         d(reverb0.modulation)},
        {param::ReverbDiffusion, 0, 100, reverb([](const R& s) { return s.diffusion; }),
         d(reverb0.diffusion)},
        {param::ShimmerAmount, 0, 100, reverb([](const R& s) { return s.shimmer; }),
         d(reverb0.shimmer)},
        {param::ShimmerPitch, 0, 4, reverb([](const R& s) { return s.shimmerPitch; }),
         d(reverb0.shimmerPitch)},
        {param::ShimmerTone, 0, 100, reverb([](const R& s) { return s.shimmerTone; }),
         d(reverb0.shimmerTone)},
        {param::ReverseLength, 150, 2500, reverb([](const R& s) { return s.reverseMs; }),
         d(reverb0.reverseMs)},
    };
    // The tolerance is relative to the initial value, so a field whose initial value is 0 must
    // read exactly 0.
    for (const Field& f : fields) {
        SCOPED_TRACE(f.index);
        // The plain value a fresh instance holds, within the rounding of its normalised cell.
        EXPECT_NEAR(f.read(fresh), f.initial, 1e-5 * std::fabs(f.initial));
        // Each end of the range reaches this field alone (the division as its beats).
        for (const float plain : {f.low, f.high}) {
            // A new instance for each value keeps this the one parameter that differs from fresh.
            tarnwel::Tarnwel t;
            t.setPlainValue(f.index, plain);
            // A division is stored as an index but read as beats, so plain value 16 is expected to
            // read as kNoteDivisions[16].beats.
            const double expected =
                f.index == param::DelayDivision
                    ? static_cast<double>(tarnwel::kNoteDivisions[static_cast<int>(plain)].beats)
                    : static_cast<double>(plain);
            EXPECT_EQ(f.read(t), expected);
            // Catches a field wired to a second parameter. Comparing with fresh instead of the
            // initial value permits exact equality, since both instances hold the same unchanged
            // cells.
            for (const Field& other : fields) {
                if (other.index == f.index) continue;
                EXPECT_EQ(other.read(t), other.read(fresh)) << other.index;
            }
        }
    }
    EXPECT_EQ(fresh.delaySettings(97.5).tempo, 97.5);
    // Divisions beyond the table are held to its ends.
    EXPECT_EQ(tarnwel::Tarnwel::divisionBeats(-3), tarnwel::kNoteDivisions[0].beats);
    EXPECT_EQ(tarnwel::Tarnwel::divisionBeats(40), tarnwel::kNoteDivisions[16].beats);
}

} // namespace
