// The units' block paths against their frame-by-frame path: processBlock must give bit for bit
// the samples that processSample gives, through glides, settled stretches, switching off and on,
// odd block sizes and inputs that are not finite. The block path takes shortcuts only while the
// unit's smoothers are settled, so the automation below leaves long stretches untouched.
#include "dsp/digital_delay.h"
#include "dsp/reverb.h"
#include "dsp/tape_echo.h"
#include "framework/fpu.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

// One automated setting: sets its field from a draw u in [0, 1).
template <typename Settings> using Automated = std::function<void(Settings&, float)>;

void setTempo(dsp::TapeEchoSettings&, double) {}
void setTempo(dsp::ReverbSettings&, double) {}
void setTempo(dsp::DigitalDelaySettings& s, double tempo) { s.tempo = tempo; }

// Renders the same input through two instances of a unit, one frame by frame and one by blocks,
// and returns the first frame where they differ (-1: none).
template <typename Unit, typename Settings>
int64_t firstDifference(float rate, bool wetOnly, const std::vector<Automated<Settings>>& automated,
                        Settings settings, uint32_t seed) {
    // The reverb holds long lines: on the heap. The engine's block frame flushes subnormals to
    // zero, as the NEON copy of a block path always does.
    rad::FlushToZeroScope flush;
    auto units = std::make_unique<Unit[]>(2);
    Unit& bySample = units[0];
    Unit& byBlock = units[1];
    bySample.prepare(rate);
    byBlock.prepare(rate);
    testing_support::Random rng(seed);
    const auto total = static_cast<int64_t>(8.0f * rate);
    std::vector<float> l, r, l2, r2;
    setTempo(settings, 120.0);
    for (int64_t start = 0; start < total;) {
        // Mostly settled stretches; now and then a change, a tempo step or a switch off and on.
        if (rng.next() % 24 == 0) automated[rng.next() % automated.size()](settings, rng.unit());
        if (rng.next() % 60 == 0)
            setTempo(settings, 60.0 + 120.0 * static_cast<double>(rng.unit()));
        const auto n = static_cast<int32_t>(1 + rng.next() % 300);
        l.resize(static_cast<size_t>(n));
        r.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            l[static_cast<size_t>(i)] = 1.6f * rng.unit() - 0.8f;
            r[static_cast<size_t>(i)] = 1.6f * rng.unit() - 0.8f;
        }
        if (rng.next() % 40 == 0) {
            const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), -0.0f, 1e-41f, 3e30f};
            l[rng.next() % static_cast<uint32_t>(n)] = odd[rng.next() % 5];
            r[rng.next() % static_cast<uint32_t>(n)] = odd[rng.next() % 5];
        }
        if (rng.next() % 3 == 0) // silence: the loop decays toward its floor
            for (int32_t i = 0; i < n; ++i)
                l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = 0.0f;
        bySample.updateParameters(settings);
        byBlock.updateParameters(settings);
        l2 = l;
        r2 = r;
        bySample.zeroQuietStates();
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

// Every rate and mode with three seeds from the printed one; a low rate lets the slowest glide
// (the echo's rate, 0.18 s) settle within a few blocks' time.
template <typename Unit, typename Settings>
void expectBlocksMatchFrames(const std::vector<Automated<Settings>>& automated,
                             const Settings& start, const char* what) {
    const uint32_t base = testing_support::testSeed(1, what);
    for (const float rate : {8000.0f, 48000.0f})
        for (const bool wetOnly : {false, true})
            for (uint32_t seed = base; seed < base + 3; ++seed)
                EXPECT_EQ(firstDifference<Unit>(rate, wetOnly, automated, start, seed), -1)
                    << "rate " << rate << " wet only " << wetOnly << " seed " << seed;
}

// A value drawn over [low, high].
float over(float u, float low, float high) { return low + (high - low) * u; }

TEST(UnitBlocks, TapeEchoBlocksMatchFrames) {
    using S = dsp::TapeEchoSettings;
    const std::vector<Automated<S>> automated = {
        [](S& s, float u) { s.on = u >= 0.5f; },
        [](S& s, float u) { s.heads = static_cast<int32_t>(std::lround(over(u, 0.0f, 6.0f))); },
        [](S& s, float u) { s.rateMs = over(u, 40.0f, 400.0f); },
        [](S& s, float u) { s.intensity = over(u, 0.0f, 110.0f); },
        [](S& s, float u) { s.volume = over(u, 0.0f, 100.0f); },
        [](S& s, float u) { s.bass = over(u, -100.0f, 100.0f); },
        [](S& s, float u) { s.treble = over(u, -100.0f, 100.0f); },
        [](S& s, float u) { s.wow = over(u, 0.0f, 100.0f); },
        [](S& s, float u) { s.saturation = over(u, 0.0f, 100.0f); }};
    S start;
    start.on = true;
    start.intensity = 100.0f;
    expectBlocksMatchFrames<dsp::TapeEcho>(automated, start, "tape echo automation (and +1, +2)");
}

TEST(UnitBlocks, DigitalDelayBlocksMatchFrames) {
    using S = dsp::DigitalDelaySettings;
    const std::vector<Automated<S>> automated = {
        [](S& s, float u) { s.on = u >= 0.5f; },
        [](S& s, float u) { s.synced = u >= 0.5f; },
        [](S& s, float u) { s.timeMs = over(u, 10.0f, 2000.0f); },
        [](S& s, float u) { s.syncBeats = over(u, 0.0625f, 8.0f); },
        [](S& s, float u) { s.feedback = over(u, 0.0f, 100.0f); },
        [](S& s, float u) { s.pingPong = u >= 0.5f; },
        [](S& s, float u) { s.lowCutHz = over(u, 20.0f, 2000.0f); },
        [](S& s, float u) { s.highCutHz = over(u, 500.0f, 18000.0f); },
        [](S& s, float u) { s.mix = over(u, 0.0f, 100.0f); }};
    S start;
    start.on = true;
    start.feedback = 95.0f;
    expectBlocksMatchFrames<dsp::DigitalDelay>(automated, start, "delay automation (and +1, +2)");
}

TEST(UnitBlocks, ReverbBlocksMatchFrames) {
    using S = dsp::ReverbSettings;
    const std::vector<Automated<S>> automated = {
        [](S& s, float u) { s.on = u >= 0.2f; },
        [](S& s, float u) { s.type = static_cast<int32_t>(over(u, 0.0f, 5.99f)); },
        [](S& s, float u) { s.mix = over(u, 0.0f, 100.0f); },
        [](S& s, float u) { s.decaySeconds = over(u, 0.2f, 30.0f); },
        [](S& s, float u) { s.size = over(u, 0.0f, 100.0f); },
        [](S& s, float u) { s.preDelayMs = over(u, 0.0f, 250.0f); },
        [](S& s, float u) { s.damping = over(u, 0.0f, 100.0f); },
        [](S& s, float u) { s.modulation = over(u, 0.0f, 100.0f); },
        [](S& s, float u) { s.shimmer = over(u, 0.0f, 100.0f); },
        [](S& s, float u) { s.reverseMs = over(u, 150.0f, 2500.0f); }};
    // A low rate lets the glides settle between changes (the settled blocks take shortcuts) and
    // keeps the long lines cheap under emulation.
    const uint32_t base = testing_support::testSeed(1, "reverb automation (and the next one)");
    for (const bool wetOnly : {false, true})
        for (uint32_t seed = base; seed < base + 2; ++seed)
            EXPECT_EQ(firstDifference<dsp::Reverb>(8000.0f, wetOnly, automated, S{}, seed), -1)
                << "wet only " << wetOnly << " seed " << seed;
}

} // namespace
