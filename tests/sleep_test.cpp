// Sleep when silent, through the built plug-in as a host drives it. An instance whose input has
// gone silent and whose units hold nothing above -150 dBFS stops running them and writes exact
// silence; it wakes in the block of the first non-zero sample or of a change.
//
// The reference is a second instance fed the same input plus, in the silent stretches, one
// sample of the smallest normal float every 8192 frames: never half a second of silence, so it
// never sleeps. Until the first sleep both must agree bit for bit (but for a difference of the
// size of those samples, where they pass the dry path onto a tiny tail), which shows that they
// change nothing else and that watching for sleep leaves the sounding output alone.
#include "dsp/lanes.h"
#include "product/parameters.h"
#include "tests/plugin_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace tarnwel;
using testing_support::newInstance;
using testing_support::StereoBuffers;

constexpr double kRate = 22050.0; // a low rate keeps the runs cheap under emulation
constexpr int32_t kBlock = 256;
constexpr float kQuiet = 3.1622776e-8f; // -150 dBFS
constexpr int32_t kPokeEvery = 8192;
int32_t blocksFor(double seconds) { return static_cast<int32_t>(seconds * kRate / kBlock); }
constexpr float kResidue = 1e-30f; // far above what the keep-awake samples add

using Setting = testing_support::TextSetting;

struct Scenario {
    const char* name;
    std::vector<Setting> settings;
    Setting change; // made while asleep
    // The blocks the two sleeps start at, recorded on x86_64: every build decides alike.
    int64_t sleeps[2];
};

// Short decays keep the runs short; each unit and routing, the reverb's reverse and shimmer types.
const Scenario kScenarios[] = {
    {"series, all units",
     {{param::EchoOn, "On"},
      {param::EchoHeads, "1+3"},
      {param::EchoRate, "120"},
      {param::EchoIntensity, "40"},
      {param::DelayOn, "On"},
      {param::DelayTime, "103.7"},
      {param::DelayFeedback, "30"},
      {param::ReverbType, "Hall"},
      {param::ReverbDecay, "0.6"}},
     {param::EchoRate, "200"},
     {196096, 380160}},
    {"parallel, echo and reverb",
     {{param::EchoOn, "On"},
      {param::EchoIntensity, "40"},
      {param::ReverbType, "Plate"},
      {param::ReverbDecay, "0.8"},
      {param::Routing, "Parallel"}},
     {param::Output, "-6"},
     {124928, 243712}},
    {"delay whose repeat comes after one and a half seconds of silence",
     {{param::DelayOn, "On"},
      {param::DelayTime, "1503.7"},
      {param::DelayFeedback, "0"},
      {param::DelayMix, "50"},
      {param::ReverbType, "Room"},
      {param::ReverbDecay, "0.6"}},
     {param::DelayMix, "80"},
     {98560, 199680}},
    {"reverse",
     {{param::ReverbType, "Reverse"},
      {param::ReverseLength, "900"},
      {param::ReverbDecay, "0.5"},
      {param::ReverbMix, "100"}},
     {param::ReverbSize, "90"},
     {100608, 198400}},
    {"shimmer",
     {{param::ReverbType, "Shimmer"},
      {param::ShimmerAmount, "60"},
      {param::ReverbDecay, "0.8"},
      {param::ReverbMix, "50"}},
     {param::ShimmerAmount, "20"},
     {64768, 119808}},
};

// The instance that may sleep (a) and its reference (b), fed block by block.
class Pair {
public:
    explicit Pair(const Scenario& s) : buffers{StereoBuffers(kBlock), StereoBuffers(kBlock)} {
        for (auto& p : plugins) {
            p = newInstance();
            for (const Setting& setting : s.settings)
                EXPECT_TRUE(p->setParamText(setting.index, setting.text)) << setting.text;
            p->setSampleRate(kRate);
            p->setBlockSize(kBlock);
            p->resume();
        }
    }

    host::Instance& a() { return *plugins[0]; }
    host::Instance& b() { return *plugins[1]; }
    void both(const std::function<void(host::Instance&)>& f) {
        f(a());
        f(b());
    }

    // One block; input(frame, left, right) fills the shared input, the reference's copy gets its
    // keep-awake samples where the input is silent.
    template <typename Input> void run(Input input) {
        for (int32_t i = 0; i < kBlock; ++i) {
            float l = 0.0f, r = 0.0f;
            input(frame + i, l, r);
            buffers[0].inL()[i] = buffers[1].inL()[i] = l;
            buffers[0].inR()[i] = buffers[1].inR()[i] = r;
            if (l == 0.0f && r == 0.0f && (frame + i) % kPokeEvery == 0)
                buffers[1].inL()[i] = std::numeric_limits<float>::min();
        }
        for (int k = 0; k < 2; ++k) plugins[k]->process(buffers[k].in, buffers[k].out, kBlock);
        frame += kBlock;
    }
    void silence() {
        run([](int64_t, float& l, float& r) { l = r = 0.0f; });
    }

    float out(int k, int channel, int32_t i) { return buffers[k].out[channel][i]; }
    // Bit for bit, but for what the keep-awake samples themselves add where the output is tiny.
    bool same() {
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kBlock; ++i) {
                const float x = out(0, c, i), y = out(1, c, i);
                if (std::memcmp(&x, &y, sizeof x) != 0 &&
                    !(std::fabs(x - y) <= 4.0f * std::numeric_limits<float>::min()))
                    return false;
            }
        return true;
    }
    float peak(int k) {
        float p = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kBlock; ++i) p = std::max(p, std::fabs(out(k, c, i)));
        return p;
    }
    float largestDifference() {
        float d = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kBlock; ++i)
                d = std::max(d, std::fabs(out(0, c, i) - out(1, c, i)));
        return d;
    }

    int64_t frame = 0; // of the next block

private:
    std::unique_ptr<host::Instance> plugins[2];
    StereoBuffers buffers[2];
};

// A noise burst, then silence.
void burst(Pair& pair, int32_t blocks) {
    uint32_t seed = 0x2545F491u;
    for (int32_t b = 0; b < blocks; ++b)
        pair.run([&](int64_t, float& l, float& r) {
            seed = dsp::xorshift32(seed);
            l = static_cast<float>(static_cast<int32_t>(seed)) * 2.3283064e-10f;
            r = -0.5f * l;
        });
}

// Runs silence until the instance that may sleep writes silence where its reference still plays
// a residue (more than the keep-awake samples could add): the block it sleeps in. With bitForBit,
// every block before it must be the same. Returns the frame of that block, -1 after maxSeconds.
int64_t silenceUntilAsleep(Pair& pair, double maxSeconds, bool bitForBit) {
    const int64_t end = pair.frame + static_cast<int64_t>(maxSeconds * kRate);
    while (pair.frame < end) {
        pair.silence();
        if (pair.peak(0) == 0.0f && pair.peak(1) > kResidue) return pair.frame - kBlock;
        if (bitForBit && !pair.same()) {
            ADD_FAILURE() << "differs at frame " << pair.frame - kBlock << " before a sleep";
            return -1;
        }
    }
    return -1;
}

// Asleep for a while: exact silence, where the reference plays only what is below -150 dBFS.
void stayAsleep(Pair& pair, int32_t blocks) {
    for (int32_t b = 0; b < blocks; ++b) {
        pair.silence();
        ASSERT_EQ(pair.peak(0), 0.0f) << "at frame " << pair.frame - kBlock;
        ASSERT_LT(pair.peak(1), kQuiet) << "the reference at frame " << pair.frame - kBlock;
    }
}

// After waking, the two differ only by what the cleared state would have added: below -150 dBFS.
// The current block and blocks - 1 of silence after it; sounding: the reference plays more than
// -100 dBFS in that time.
void expectCloseFor(Pair& pair, int32_t blocks, const char* what, bool sounding = true) {
    float worst = 0.0f;
    float loudest = 0.0f;
    for (int32_t b = 0; b < blocks; ++b) {
        if (b > 0) pair.silence();
        worst = std::max(worst, pair.largestDifference());
        loudest = std::max(loudest, pair.peak(1));
    }
    std::printf("  %s: largest difference %.3g, peak %.3g\n", what, static_cast<double>(worst),
                static_cast<double>(loudest));
    if (sounding) {
        EXPECT_GT(loudest, 1e-5f) << what;
    }
    EXPECT_LT(worst, kQuiet) << what;
}

constexpr int32_t kImpulseAt = 77; // inside the block

class Sleep : public ::testing::TestWithParam<size_t> {};

TEST_P(Sleep, SleepsWhenQuietAndWakesWithinTheBlock) {
    const Scenario& s = kScenarios[GetParam()];
    SCOPED_TRACE(s.name);
    Pair pair(s);
    burst(pair, blocksFor(0.3));
    const int64_t slept = silenceUntilAsleep(pair, 12.0, true);
    ASSERT_GE(slept, 0) << "never slept";
    EXPECT_EQ(slept, s.sleeps[0]);
    stayAsleep(pair, 20);

    // One non-zero sample in the middle of a block.
    pair.run([&, at = pair.frame + kImpulseAt](int64_t i, float& l, float& r) {
        l = i == at ? 0.5f : 0.0f;
        r = 0.0f;
    });
    for (int32_t i = 0; i < kImpulseAt; ++i) ASSERT_EQ(pair.out(0, 0, i), 0.0f);
    // The sample itself is processed as the reference processes it (at 100 % mix of a reversed
    // tail both write 0 there, and what it starts is compared below).
    ASSERT_LT(std::fabs(pair.out(0, 0, kImpulseAt) - pair.out(1, 0, kImpulseAt)), kQuiet)
        << "the first sample was lost";
    expectCloseFor(pair, blocksFor(1.0), "after a sample");

    const int64_t sleptAgain = silenceUntilAsleep(pair, 12.0, false);
    ASSERT_GE(sleptAgain, 0) << "never slept again";
    EXPECT_EQ(sleptAgain, s.sleeps[1]);
    stayAsleep(pair, 4);
    // A change wakes it. More than half a second of silence follows, during which the glide
    // it starts must keep it awake (idle does not step smoothers), so that the sample that
    // comes later meets the glide where the reference has it.
    pair.both([&](host::Instance& p) { p.setParamText(s.change.index, s.change.text); });
    expectCloseFor(pair, blocksFor(0.8), "after a change", false);
    pair.run([&, at = pair.frame](int64_t i, float& l, float& r) {
        l = i == at ? 0.5f : 0.0f;
        r = l;
    });
    expectCloseFor(pair, blocksFor(1.0), "and a sample");
}

// What a unit holds counts before its level or mix: here the unit is not heard at all while its
// loop, tank or reversed-segment buffer still rings, and 1.6 s after the input stopped it is made
// heard. An instance that slept on its silent output would have lost the tail. (The first
// seconds let the smoothers settle from their start at 0, whose glide alone would keep it awake.)
INSTANTIATE_TEST_SUITE_P(Scenarios, Sleep,
                         ::testing::Range(size_t{0}, sizeof kScenarios / sizeof kScenarios[0]));

TEST(SleepWatch, WhatAUnitHoldsKeepsItAwake) {
    const struct {
        const char* name;
        std::vector<Setting> settings;
        Setting heard;
    } cases[] = {
        {"echo at volume 0",
         {{param::EchoOn, "On"},
          {param::EchoIntensity, "70"},
          {param::EchoVolume, "0"},
          {param::ReverbOn, "Off"}},
         {param::EchoVolume, "100"}},
        {"delay at mix 0",
         {{param::DelayOn, "On"},
          {param::DelayFeedback, "60"},
          {param::DelayMix, "0"},
          {param::ReverbOn, "Off"}},
         {param::DelayMix, "100"}},
        {"hall at mix 0",
         {{param::ReverbType, "Hall"}, {param::ReverbDecay, "2"}, {param::ReverbMix, "0"}},
         {param::ReverbMix, "100"}},
        // The tank has died away; the buffer a reversed segment plays from has not.
        {"reverse at mix 0",
         {{param::ReverbType, "Reverse"},
          {param::ReverbDecay, "0.2"},
          {param::ReverseLength, "2500"},
          {param::ReverbMix, "0"}},
         {param::ReverbMix, "100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair({c.name, c.settings, c.heard, {0, 0}});
        for (int32_t b = 0; b < blocksFor(2.5); ++b) pair.silence();
        burst(pair, blocksFor(0.3));
        for (int32_t b = 0; b < blocksFor(1.6); ++b) pair.silence();
        pair.both([&](host::Instance& p) { p.setParamText(c.heard.index, c.heard.text); });
        expectCloseFor(pair, blocksFor(2.5), "heard", true);
    }
}

} // namespace
