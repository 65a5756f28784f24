// Program selection as a host sees it: Tarnwel's factory programs read back through the value
// texts, the host notifications, the reset before the next block, and the lock groups and
// "Default" answers of the fixture product.
#include "tests/fixtures/fixture_host.h"

#include <array>
#include <utility>

using namespace rad::effectRequest;
using namespace tarnwel::param;
using namespace testing_support;

namespace {

constexpr int32_t kNumParams = Count;

struct FactoryProgram {
    const char* name;
    std::vector<std::pair<int32_t, const char*>> shown; // index and text where it differs
};

// The factory programs in order; every parameter not listed shows its default.
const std::vector<FactoryProgram> kFactory = {
    {"Plate",
     {{ReverbType, "Plate"},
      {ReverbDecay, "2.2"},
      {ReverbPreDelay, "0"},
      {ReverbDamping, "35"},
      {ReverbMix, "28"}}},
    {"Room",
     {{ReverbType, "Room"},
      {ReverbDecay, "0.8"},
      {ReverbPreDelay, "5"},
      {ReverbDamping, "60"},
      {ReverbMix, "25"}}},
    {"Hall", {{ReverbType, "Hall"}, {ReverbDecay, "3.2"}, {ReverbMix, "30"}}},
    {"Cathedral",
     {{ReverbType, "Cathedral"},
      {ReverbDecay, "9.0"},
      {ReverbPreDelay, "35"},
      {ReverbDamping, "40"},
      {ReverbMix, "38"}}},
    {"Shimmer",
     {{ReverbType, "Shimmer"},
      {ReverbDecay, "7.0"},
      {ReverbSize, "80"},
      {ShimmerAmount, "60"},
      {ShimmerPitch, "+12 st"},
      {ReverbMix, "45"},
      {ReverbMod, "50"}}},
    {"Fifth Shimmer",
     {{ReverbType, "Shimmer"},
      {ReverbDecay, "8.0"},
      {ReverbSize, "85"},
      {ShimmerAmount, "55"},
      {ShimmerPitch, "+7 st"},
      {ReverbMix, "45"}}},
    {"Deep Shimmer",
     {{ReverbType, "Shimmer"},
      {ReverbDecay, "12.0"},
      {ReverbSize, "90"},
      {ShimmerAmount, "50"},
      {ShimmerPitch, "-12 st"},
      {ShimmerTone, "30"},
      {ReverbMix, "50"}}},
    {"Sky Shimmer",
     {{ReverbType, "Shimmer"},
      {ReverbDecay, "10.0"},
      {ReverbSize, "90"},
      {ShimmerAmount, "45"},
      {ShimmerPitch, "+24 st"},
      {ShimmerTone, "75"},
      {ReverbMix, "50"}}},
    {"Reverse Swell",
     {{ReverbType, "Reverse"}, {ReverbDecay, "2.2"}, {ReverseLength, "900"}, {ReverbMix, "60"}}},
    {"Long Reverse",
     {{ReverbType, "Reverse"}, {ReverbDecay, "5.0"}, {ReverseLength, "1800"}, {ReverbMix, "55"}}},
    {"Space Echo 1+2",
     {{EchoOn, "On"},
      {EchoHeads, "1+2"},
      {EchoRate, "190"},
      {EchoIntensity, "45"},
      {EchoVolume, "55"},
      {ReverbMix, "20"}}},
    {"Space Echo All",
     {{EchoOn, "On"},
      {EchoHeads, "1+2+3"},
      {EchoRate, "120"},
      {EchoIntensity, "55"},
      {EchoWow, "40"},
      {EchoSaturation, "50"},
      {ReverbMix, "25"}}},
    {"Runaway Echo",
     {{EchoOn, "On"},
      {EchoHeads, "1+2"},
      {EchoRate, "160"},
      {EchoIntensity, "100"},
      {EchoSaturation, "70"},
      {EchoVolume, "45"},
      {ReverbOn, "Off"}}},
    {"Slap Delay",
     {{DelayOn, "On"},
      {DelayTime, "110"},
      {DelayFeedback, "12"},
      {DelayMix, "35"},
      {ReverbMix, "15"}}},
    {"Ping Pong 1/8",
     {{DelayOn, "On"},
      {DelaySync, "Sync"},
      {DelayDivision, "1/8"},
      {DelayPingPong, "On"},
      {DelayFeedback, "45"},
      {DelayMix, "35"}}},
    {"Dub Chamber",
     {{EchoOn, "On"},
      {EchoHeads, "2+3"},
      {EchoRate, "230"},
      {EchoIntensity, "70"},
      {EchoTreble, "-40"},
      {EchoBass, "-30"},
      {ReverbDecay, "4.0"},
      {ReverbMix, "35"}}},
    {"Everything",
     {{ReverbType, "Shimmer"},
      {EchoOn, "On"},
      {EchoRate, "150"},
      {DelayOn, "On"},
      {DelayMix, "20"},
      {ShimmerAmount, "30"},
      {ReverbDecay, "5.5"},
      {ReverbMix, "40"}}},
};

std::array<std::string, kNumParams> expectedTexts(const FactoryProgram& program) {
    std::array<std::string, kNumParams> texts;
    for (int32_t i = 0; i < kNumParams; ++i)
        texts[static_cast<size_t>(i)] = kDefaultTexts[static_cast<size_t>(i)];
    for (const auto& [index, text] : program.shown) texts[static_cast<size_t>(index)] = text;
    return texts;
}

std::vector<float> normalisedValues(host::Instance& instance) {
    std::vector<float> values;
    for (int32_t i = 0; i < instance.numParams(); ++i) values.push_back(instance.getParameter(i));
    return values;
}

} // namespace

TEST(FactoryPrograms, ListedInOrderWithTheirNames) {
    auto tarnwel = newInstance();
    ASSERT_EQ(tarnwel->numPrograms(), static_cast<int32_t>(kFactory.size()));
    for (size_t p = 0; p < kFactory.size(); ++p)
        EXPECT_EQ(tarnwel->programName(static_cast<int32_t>(p)), kFactory[p].name) << p;
    char name[32] = "untouched";
    EXPECT_EQ(tarnwel->dispatch(kGetProgramNameAt, static_cast<int32_t>(kFactory.size()), 0, name),
              0);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(tarnwel->dispatch(kGetProgramNameAt, -1, 0, name), 0);
}

// Forward, then backward on the same instance: each program must carry every value, so
// nothing set by the program before it (the "Cathedral" pre-delay before "Hall", say) survives.
TEST(FactoryPrograms, EachSelectionShowsItsValuesAndNothingOfThePreviousOne) {
    auto tarnwel = newInstance();
    for (const int32_t number : {0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,  4,  3,  2,  1,  0}) {
        tarnwel->dispatch(kSetProgram, 0, number);
        const FactoryProgram& expected = kFactory[static_cast<size_t>(number)];
        ASSERT_EQ(tarnwel->dispatch(kGetProgram), number);
        EXPECT_EQ(tarnwel->text(kGetProgramName), expected.name);
        const auto texts = expectedTexts(expected);
        for (int32_t i = 0; i < kNumParams; ++i)
            EXPECT_EQ(tarnwel->paramDisplay(i), texts[static_cast<size_t>(i)])
                << expected.name << ", parameter " << i << " (" << tarnwel->paramName(i) << ")";
    }
}

// Request 0 goes out for exactly the parameters whose normalised value changed; request 42
// follows every selection.
TEST(ProgramSelection, NotifiesTheHostOfChangedValuesOnly) {
    auto tarnwel = newInstance();
    host::HostState& seen = tarnwel->state();

    // "Hall" differs from the defaults in "Verb Decay" only.
    tarnwel->dispatch(kSetProgram, 0, program("Hall"));
    EXPECT_EQ(seen.automateCalls, 1);
    EXPECT_EQ(seen.lastAutomatedIndex, ReverbDecay);
    EXPECT_EQ(seen.lastAutomatedValue, tarnwel->getParameter(ReverbDecay));
    EXPECT_EQ(seen.updateDisplayCalls, 1);

    tarnwel->dispatch(kSetProgram, 0, program("Hall")); // the current one again: nothing changes
    EXPECT_EQ(seen.automateCalls, 1);
    EXPECT_EQ(seen.updateDisplayCalls, 2);

    const float intensity = tarnwel->getParameter(EchoIntensity);
    tarnwel->setParameter(EchoIntensity, 0.9f);
    tarnwel->dispatch(kSetProgram, 0,
                      2); // re-applied: only the moved parameter goes back and is reported
    EXPECT_EQ(seen.automateCalls, 2);
    EXPECT_EQ(seen.lastAutomatedIndex, EchoIntensity);
    EXPECT_EQ(seen.lastAutomatedValue, intensity);
    EXPECT_EQ(tarnwel->getParameter(EchoIntensity), intensity);

    // "Plate": type, decay, pre-delay, damping and mix move.
    tarnwel->dispatch(kSetProgram, 0, program("Plate"));
    EXPECT_EQ(seen.automateCalls, 7);
    EXPECT_EQ(seen.updateDisplayCalls, 4);
}

TEST(ProgramSelection, NumbersOutsideTheListChangeNothing) {
    auto tarnwel = newInstance();
    tarnwel->dispatch(kSetProgram, 0, program("Fifth Shimmer"));
    tarnwel->setParameter(Output, 0.1f);
    const std::vector<float> before = normalisedValues(*tarnwel);
    const host::HostState seen = tarnwel->state();
    for (const intptr_t number : {intptr_t{17}, intptr_t{-1}, intptr_t{1000}}) {
        tarnwel->dispatch(kSetProgram, 0, number);
        EXPECT_EQ(tarnwel->dispatch(kGetProgram), program("Fifth Shimmer")) << number;
    }
    EXPECT_EQ(normalisedValues(*tarnwel), before);
    EXPECT_EQ(tarnwel->state().automateCalls, seen.automateCalls);
    EXPECT_EQ(tarnwel->state().updateDisplayCalls, seen.updateDisplayCalls);

    auto fixture = newFixture();
    EXPECT_EQ(
        resetsCausedBy(*fixture, [&] { fixture->dispatch(kSetProgram, 0, fixture::kNumPrograms); }),
        0u);
    EXPECT_EQ(resetsCausedBy(*fixture, [&] { fixture->dispatch(kSetProgram, 0, -1); }), 0u);
}

TEST(ProgramSelection, NextBlockStartsWithOneReset) {
    auto fixture = newFixture();
    EXPECT_EQ(resetsCausedBy(*fixture, [] {}), 0u);
    EXPECT_EQ(resetsCausedBy(*fixture,
                             [&] { fixture->dispatch(kSetProgram, 0, fixture::kProgramBright); }),
              1u);
    // Two selections before one block still give one reset.
    EXPECT_EQ(resetsCausedBy(*fixture,
                             [&] {
                                 fixture->dispatch(kSetProgram, 0, fixture::kProgramInit);
                                 fixture->dispatch(kSetProgram, 0, fixture::kProgramBright);
                             }),
              1u);
}

// Through Tarnwel's own sound: after a loud input the reverb rings on, unless a program was
// selected in between, which clears the tail before the next block.
TEST(ProgramSelection, NextBlockStartsFromAClearedReverbTail) {
    const auto tailEnergyAfterLoudInput = [](bool selectAgain) {
        auto tarnwel = newInstance();
        tarnwel->dispatch(kSetProgram, 0, program("Cathedral")); // reverb only, 9 s
        StereoBuffers loud(512);
        uint32_t noise = 12345;
        for (int block = 0; block < 8; ++block) {
            for (int32_t i = 0; i < loud.frames; ++i) {
                noise = noise * 1664525u + 1013904223u;
                loud.inL()[i] = loud.inR()[i] = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
            }
            tarnwel->process(loud.in, loud.out, loud.frames);
        }
        if (selectAgain) tarnwel->dispatch(kSetProgram, 0, program("Cathedral"));
        StereoBuffers silent(512);
        tarnwel->process(silent.in, silent.out, silent.frames);
        double energy = 0.0;
        for (int32_t i = 0; i < silent.frames; ++i) {
            const double l = silent.outL()[i], r = silent.outR()[i];
            energy += l * l + r * r;
        }
        return energy;
    };
    EXPECT_GT(tailEnergyAfterLoudInput(false), 1e-3); // the tail is there without a selection
    EXPECT_EQ(tailEnergyAfterLoudInput(true), 0.0);   // and gone, to the last bit, with one
}

TEST(ProgramSelection, WorksWithoutHostCallback) {
    auto fixture = host::Instance::createWithoutCallback(openLibrary(TARNWEL_FIXTURE_PATH));
    ASSERT_TRUE(fixture);
    EXPECT_EQ(resetsCausedBy(*fixture,
                             [&] { fixture->dispatch(kSetProgram, 0, fixture::kProgramBright); }),
              1u);
    EXPECT_EQ(fixture->dispatch(kGetProgram), fixture::kProgramBright);
    EXPECT_EQ(fixture->paramDisplay(fixture::kTone), "90.00");
}

// Lock groups: a switched-on lock keeps its group's parameters at their values through a
// selection. "Bright" moves gain, tone (group 1), mode (group 2), both (groups 1 and 2) and the
// long-id parameter (no group); it also switches both locks off, which must not matter because
// the locks are read once, before the first value changes.
TEST(ProgramSelection, LockedGroupsKeepTheirValues) {
    struct Case {
        bool lockA, lockB;
        bool toneKept, modeKept, bothKept;
    };
    const Case cases[] = {
        {false, false, false, false, false},
        {true, false, true, false, true},
        {false, true, false, true, true},
        {true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lock A " << c.lockA << ", lock B " << c.lockB);
        auto fixture = newFixture();
        fixture->setParameter(fixture::kLockA, c.lockA ? 1.0f : 0.0f);
        fixture->setParameter(fixture::kLockB, c.lockB ? 1.0f : 0.0f);
        const std::vector<float> before = normalisedValues(*fixture);
        fixture->dispatch(kSetProgram, 0, fixture::kProgramBright);
        const std::vector<float> after = normalisedValues(*fixture);
        const auto kept = [&](int32_t i) {
            return after[static_cast<size_t>(i)] == before[static_cast<size_t>(i)];
        };
        EXPECT_EQ(kept(fixture::kTone), c.toneKept);
        EXPECT_EQ(kept(fixture::kMode), c.modeKept);
        EXPECT_EQ(kept(fixture::kBoth), c.bothKept);
        EXPECT_FALSE(kept(fixture::kGain));
        EXPECT_FALSE(kept(fixture::kLongIdParam));
        EXPECT_EQ(after[fixture::kLockA], 0.0f);
        EXPECT_EQ(after[fixture::kLockB], 0.0f);
        // Locked parameters are not reported: lock switches that moved, plus the free ones.
        const int32_t moved = (c.lockA ? 1 : 0) + (c.lockB ? 1 : 0) + 2 + (c.toneKept ? 0 : 1) +
                              (c.modeKept ? 0 : 1) + (c.bothKept ? 0 : 1);
        EXPECT_EQ(fixture->state().automateCalls, moved);
    }
}

TEST(ProgramNames, LongNamesAreCutAndEmptyListsAnswerDefault) {
    auto fixture = newFixture();
    EXPECT_EQ(fixture->programName(fixture::kProgramLongName), "A Program Name Of Thirty");
    fixture->dispatch(kSetProgram, 0, fixture::kProgramLongName);
    EXPECT_EQ(fixture->text(kGetProgramName), "A Program Name Of Thirty");
    EXPECT_EQ(fixture->paramDisplay(fixture::kTone), "20.00"); // the later of two overrides
    EXPECT_EQ(fixture->dispatch(kGetProgramNameAt, 0, 0, nullptr),
              1); // a null buffer: answered, unwritten

    auto bare = newBareFixture();
    EXPECT_EQ(bare->numPrograms(), 1);
    EXPECT_EQ(bare->text(kGetProgramName), "Default");
    EXPECT_EQ(bare->programName(0), "Default");
    char name[32] = "untouched";
    EXPECT_EQ(bare->dispatch(kGetProgramNameAt, 0, 0, name), 1);
    EXPECT_STREQ(name, "Default");
    EXPECT_EQ(bare->dispatch(kGetProgramNameAt, 1, 0, name), 0);
    EXPECT_EQ(bare->dispatch(kGetProgramNameAt, -1, 0, name), 0);
    EXPECT_EQ(resetsCausedBy(*bare, [&] { bare->dispatch(kSetProgram, 0, 0); }), 0u);
    EXPECT_EQ(bare->state().updateDisplayCalls, 0);
    EXPECT_EQ(bare->dispatch(kGetProgram), 0);
}
