// Hostile state: what a host restores from a project may be anything. A saved block restored on
// a fresh instance saves back byte for byte; empty blocks, megabytes of random bytes and mutated
// valid blocks never crash, never leave a value outside 0..1, are accepted exactly when the
// block's own walk says so, and leave an instance that still processes sound.
#include "tests/state_mutations.h"
#include "tests/state_rules.h"
#include "tests/torture_support.h"

namespace {

using namespace torture;

std::vector<uint8_t> randomisedState(host::Instance& plugin, Random& random) {
    for (int32_t i = 0; i < plugin.numParams(); ++i)
        if (random.below(3) != 0) plugin.setParameter(i, random.unit());
    return plugin.saveState();
}

std::string processesSound(host::Instance& plugin) {
    const Stereo input = noiseThenSilence(1024, 2048, 0x77u);
    const Stereo out = render(plugin, input, constantBlocks(512), Placement::Separate);
    return soundFault(out);
}

TEST(HostileState, SaveLoadSaveIsByteIdentical) {
    const uint32_t seedValue = testSeed(0x5A7Eu, "state round trip");
    Random random(seedValue);
    for (int32_t round = 0; round < scaled(50, 10); ++round) {
        auto first = testing_support::newInstance();
        ASSERT_TRUE(first);
        if (round % 5 == 0) first->dispatch(kSetProgram, 0, random.below(numPrograms()));
        const std::vector<uint8_t> saved = randomisedState(*first, random);
        ASSERT_TRUE(state_rules::accepted(saved.data(), saved.size()));
        auto second = testing_support::newInstance();
        ASSERT_TRUE(second);
        ASSERT_TRUE(second->loadState(saved));
        EXPECT_EQ(second->saveState(), saved) << "round " << round;
        for (int32_t i = 0; i < first->numParams(); ++i)
            ASSERT_EQ(second->getParameter(i), first->getParameter(i)) << "parameter " << i;
    }
}

TEST(HostileState, EmptyAndNullBlocksAreRefused) {
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    const std::vector<uint8_t> before = plugin->saveState();
    uint8_t one = 'M';
    EXPECT_EQ(plugin->dispatch(kSetState, 0, 0, &one), 0);
    EXPECT_EQ(plugin->dispatch(kSetState, 0, 0, nullptr), 0);
    EXPECT_EQ(plugin->dispatch(kSetState, 0, 100, nullptr), 0);
    EXPECT_EQ(plugin->dispatch(kSetState, 0, -1, &one), 0);
    EXPECT_EQ(plugin->dispatch(kSetState, 0, 1, &one), 0);
    EXPECT_EQ(plugin->dispatch(kGetState, 0, 0, nullptr), 0);
    EXPECT_EQ(plugin->saveState(), before);
}

// Three blocks of 1 MiB: pure random bytes, random bytes behind the magic, and random bytes
// behind a header that announces as many entries of version 2 as there are parameters.
TEST(HostileState, MegabytesOfRandomBytes) {
    const uint32_t seedValue = testSeed(0x3B10Cu, "random block");
    Random random(seedValue);
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    for (int32_t variant = 0; variant < 3; ++variant) {
        std::vector<uint8_t> block(1u << 20);
        for (uint8_t& byte : block) byte = static_cast<uint8_t>(random.next() >> 24);
        if (variant >= 1) std::memcpy(block.data(), "MPCP", 4);
        if (variant == 2) {
            const uint8_t header[8] = {2, 0, 0, 0, static_cast<uint8_t>(param::Count), 0, 0, 0};
            std::memcpy(block.data() + 4, header, sizeof header);
        }
        SCOPED_TRACE("variant " + std::to_string(variant));
        EXPECT_EQ(plugin->loadState(block), state_rules::accepted(block.data(), block.size()));
        EXPECT_TRUE(cellFault(*plugin).empty()) << cellFault(*plugin);
        const std::string fault = processesSound(*plugin);
        EXPECT_TRUE(fault.empty()) << fault;
    }
}

// Valid blocks with bit flips, byte changes, truncations, insertions and splices; values that
// are not numbers or lie outside every range are among what the mutations write.
TEST(HostileState, MutatedValidBlocks) {
    const uint32_t seedValue = testSeed(0x0BADB10Cu, "mutation");
    Random random(seedValue);
    auto source = testing_support::newInstance();
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(source && plugin);
    std::vector<std::vector<uint8_t>> valid;
    for (int32_t i = 0; i < 4; ++i) valid.push_back(randomisedState(*source, random));

    const int32_t mutations = scaled(4000, 400);
    int32_t acceptedCount = 0;
    for (int32_t m = 0; m < mutations; ++m) {
        std::vector<uint8_t> block = mutatedBlock(valid, random);
        const bool expected = state_rules::accepted(block.data(), block.size());
        acceptedCount += expected ? 1 : 0;
        // A vector's data() may be null when it is empty; the host still hands a real address.
        uint8_t empty = 0;
        const intptr_t answer = plugin->dispatch(kSetState, 0, static_cast<intptr_t>(block.size()),
                                                 block.empty() ? &empty : block.data());
        ASSERT_EQ(answer, expected ? 1 : 0) << "mutation " << m;
        const std::string fault = cellFault(*plugin);
        ASSERT_TRUE(fault.empty()) << "mutation " << m << ": " << fault;
    }
    // The mutations must have produced both answers to mean anything.
    EXPECT_GT(acceptedCount, mutations / 20);
    EXPECT_LT(acceptedCount, mutations - mutations / 20);
    const std::string fault = processesSound(*plugin);
    EXPECT_TRUE(fault.empty()) << fault;
}

} // namespace
