// The LV2 run() after activate(): no heap traffic, no locks, no system calls, the first run (which
// takes the starting values and settles the engine) included, with port changes, the enable
// switch, tempo atoms and a restored state between runs. The proof of tests/realtime_test.cpp,
// through lv2_descriptor.
#include "product/parameters.h"
#include "tests/lv2/lv2_host.h"
#include "tests/realtime_support.h"

namespace {

using lv2host::Instance;

struct Scenario {
    const char* name;
    const char* program;
    const char* reverbType;
};

const Scenario kScenarios[] = {
    {"everything-shimmer", "Everything", "Shimmer"},
    {"everything-reverse", "Everything", "Reverse"},
    {"everything-plate", "Everything", "Plate"},
    {"space-echo", "Space Echo All", "Hall"},
    {"ping-pong", "Ping Pong 1/8", "Hall"},
};

// Prepared for runs of `frames`: ports set, buffers connected, activated; nothing run yet.
struct Rig {
    explicit Rig(const Scenario& s, uint32_t frames)
        : in(2, std::vector<float>(frames, 0.0f)), out(2, std::vector<float>(frames, 0.0f)) {
        lv2.applyProgram(testing_support::program(s.program));
        lv2.control("rvtype") =
            static_cast<float>(testing_support::choice(tarnwel::param::ReverbType, s.reverbType));
        lv2.control("dlsync") = 1.0f;
        for (uint32_t i = 0; i < frames; ++i) in[0][i] = (i % 97 == 0) ? 0.8f : 0.0f;
        for (uint32_t c = 0; c < 2; ++c) {
            lv2.connect(c, in[c].data());
            lv2.connect(2 + c, out[c].data());
        }
        lv2.connect(lv2host::kEnabledPort, &enabled);
        block = lv2.save(); // a block to restore between runs
        lv2.activate();
    }
    // Port changes before run n (the host's side allocates nothing here); the enable switch
    // goes off and on, so the bypass's fades and its bypassed runs are in the proof.
    void change(int32_t n) {
        lv2.control("ecrate") = 40.0f + 30.0f * static_cast<float>(n % 5);
        lv2.control("rvsize") = static_cast<float>((n * 37) % 100);
        enabled = (n / 3) % 2 == 0 ? 1.0f : 0.0f;
    }
    float enabled = 1.0f;
    // Positions for the next run (the host builds them on its heap).
    void sendTempo(int32_t n) {
        lv2.clearEvents();
        lv2.addPosition(0, 60.0 + 20.0 * n);
        lv2.addPosition(1, 90.0, LV2_ATOM__Double);
    }
    Instance lv2{48000.0};
    std::vector<std::vector<float>> in, out;
    std::vector<uint8_t> block;
};

class Lv2RealTime : public ::testing::Test {
protected:
    void SetUp() override {
#if !TARNWEL_COUNTING_ALLOCATOR
        GTEST_SKIP() << "the sanitizer runtime replaces the allocator";
#endif
    }
};

TEST_F(Lv2RealTime, TheCounterSeesTheLibrarysAllocations) {
    counting = true;
    heapCalls = 0;
    { Instance lv2; }
    counting = false;
    EXPECT_GT(heapCalls.load(), tarnwel::param::Count) << "instantiate allocates the parameters";
}

TEST_F(Lv2RealTime, RunNeverAllocatesFreesOrLocks) {
    for (const Scenario& s : kScenarios)
        for (const uint32_t frames : {1u, 64u, 4096u}) {
            Rig rig(s, frames);
            long heap = 0;
            long locks = 0;
            for (int32_t n = 0; n < 12; ++n) {
                // The first run takes the values set before activate and settles the engine.
                if (n > 0) {
                    rig.change(n);
                    rig.sendTempo(n);
                }
                if (n == 6) rig.lv2.restore(rig.block); // the next run resets the engine
                heapCalls = 0;
                lockCalls = 0;
                counting = true;
                rig.lv2.run(frames);
                counting = false;
                heap += heapCalls.load();
                locks += lockCalls.load();
            }
            EXPECT_EQ(heap, 0) << s.name << " in runs of " << frames;
            EXPECT_EQ(locks, 0) << s.name << " in runs of " << frames;
        }
}

#if defined(__x86_64__)
TEST(Lv2RealTimeSystemCalls, RunMakesNoSystemCall) {
    for (const Scenario& s : kScenarios) {
        std::unique_ptr<Rig> rig;
        const int status = childRunsWithoutSystemCalls(
            [&] {
                rig = std::make_unique<Rig>(s, 256);
                rig->sendTempo(3); // left in the port: every run reads the same positions
            },
            [&] {
                for (int32_t n = 0; n < 20; ++n) {
                    if (n > 0) rig->change(n);
                    rig->lv2.run(256);
                }
            });
        EXPECT_EQ(status, 0) << s.name << ": 159 means the child was killed for a system call";
    }
}
#endif

} // namespace
