// The audio path after prepare: no heap traffic, no locks, no system calls.
//
// This executable replaces the C library's allocation and mutex functions with counting
// wrappers (tests/realtime_support.h); the dlopened plug-in binds to them like to any other
// definition in the process, so every allocation its C++ runtime makes is seen here. The
// system-call check runs blocks in a child process under a seccomp filter that kills it on any
// call but exit.
#include "product/parameters.h"
#include "tests/plugin_fixture.h"
#include "tests/realtime_support.h"

namespace {

using namespace rad::effectRequest;
using testing_support::newInstance;
using testing_support::normalised;
using testing_support::program;
using testing_support::StereoBuffers;
namespace param = tarnwel::param;

struct Scenario {
    const char* name;
    const char* program;
    const char* reverbType;
};

// Every unit on: "Everything" with each reverb type in turn.
const Scenario kScenarios[] = {
    {"everything-shimmer", "Everything", "Shimmer"}, {"everything-hall", "Everything", "Hall"},
    {"everything-reverse", "Everything", "Reverse"}, {"everything-plate", "Everything", "Plate"},
    {"space-echo", "Space Echo All", "Hall"},        {"ping-pong", "Ping Pong 1/8", "Hall"},
};

class RealTime : public ::testing::Test {
protected:
    void SetUp() override {
#if !TARNWEL_COUNTING_ALLOCATOR
        GTEST_SKIP() << "the sanitizer runtime replaces the allocator";
#endif
    }
};

TEST_F(RealTime, TheCounterSeesThePluginsAllocations) {
    counting = true;
    heapCalls = 0;
    auto plugin = newInstance();
    counting = false;
    EXPECT_GT(heapCalls.load(), tarnwel::param::Count)
        << "the constructor allocates its parameters";
}

TEST_F(RealTime, ProcessingNeverAllocatesFreesOrLocks) {
    const int32_t blockSizes[] = {1, 64, 512, 4096};
    for (const Scenario& s : kScenarios) {
        for (const int32_t frames : blockSizes) {
            host::HostState state;
            state.time.flags = rad::timeFlag::kTempoValid | rad::timeFlag::kPlaying;
            auto plugin = newInstance(state);
            plugin->dispatch(kSetProgram, 0, program(s.program));
            plugin->setParameter(param::ReverbType, normalised(param::ReverbType, s.reverbType));
            plugin->setParameter(param::DelaySync, normalised(param::DelaySync, "Sync"));
            plugin->setSampleRate(48000.0);
            plugin->setBlockSize(frames > 64 ? 64 : frames); // blocks may exceed what was announced
            plugin->resume();
            StereoBuffers buffers(frames);
            for (int32_t i = 0; i < frames; ++i) buffers.inL()[i] = (i % 97 == 0) ? 0.8f : 0.0f;
            plugin->process(buffers.in, buffers.out, frames);

            long heap = 0;
            long locks = 0;
            for (int block = 0; block < 12; ++block) {
                // Host-side changes between blocks: automation, a program change (which makes the
                // next block reset the engine) and a tempo change.
                plugin->setParameter(param::EchoRate, static_cast<float>(block % 5) / 4.0f);
                plugin->setParameter(param::ReverbSize, static_cast<float>(block % 3) / 2.0f);
                if (block == 6) plugin->dispatch(kSetProgram, 0, program(s.program));
                plugin->state().time.tempo = 60.0 + 20.0 * block;
                heapCalls = 0;
                lockCalls = 0;
                counting = true;
                plugin->process(buffers.in, buffers.out, frames);
                counting = false;
                heap += heapCalls.load();
                locks += lockCalls.load();
            }
            EXPECT_EQ(heap, 0) << s.name << " at " << frames << " frames";
            EXPECT_EQ(locks, 0) << s.name << " at " << frames << " frames";
        }
    }
}

// Falling asleep once the tail has died away, the blocks asleep and the wake on the next sample.
TEST_F(RealTime, SleepingAndWakingNeverAllocateFreesOrLocks) {
    auto plugin = newInstance();
    plugin->dispatch(kSetProgram, 0, program("Everything"));
    ASSERT_TRUE(plugin->setParamText(param::ReverbDecay, "0.2"));
    ASSERT_TRUE(plugin->setParamText(param::DelayFeedback, "0"));
    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(4096);
    plugin->resume();
    StereoBuffers buffers(4096);
    buffers.inL()[0] = 0.8f;
    plugin->process(buffers.in, buffers.out, 4096);
    buffers.inL()[0] = 0.0f;
    heapCalls = 0;
    lockCalls = 0;
    counting = true;
    // 10 s of silence, far more than the tail and the lines' reach take.
    for (int block = 0; block < 118; ++block) plugin->process(buffers.in, buffers.out, 4096);
    const bool silent = buffers.outL()[4095] == 0.0f;
    buffers.inL()[100] = 0.8f;
    plugin->process(buffers.in, buffers.out, 4096);
    counting = false;
    EXPECT_TRUE(silent);
    EXPECT_NE(buffers.outL()[100], 0.0f);
    EXPECT_EQ(heapCalls.load(), 0);
    EXPECT_EQ(lockCalls.load(), 0);
}

// A preparation that cannot allocate the lines leaves the engine silent, says so to a host that
// asks, and is not tried again block after block (which would allocate on the audio thread); the
// next resume prepares again.
TEST_F(RealTime, AfterAFailedPreparationBlocksAllocateNothingUntilTheNextResume) {
    auto plugin = newInstance();
    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(256);
    const auto state = [&] { return plugin->dispatch(kVendorSpecific, rad::kVendorPrepareState); };
    EXPECT_EQ(state(), 0);
    refuseFrom = size_t{1} << 20; // the digital delay's lines need 1.5 MiB
    plugin->resume();
    refuseFrom = 0;
    EXPECT_EQ(state(), -1);
    StereoBuffers buffers(256);
    for (int32_t i = 0; i < 256; ++i) buffers.inL()[i] = buffers.inR()[i] = 0.25f;
    heapCalls = 0;
    counting = true;
    for (int block = 0; block < 50; ++block) plugin->process(buffers.in, buffers.out, 256);
    counting = false;
    EXPECT_EQ(heapCalls.load(), 0);
    EXPECT_EQ(buffers.outL()[255], 0.0f);
    EXPECT_EQ(buffers.outR()[0], 0.0f);
    EXPECT_EQ(state(), -1);

    plugin->suspend();
    plugin->resume();
    EXPECT_EQ(state(), 1);
    plugin->process(buffers.in, buffers.out, 256);
    EXPECT_NE(buffers.outL()[255], 0.0f);
}

#if defined(__x86_64__)
// Runs blocks in a child process that may make no system call but exit.
int childProcessesBlocksUnderSeccomp(int32_t programNumber, int32_t frames) {
    std::unique_ptr<host::Instance> plugin;
    std::unique_ptr<StereoBuffers> buffers;
    return childRunsWithoutSystemCalls(
        [&] {
            plugin = newInstance();
            plugin->dispatch(kSetProgram, 0, programNumber);
            plugin->setSampleRate(44100.0);
            plugin->setBlockSize(frames);
            plugin->resume();
            buffers = std::make_unique<StereoBuffers>(frames);
            for (int32_t i = 0; i < frames; ++i) buffers->inL()[i] = (i % 50 == 0) ? 0.9f : 0.0f;
            plugin->process(buffers->in, buffers->out, frames);
        },
        [&] {
            for (int block = 0; block < 20; ++block) {
                // A program change once, otherwise a question whose answer needs no work.
                plugin->dispatch(block == 10 ? kSetProgram : kGetProgram, 0, programNumber);
                plugin->setParameter(param::ReverbMix, static_cast<float>(block) / 20.0f);
                plugin->process(buffers->in, buffers->out, frames);
            }
        });
}

TEST(RealTimeSystemCalls, ProcessingMakesNoSystemCall) {
    for (const char* name : {"Everything", "Space Echo All", "Ping Pong 1/8", "Long Reverse"})
        EXPECT_EQ(childProcessesBlocksUnderSeccomp(program(name), 256), 0)
            << name << ": a status of 159 means the child was killed for a system call";
}
#endif

} // namespace
