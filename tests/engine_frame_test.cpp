// The engine frame through the built plug-in: routing and output stage with every unit cold,
// the output gain glide, and blocks without buffers.
#include "product/tarnwel.h"
#include "tests/plugin_fixture.h"

#include <cmath>
#include <limits>

namespace {

using testing_support::newInstance;
using testing_support::StereoBuffers;

constexpr float kScale = 0.81283f;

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
    EXPECT_EQ(tarnwel::softClip(0.9f), 0.9f);
    EXPECT_EQ(tarnwel::softClip(-0.3f), -0.3f);
    EXPECT_FLOAT_EQ(tarnwel::softClip(1.0f), 0.9761594f);
    EXPECT_FLOAT_EQ(tarnwel::softClip(-1.0f), -0.9761594f);
    EXPECT_LE(tarnwel::softClip(1e30f), 1.0f);
    // Continuous at the knee.
    EXPECT_NEAR(tarnwel::softClip(0.9000001f), 0.9f, 1e-6f);
}

class ColdRouting : public ::testing::TestWithParam<bool> {};

TEST_P(ColdRouting, PassesTheDryInputThroughTheOutputStage) {
    auto plugin = coldInstance(GetParam());
    const float inputs[] = {0.0f, 0.5f, -0.25f, 0.9f, 1.0f, -1.0f, 4.0f};
    StereoBuffers buffers(7);
    for (int i = 0; i < 7; ++i) {
        buffers.inL()[i] = inputs[i];
        buffers.inR()[i] = -inputs[i];
    }
    plugin->process(buffers.in, buffers.out, 7);
    for (int i = 0; i < 7; ++i) {
        const float expected = tarnwel::softClip(inputs[i]) * kScale;
        // "Output" at 0 dB stores a gain a few ULP from 1.
        EXPECT_FLOAT_EQ(buffers.outL()[i], expected) << i;
        EXPECT_FLOAT_EQ(buffers.outR()[i], -expected) << i;
    }
    EXPECT_FLOAT_EQ(buffers.outL()[4], 0.9761594f * kScale);
    EXPECT_TRUE(buffers.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(SeriesAndParallel, ColdRouting, ::testing::Values(false, true));

TEST(EngineFrame, NonFiniteSamplesBecomeSilenceOnTheirChannelOnly) {
    auto plugin = coldInstance(false);
    StereoBuffers buffers(4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float left[] = {nan, inf, -inf, 0.5f};
    for (int i = 0; i < 4; ++i) {
        buffers.inL()[i] = left[i];
        buffers.inR()[i] = 0.25f;
    }
    plugin->process(buffers.in, buffers.out, 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buffers.outL()[i], 0.0f) << i;
        EXPECT_FLOAT_EQ(buffers.outR()[i], 0.25f * kScale) << i;
    }
    EXPECT_FLOAT_EQ(buffers.outL()[3], 0.5f * kScale);
}

TEST(EngineFrame, OutputGainGlidesOverTwentyMilliseconds) {
    auto plugin = coldInstance(false);
    plugin->setParameter(tarnwel::param::Output, 0.0f); // -24 dB
    plugin->resume();                                   // a reset jumps the gain to its target
    const int32_t frames = 882;                         // 0.02 s at 44100 Hz
    StereoBuffers buffers(frames);
    std::fill(buffers.inL(), buffers.inL() + frames, 0.01f);
    plugin->process(buffers.in, buffers.out, frames);
    const float low = std::pow(10.0f, -24.0f / 20.0f);
    EXPECT_NEAR(buffers.outL()[0] / (0.01f * kScale), low, 1e-5f);

    plugin->setParameter(tarnwel::param::Output, 1.0f); // +12 dB
    plugin->process(buffers.in, buffers.out, frames);
    const float high = std::pow(10.0f, 12.0f / 20.0f);
    const float reached = buffers.outL()[frames - 1] / (0.01f * kScale);
    EXPECT_NEAR((reached - low) / (high - low), 1.0f - std::exp(-1.0f), 0.01f);
}

TEST(EngineFrame, BlocksWithoutBuffersWriteSilenceWhereTheyCan) {
    auto plugin = coldInstance(false);
    StereoBuffers buffers(32);
    std::fill(buffers.outL(), buffers.outL() + 32, 9.0f);
    std::fill(buffers.outR(), buffers.outR() + 32, 9.0f);
    plugin->process(nullptr, buffers.out, 32);
    EXPECT_EQ(buffers.outL()[31], 0.0f);
    EXPECT_EQ(buffers.outR()[0], 0.0f);

    float* noFirstInput[2] = {nullptr, buffers.inR()};
    plugin->process(noFirstInput, buffers.out, 32);
    EXPECT_EQ(buffers.outR()[5], 0.0f);

    plugin->process(buffers.in, nullptr, 32);
    float* noFirstOutput[2] = {nullptr, buffers.outR()};
    std::fill(buffers.outR(), buffers.outR() + 32, 9.0f);
    plugin->process(buffers.in, noFirstOutput, 32);
    EXPECT_EQ(buffers.outR()[7], 0.0f);
    EXPECT_TRUE(buffers.guardsIntact());
}

TEST(EngineFrame, SingleChannelBuffersAreSharedByBothSides) {
    auto plugin = coldInstance(false);
    StereoBuffers buffers(8);
    std::fill(buffers.inL(), buffers.inL() + 8, 0.5f);
    float* mono[2] = {buffers.inL(), nullptr};
    float* out[2] = {buffers.outL(), nullptr};
    plugin->process(mono, out, 8);
    EXPECT_FLOAT_EQ(buffers.outL()[3], 0.5f * kScale);
}

TEST(EngineFrame, SampleRatesNoEngineCanRunAreReplaced) {
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(48000.0), 48000.0f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(1234.5678), 1234.5678f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(0.0), 44100.0f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(-48000.0), 44100.0f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(std::nan("")), 44100.0f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(INFINITY), 44100.0f);
    EXPECT_EQ(tarnwel::Tarnwel::engineSampleRate(1e12), 768000.0f);
}

} // namespace
