// The life cycle every effect unit shares, checked on the tape echo and the digital delay alike:
// silent and transparent while cold, the on/off fade, and a loop that keeps running while off.
#include "tests/unit_rig.h"

#include <gtest/gtest.h>

namespace {

using testing_support::Stereo;

constexpr float kFs = 44100.0f;
constexpr size_t kDelay = 4410; // both units set to 100 ms, one clean repeat, full level

struct EchoSetup {
    using Unit = dsp::TapeEcho;
    static void configure(testing_support::UnitRig<Unit>& rig) {
        rig.settings.heads = 0;
        rig.settings.rateMs = 100.0f;
        rig.settings.intensity = 0.0f;
        rig.settings.volume = 100.0f;
        rig.settings.wow = 0.0f;
        rig.settings.bass = 0.0f;
        rig.settings.treble = 0.0f;
    }
};

struct DelaySetup {
    using Unit = dsp::DigitalDelay;
    static void configure(testing_support::UnitRig<Unit>& rig) {
        rig.settings.synced = false;
        rig.settings.timeMs = 100.0f;
        rig.settings.feedback = 0.0f;
        rig.settings.pingPong = false;
        rig.settings.mix = 100.0f;
    }
};

template <typename Setup> class UnitLifecycle : public ::testing::Test {
protected:
    using Rig = testing_support::UnitRig<typename Setup::Unit>;
    std::unique_ptr<Rig> makeRig(bool on) {
        auto rig = std::make_unique<Rig>(kFs);
        Setup::configure(*rig);
        rig->settings.on = on;
        return rig;
    }
    static Stereo impulseAt(size_t frame, size_t frames) {
        Stereo in(frames);
        in.left[frame] = 0.5f;
        in.right[frame] = -0.25f;
        return in;
    }
};

using Units = ::testing::Types<EchoSetup, DelaySetup>;
TYPED_TEST_SUITE(UnitLifecycle, Units);

// Before the first switch-on the unit is transparent in series and silent in parallel, and what
// it was given then is not in its lines when it starts.
TYPED_TEST(UnitLifecycle, ColdUnitPassesThroughAndStartsEmpty) {
    auto rig = this->makeRig(false);
    Stereo in(3000);
    for (size_t i = 0; i < in.size(); ++i) {
        in.left[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        in.right[i] = -in.left[i];
    }
    const Stereo series = rig->render(in, false);
    EXPECT_EQ(series.left, in.left);
    EXPECT_EQ(series.right, in.right);
    const Stereo parallel = rig->render(in, true);
    EXPECT_EQ(parallel.left, std::vector<float>(in.size(), 0.0f));

    rig->settings.on = true;
    const Stereo after = rig->silence(2 * kDelay);
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after.left[i], 0.0f) << i;
}

// Switching off fades the output with the 15 ms smoother: 15 ms after the switch the repeat is
// at 1/e of what an unswitched unit plays, and the output is the dry input soon after.
TYPED_TEST(UnitLifecycle, SwitchingOffFadesOutOverFifteenMilliseconds) {
    auto on = this->makeRig(true);
    auto off = this->makeRig(true);
    const size_t n = 3 * kDelay;
    Stereo in(n);
    for (size_t i = 0; i < n; ++i)
        in.left[i] = in.right[i] = 0.4f * std::sin(0.03f * static_cast<float>(i));
    const size_t switchAt = 2 * kDelay - (2 * kDelay) % 64; // a block boundary
    const Stereo reference = on->render(in, true);
    const Stereo faded = off->render(in, true, [&](size_t start) {
        if (start == switchAt) off->settings.on = false;
    });
    // Compare around 15 ms where the steady wet signal is large.
    const size_t at = testing_support::argMaxAbs(reference.left, switchAt + 640, switchAt + 700);
    const double ratio = static_cast<double>(faded.left[at] / reference.left[at]);
    const double tau = 0.015 * static_cast<double>(kFs);
    EXPECT_NEAR(ratio, std::exp(-static_cast<double>(at - switchAt) / tau), 0.003);
    for (size_t i = switchAt + 15 * 662; i < n; ++i)
        ASSERT_LT(std::fabs(faded.left[i]), 1e-6f) << i;
}

// A unit switched off keeps its lines running: an impulse sent while it is off comes out once it
// is switched on again, faded in, instead of being cleared away.
TYPED_TEST(UnitLifecycle, LoopKeepsRunningWhileOffAndIsNotClearedAgain) {
    auto rig = this->makeRig(true);
    rig->silence(static_cast<size_t>(kFs));
    rig->settings.on = false;
    rig->silence(static_cast<size_t>(kFs));
    const size_t switchOn = 2048; // 46 ms: three time constants of the fade before the repeat
    const Stereo out = rig->render(this->impulseAt(0, kDelay + 100), true, [&](size_t start) {
        if (start == switchOn) rig->settings.on = true;
    });
    EXPECT_EQ(testing_support::argMaxAbs(out.left, 0, out.size()), kDelay);
    const double fade = 1.0 - std::exp(-static_cast<double>(kDelay - switchOn + 1) /
                                       (0.015 * static_cast<double>(kFs)));

    auto fresh = this->makeRig(true);
    fresh->silence(static_cast<size_t>(kFs));
    const Stereo steady = fresh->render(this->impulseAt(0, kDelay + 100), true);
    EXPECT_NEAR(static_cast<double>(out.left[kDelay] / steady.left[kDelay]), fade, 0.003);
    EXPECT_NEAR(static_cast<double>(out.right[kDelay] / steady.right[kDelay]), fade, 0.003);
}

} // namespace
