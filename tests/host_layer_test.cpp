// The host layer as plug-ins of other makers meet it: an entry function under the old name, and
// the answers to the questions such plug-ins ask their host. The relay fixture asks them from the
// plug-in's side of the interface, as those plug-ins do.
#include "tools/host/vst_host.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<host::Instance> newRelay(const host::HostState& state = host::HostState{}) {
    std::string error;
    static const auto library = host::Library::open(TARNWEL_RELAY_PATH, error);
    if (!library) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    auto instance = host::Instance::create(library, error, state);
    if (!instance) ADD_FAILURE() << error;
    return instance;
}

// Sends host request `request` from inside the plug-in and returns the host's answer.
intptr_t askHost(host::Instance& plugin, int32_t request, void* ptr = nullptr) {
    return plugin.dispatch(50, request, 0, ptr);
}

TEST(HostLayer, AnswersTheRateAndBlockSizeItGaveThePlugIn) {
    host::HostState initial;
    initial.sampleRate = 96000.0;
    initial.blockSize = 256;
    auto plugin = newRelay(initial); // its entry is exported as main only
    ASSERT_TRUE(plugin);
    // Asked during creation, before the record exists.
    EXPECT_EQ(plugin->dispatch(50, -1), 96000);
    EXPECT_EQ(plugin->dispatch(50, -2), 256);

    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(64);
    EXPECT_EQ(askHost(*plugin, 16), 48000);
    EXPECT_EQ(askHost(*plugin, 17), 64);
    const auto* time = reinterpret_cast<const rad::HostTimeInfo*>(askHost(*plugin, 7));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->sampleRate, 48000.0);
}

TEST(HostLayer, CanDoAnswersWhatTheHostDoesAndNothingElse) {
    auto plugin = newRelay();
    ASSERT_TRUE(plugin);
    const struct {
        const char* text;
        intptr_t answer;
    } cases[] = {
        {"sendVstTimeInfo", 1},
        {"sendVstEvents", 1},
        {"sendVstMidiEvent", 1},
        {"receiveVstEvents", 1},
        {"receiveVstMidiEvent", 1},
        {"startStopProcess", 1},
        {"sizeWindow", 0},
        {"openFileSelector", 0},
        {"sendVstTimeInfo ", 0},
        {"SendVstTimeInfo", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(askHost(*plugin, 37, const_cast<char*>(c.text)), c.answer)
            << '"' << c.text << '"';
}

TEST(HostLayer, TextRequestsWithoutABufferWriteNothing) {
    auto plugin = newRelay();
    ASSERT_TRUE(plugin);
    for (int32_t request : {32, 33, 37}) EXPECT_EQ(askHost(*plugin, request), 0) << request;
    char vendor[65];
    std::fill(std::begin(vendor), std::end(vendor), 'x');
    EXPECT_EQ(askHost(*plugin, 32, vendor), 1);
    EXPECT_STREQ(vendor, "Kestrum");
}

} // namespace
