// Automation storms: random normalised values for random parameters before every block, alone
// and while a second host thread sets and reads parameters, reads value texts and selects
// programs. The output stays finite and bounded throughout, every value the host reads back is
// within 0..1, and the run is clean under the thread sanitizer.
#include "tests/torture_support.h"

#include <atomic>
#include <limits>
#include <thread>

namespace {

using namespace torture;

// Values a careless host sends besides ordinary ones.
float hostileOrRandom(Random& random) {
    static const float kHostile[] = {std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     -0.5f,
                                     1.5f,
                                     1e30f,
                                     -1e30f,
                                     1e-40f,
                                     -0.0f,
                                     0.0f,
                                     1.0f,
                                     0.5f};
    if (random.below(16) == 0) return kHostile[random.below(12)];
    return random.unit();
}

struct Storm {
    int32_t blocks;
    int32_t maxBlock;
};

// Runs blocks of random length with random changes before each; returns the first fault found.
std::string automationStorm(host::Instance& plugin, Random& random, const Storm& storm,
                            const std::function<void()>& everyBlock = {}) {
    std::vector<float> inL(static_cast<size_t>(storm.maxBlock)), inR(inL.size());
    std::vector<float> outL(inL.size()), outR(inL.size());
    for (int32_t b = 0; b < storm.blocks; ++b) {
        const int32_t changes = 1 + random.below(4);
        for (int32_t c = 0; c < changes; ++c)
            plugin.setParameter(random.below(plugin.numParams()), hostileOrRandom(random));
        if (everyBlock) everyBlock();
        const int32_t n = 1 + random.below(storm.maxBlock);
        // Bursts of loud noise and stretches of silence, so tails build up and decay.
        const bool loud = (b / 50) % 2 == 0;
        for (int32_t i = 0; i < n; ++i) {
            inL[static_cast<size_t>(i)] = loud ? random.bipolar() : 0.0f;
            inR[static_cast<size_t>(i)] = loud ? random.bipolar() : 0.0f;
        }
        float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        plugin.process(ins, outs, n);
        for (const auto* v : {&outL, &outR}) {
            const std::vector<float> block(v->begin(), v->begin() + n);
            const std::string fault = soundFault(block);
            if (!fault.empty()) return "block " + std::to_string(b) + ": " + fault;
        }
    }
    return cellFault(plugin);
}

TEST(Automation, RandomValuesBeforeEveryBlock) {
    const uint32_t seedValue = testSeed(0xC0FFEEu, "automation");
    Random random(seedValue);
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(256);
    plugin->dispatch(kSetProgram, 0, program("Everything"));
    plugin->resume();
    const std::string fault = automationStorm(*plugin, random, {scaled(10000, 500), 256});
    EXPECT_TRUE(fault.empty()) << fault;
}

// The second thread plays the host's main thread: parameter changes from a control surface, the
// display reading values and their texts, and the user picking programs.
TEST(Automation, WhileAnotherThreadSetsReadsAndSelectsPrograms) {
    const uint32_t seedValue = testSeed(0xFACADEu, "concurrent automation");
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    plugin->setSampleRate(44100.0);
    plugin->setBlockSize(256);
    plugin->dispatch(kSetProgram, 0, program("Everything"));
    plugin->resume();

    std::atomic<bool> stop{false};
    std::atomic<int32_t> outOfRange{0};
    std::atomic<int64_t> mainThreadCalls{0};
    std::thread mainThread([&] {
        Random random(seedValue ^ 0x5555u);
        char text[64];
        while (!stop.load(std::memory_order_relaxed)) {
            const int32_t index = random.below(plugin->numParams());
            switch (random.below(5)) {
            case 0:
                plugin->setParameter(index, hostileOrRandom(random));
                break;
            case 1: {
                const float v = plugin->getParameter(index);
                if (!(v >= 0.0f && v <= 1.0f)) outOfRange.fetch_add(1);
                break;
            }
            case 2:
                plugin->dispatch(kGetParamDisplay, index, 0, text);
                break;
            case 3:
                // Occasionally a number past the last program, which must change nothing.
                plugin->dispatch(kSetProgram, 0, random.below(numPrograms() + 1));
                break;
            default:
                plugin->dispatch(kTextToParam, index, 0, const_cast<char*>("50"));
                break;
            }
            mainThreadCalls.fetch_add(1, std::memory_order_relaxed);
        }
    });

    Random random(seedValue);
    const std::string fault = automationStorm(*plugin, random, {scaled(10000, 500), 256},
                                              [] { std::this_thread::yield(); });
    stop.store(true);
    mainThread.join();
    EXPECT_TRUE(fault.empty()) << fault;
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_GT(mainThreadCalls.load(), 0);
}

// Input samples no audio should hold: ten of them in the middle of a stream of noise. The output
// stays finite and bounded throughout; after non-finite and subnormal samples the units forget
// them: in the last half second the output has the energy of an instance that never saw them
// (within 2 %). Huge finite samples are legitimate input to linear feedback paths and only have
// to stay bounded.
TEST(Automation, HostileInputSamples) {
    struct Bad {
        const char* name;
        float value;
        bool recovers;
    };
    const Bad kBad[] = {
        {"not a number", std::numeric_limits<float>::quiet_NaN(), true},
        {"plus infinity", std::numeric_limits<float>::infinity(), true},
        {"minus infinity", -std::numeric_limits<float>::infinity(), true},
        {"subnormal", 1e-40f, true},
        {"1e30", 1e30f, false},
        {"largest float", std::numeric_limits<float>::max(), false},
    };
    // "Everything", "Space Echo All" and "Reverse Swell": every unit, the echo's saturating loop
    // with three heads, and the reverse player.
    const char* const kPrograms[] = {"Everything", "Space Echo All", "Reverse Swell"};
    const int32_t frames = std::max(scaled(44100 * 4), 44100 * 3 / 2);
    const Stereo input = noiseThenSilence(frames, frames, 0xBADu, 0.5f);
    const auto lastSecond = static_cast<size_t>(frames - 22050);
    for (const char* name : kPrograms) {
        auto cleanPlugin = testing_support::newInstance();
        ASSERT_TRUE(cleanPlugin);
        cleanPlugin->dispatch(kSetProgram, 0, program(name));
        cleanPlugin->resume();
        const Stereo clean = render(*cleanPlugin, input, constantBlocks(512), Placement::Separate);
        const double cleanEnergy = energy(clean.left, lastSecond, clean.size());
        for (const Bad& bad : kBad) {
            SCOPED_TRACE(std::string(bad.name) + " into program " + name);
            Stereo poisoned = input;
            for (size_t i = 1000; i < 1010; ++i) {
                poisoned.left[i] = bad.value;
                poisoned.right[i] = -bad.value;
            }
            auto plugin = testing_support::newInstance();
            ASSERT_TRUE(plugin);
            plugin->dispatch(kSetProgram, 0, program(name));
            plugin->resume();
            const Stereo out = render(*plugin, poisoned, constantBlocks(512), Placement::Separate);
            const std::string fault = soundFault(out);
            EXPECT_TRUE(fault.empty()) << fault;
            if (bad.recovers) {
                EXPECT_NEAR(energy(out.left, lastSecond, out.size()), cleanEnergy,
                            0.02 * cleanEnergy);
            }
        }
    }
}

} // namespace
