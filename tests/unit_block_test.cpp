// The units' block paths against their frame-by-frame path: processBlock must give bit for bit
// the samples that processSample gives, through glides, settled stretches, switching off and on,
// odd block sizes and inputs that are not finite. The block path takes shortcuts only while the
// unit's smoothers are settled, so the automation below leaves long stretches untouched.
#include "dsp/digital_delay.h"
#include "dsp/tape_echo.h"
#include "product/tarnwel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace param = tarnwel::param;

void update(dsp::TapeEcho& unit, const rad::Plugin& plugin, double) {
    unit.updateParameters(plugin);
}
void update(dsp::DigitalDelay& unit, const rad::Plugin& plugin, double tempo) {
    unit.updateParameters(plugin, tempo);
}

struct Automated {
    int32_t index;
    float low, high; // plain range drawn from
};

// Renders the same input through two instances of a unit, one frame by frame and one by blocks,
// and returns the first frame where they differ (-1: none).
template <typename Unit>
int64_t firstDifference(float rate, bool wetOnly, const std::vector<Automated>& automated,
                        const std::vector<std::pair<int32_t, float>>& fixed, uint32_t seed) {
    tarnwel::Tarnwel plugin; // the parameter store
    for (const auto& [index, plain] : fixed) plugin.setPlainValue(index, plain);
    Unit bySample, byBlock;
    bySample.prepare(rate);
    byBlock.prepare(rate);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit01(0.0f, 1.0f);
    const auto total = static_cast<int64_t>(8.0f * rate);
    std::vector<float> l, r, l2, r2;
    double tempo = 120.0;
    for (int64_t start = 0; start < total;) {
        // Mostly settled stretches; now and then a change, a tempo step or a switch off and on.
        if (rng() % 24 == 0) {
            const Automated& a = automated[rng() % automated.size()];
            plugin.setPlainValue(a.index, a.low + (a.high - a.low) * unit01(rng));
        }
        if (rng() % 60 == 0) tempo = 60.0 + 120.0 * static_cast<double>(unit01(rng));
        const auto n = static_cast<int32_t>(1 + rng() % 300);
        l.resize(static_cast<size_t>(n));
        r.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            l[static_cast<size_t>(i)] = 1.6f * unit01(rng) - 0.8f;
            r[static_cast<size_t>(i)] = 1.6f * unit01(rng) - 0.8f;
        }
        if (rng() % 40 == 0) {
            const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), -0.0f, 1e-41f, 3e30f};
            l[rng() % static_cast<uint32_t>(n)] = odd[rng() % 5];
            r[rng() % static_cast<uint32_t>(n)] = odd[rng() % 5];
        }
        if (rng() % 3 == 0) // silence: the loop decays toward its floor
            for (int32_t i = 0; i < n; ++i)
                l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = 0.0f;
        update(bySample, plugin, tempo);
        update(byBlock, plugin, tempo);
        l2 = l;
        r2 = r;
        for (int32_t i = 0; i < n; ++i)
            bySample.processSample(l[static_cast<size_t>(i)], r[static_cast<size_t>(i)], wetOnly);
        byBlock.processBlock(l2.data(), r2.data(), n, wetOnly);
        if (std::memcmp(l.data(), l2.data(), l.size() * sizeof(float)) != 0 ||
            std::memcmp(r.data(), r2.data(), r.size() * sizeof(float)) != 0)
            return start;
        start += n;
    }
    return -1;
}

TEST(UnitBlocks, TapeEchoBlocksMatchFrames) {
    const std::vector<Automated> automated = {
        {param::EchoOn, 0.0f, 1.0f},          {param::EchoHeads, 0.0f, 6.0f},
        {param::EchoRate, 40.0f, 400.0f},     {param::EchoIntensity, 0.0f, 110.0f},
        {param::EchoVolume, 0.0f, 100.0f},    {param::EchoBass, -100.0f, 100.0f},
        {param::EchoTreble, -100.0f, 100.0f}, {param::EchoWow, 0.0f, 100.0f},
        {param::EchoSaturation, 0.0f, 100.0f}};
    // A low rate lets the slowest glide (the rate, 0.18 s) settle within a few blocks' time.
    for (const float rate : {8000.0f, 48000.0f})
        for (const bool wetOnly : {false, true})
            for (uint32_t seed = 1; seed <= 3; ++seed)
                EXPECT_EQ(firstDifference<dsp::TapeEcho>(
                              rate, wetOnly, automated,
                              {{param::EchoOn, 1.0f}, {param::EchoIntensity, 100.0f}}, seed),
                          -1)
                    << "rate " << rate << " wet only " << wetOnly << " seed " << seed;
}

TEST(UnitBlocks, DigitalDelayBlocksMatchFrames) {
    const std::vector<Automated> automated = {
        {param::DelayOn, 0.0f, 1.0f},         {param::DelaySync, 0.0f, 1.0f},
        {param::DelayTime, 10.0f, 2000.0f},   {param::DelayDivision, 0.0f, 16.0f},
        {param::DelayFeedback, 0.0f, 100.0f}, {param::DelayPingPong, 0.0f, 1.0f},
        {param::DelayLowCut, 20.0f, 2000.0f}, {param::DelayHighCut, 500.0f, 18000.0f},
        {param::DelayMix, 0.0f, 100.0f}};
    for (const float rate : {8000.0f, 48000.0f})
        for (const bool wetOnly : {false, true})
            for (uint32_t seed = 1; seed <= 3; ++seed)
                EXPECT_EQ(firstDifference<dsp::DigitalDelay>(
                              rate, wetOnly, automated,
                              {{param::DelayOn, 1.0f}, {param::DelayFeedback, 95.0f}}, seed),
                          -1)
                    << "rate " << rate << " wet only " << wetOnly << " seed " << seed;
}

} // namespace
