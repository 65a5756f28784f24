// Block cutting: with constant parameters the plug-in's output is a function of the input stream
// alone, bit for bit, whatever lengths the host cuts it into, whether the blocks are longer than
// the announced block size, and whether the outputs are separate buffers, the inputs themselves
// or the inputs crossed over.
#include "tests/torture_support.h"

namespace {

using namespace torture;

struct Setting {
    const char* name;
    std::vector<std::pair<int32_t, float>> values; // parameter index, normalised value
};

// Every unit on: "Everything" in series, and in parallel with the reverse type and the delay
// synchronised to the host tempo in ping-pong.
const Setting kSettings[] = {
    {"Everything in series", {}},
    {"Everything in parallel, reverse, synced ping-pong",
     {{param::Routing, normalised(param::Routing, "Parallel")},
      {param::ReverbType, normalised(param::ReverbType, "Reverse")},
      {param::DelaySync, normalised(param::DelaySync, "Sync")},
      {param::DelayDivision, normalised(param::DelayDivision, "1/8T")},
      {param::DelayPingPong, 1.0f}}},
};

const int32_t kBlockSizes[] = {1, 2, 10, 17, 63, 64, 127, 128, 480, 2027, 4096, 8192, 16384};

std::unique_ptr<host::Instance> prepared(const Setting& setting) {
    auto plugin = testing_support::newInstance();
    if (!plugin) return plugin;
    plugin->setSampleRate(44100.0);
    // Announced smaller than most of the blocks that follow.
    plugin->setBlockSize(128);
    plugin->dispatch(kSetProgram, 0, program("Everything"));
    for (const auto& [index, value] : setting.values) plugin->setParameter(index, value);
    plugin->resume();
    return plugin;
}

// Long enough for two whole blocks of the largest size and a remainder, and for the echo and
// delay to repeat.
int32_t signalFrames() { return std::max(scaled(40000), 16384 * 2 + 1000); }

TEST(BlockCutting, OutputDoesNotDependOnBlockLengthsOrBufferPlacement) {
    const int32_t frames = signalFrames();
    const Stereo input = noiseThenSilence(frames / 3, frames, 0xBEEFu);
    const uint32_t seedValue = testSeed(20261230u, "random block lengths");
    // The emulated and thread-sanitized runs take the parallel setting only.
    for (const Setting& setting : kSettings) {
        if (workScale() < 0.5 && &setting == &kSettings[0]) continue;
        SCOPED_TRACE(setting.name);
        auto referencePlugin = prepared(setting);
        ASSERT_TRUE(referencePlugin);
        const Stereo reference =
            render(*referencePlugin, input, constantBlocks(64), Placement::Separate);
        ASSERT_TRUE(soundFault(reference).empty()) << soundFault(reference);
        ASSERT_GT(energy(reference.left, 0, reference.size()), 0.0);

        struct Cutting {
            std::string name;
            std::function<int32_t()> next;
        };
        std::vector<Cutting> cuttings;
        for (const int32_t n : kBlockSizes)
            cuttings.push_back({"constant " + std::to_string(n), constantBlocks(n)});
        auto random = std::make_shared<Random>(seedValue);
        cuttings.push_back({"random 1..16384", [random] { return 1 + random->below(16384); }});
        cuttings.push_back(
            {"random from the size table", [random] { return kBlockSizes[random->below(13)]; }});
        cuttings.push_back({"random 1..80", [random] { return 1 + random->below(80); }});

        for (const Cutting& cutting : cuttings)
            for (const Placement placement :
                 {Placement::Separate, Placement::InPlace, Placement::Crossed}) {
                // The crossed and in-place runs need not repeat every constant size.
                if (placement != Placement::Separate && cutting.name.rfind("constant", 0) == 0 &&
                    cutting.name != "constant 1" && cutting.name != "constant 2027" &&
                    cutting.name != "constant 16384")
                    continue;
                const char* where = placement == Placement::Separate  ? "separate"
                                    : placement == Placement::InPlace ? "in place"
                                                                      : "crossed";
                SCOPED_TRACE(cutting.name + ", " + where);
                auto plugin = prepared(setting);
                ASSERT_TRUE(plugin);
                const Stereo out = render(*plugin, input, cutting.next, placement);
                size_t at = 0;
                EXPECT_TRUE(bitIdentical(out.left, reference.left, &at))
                    << "left differs at " << at;
                EXPECT_TRUE(bitIdentical(out.right, reference.right, &at))
                    << "right differs at " << at;
            }
    }
}

// A host that hands one buffer for both outputs gets the left channel in it, scaled once.
TEST(BlockCutting, OneBufferForBothOutputsHoldsTheLeftChannel) {
    const Stereo input = noiseThenSilence(4096, 8192, 0x5Au);
    for (const Setting& setting : kSettings) {
        SCOPED_TRACE(setting.name);
        auto reference = prepared(setting);
        auto plugin = prepared(setting);
        ASSERT_TRUE(reference && plugin);
        const Stereo expected = render(*reference, input, constantBlocks(512), Placement::Separate);
        const Stereo out = render(*plugin, input, constantBlocks(512), Placement::Shared);
        size_t at = 0;
        EXPECT_TRUE(bitIdentical(out.left, expected.left, &at)) << "differs at " << at;
    }
}

// A block of 0 or fewer frames is no block: the buffers stay as they are and the stream goes on
// as if it had not been sent.
TEST(BlockCutting, EmptyAndNegativeBlocksAreIgnored) {
    const int32_t frames = 4096;
    const Stereo input = noiseThenSilence(frames / 2, frames, 0x51u);
    auto reference = prepared(kSettings[0]);
    ASSERT_TRUE(reference);
    const Stereo expected = render(*reference, input, constantBlocks(256), Placement::Separate);

    auto plugin = prepared(kSettings[0]);
    ASSERT_TRUE(plugin);
    std::vector<float> untouched(4, 3.0f);
    float* channels[2] = {untouched.data(), untouched.data() + 2};
    const Stereo out =
        render(*plugin, input, constantBlocks(256), Placement::Separate, [&](int32_t) {
            plugin->process(channels, channels, 0);
            plugin->process(channels, channels, -5);
            plugin->process(nullptr, nullptr, 0);
        });
    EXPECT_EQ(untouched, std::vector<float>(4, 3.0f));
    EXPECT_TRUE(bitIdentical(out.left, expected.left));
    EXPECT_TRUE(bitIdentical(out.right, expected.right));
}

// Blocks whose channel arrays or first channels are missing give silence where there is room for
// it and leave the instance working.
TEST(BlockCutting, MissingBuffersAreSurvived) {
    auto plugin = prepared(kSettings[0]);
    ASSERT_TRUE(plugin);
    std::vector<float> l(512, 0.5f), r(512, -0.5f), ol(512, 9.0f), orr(512, 9.0f);
    float* ins[2] = {l.data(), r.data()};
    float* outs[2] = {ol.data(), orr.data()};
    float* noFirstIn[2] = {nullptr, r.data()};
    float* noFirstOut[2] = {nullptr, orr.data()};
    plugin->process(nullptr, outs, 512);
    for (const float x : ol) ASSERT_EQ(x, 0.0f);
    plugin->process(ins, nullptr, 512);
    plugin->process(noFirstIn, outs, 512);
    plugin->process(ins, noFirstOut, 512);
    plugin->process(ins, outs, 512);
    EXPECT_TRUE(soundFault(ol).empty()) << soundFault(ol);
    EXPECT_TRUE(soundFault(orr).empty()) << soundFault(orr);
}

} // namespace
