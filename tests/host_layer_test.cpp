// The host layer as plug-ins of other makers meet it: an entry function under the old name, and
// the answers to the questions such plug-ins ask their host. The relay fixture asks them from the
// plug-in's side of the interface, as those plug-ins do.
#include "tools/host/vst_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <utility>
#include <vector>

namespace {

using namespace rad::hostRequest;
// The host's requests to the plug-in; some names are also those of requests the other way.
namespace toPlugin = rad::effectRequest;
using toPlugin::kVendorSpecific;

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
    return plugin.dispatch(kVendorSpecific, request, 0, ptr);
}

TEST(HostLayer, AnswersTheRateAndBlockSizeItGaveThePlugIn) {
    host::HostState initial;
    initial.sampleRate = 96000.0;
    initial.blockSize = 256;
    auto plugin = newRelay(initial); // its entry is exported as main only
    ASSERT_TRUE(plugin);
    // Asked during creation, before the record exists.
    EXPECT_EQ(plugin->dispatch(kVendorSpecific, -1), 96000);
    EXPECT_EQ(plugin->dispatch(kVendorSpecific, -2), 256);

    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(64);
    EXPECT_EQ(askHost(*plugin, kGetSampleRate), 48000);
    EXPECT_EQ(askHost(*plugin, kGetBlockSize), 64);
    const auto* time = reinterpret_cast<const rad::HostTimeInfo*>(askHost(*plugin, kGetTime));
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
        EXPECT_EQ(askHost(*plugin, kCanDo, const_cast<char*>(c.text)), c.answer)
            << '"' << c.text << '"';
}

TEST(HostLayer, TextRequestsWithoutABufferWriteNothing) {
    auto plugin = newRelay();
    ASSERT_TRUE(plugin);
    for (int32_t request : {kGetVendorText, kGetProductText, kCanDo})
        EXPECT_EQ(askHost(*plugin, request), 0) << request;
    char vendor[65];
    std::fill(std::begin(vendor), std::end(vendor), 'x');
    EXPECT_EQ(askHost(*plugin, kGetVendorText, vendor), 1);
    EXPECT_STREQ(vendor, "Kestrum");
}

using Log = std::vector<std::pair<int32_t, int32_t>>;

// The requests the relay has received since the last call, as (request, value).
Log takeRelayLog() {
    void* handle = dlopen(TARNWEL_RELAY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return {{-1, -1}};
    using Take = int32_t (*)(int32_t(*)[2], int32_t);
    const auto take = reinterpret_cast<Take>(dlsym(handle, "relayLog"));
    dlclose(handle);
    if (take == nullptr) return {{-1, -1}};
    int32_t entries[64][2];
    const int32_t n = take(entries, 64);
    Log log;
    for (int32_t i = 0; i < n; ++i) log.emplace_back(entries[i][0], entries[i][1]);
    return log;
}

// Plug-ins built on the common frameworks only sound when the host opens them first and runs
// the usual sequence around processing; closing in any state finishes what is still due.
TEST(HostLayer, RunsTheStartUpAndShutDownSequenceOfVst2Hosts) {
    const Log opened = {{toPlugin::kOpen, 0}};
    const Log started = {{toPlugin::kSetSampleRate, 0},
                         {toPlugin::kSetBlockSize, 64},
                         {toPlugin::kSwitchProcessing, 1},
                         {toPlugin::kStartProcess, 0}};
    const Log stopped = {{toPlugin::kStopProcess, 0}, {toPlugin::kSwitchProcessing, 0}};
    const Log closed = {{toPlugin::kClose, 0}};
    const auto join = [](std::initializer_list<Log> parts) {
        Log all;
        for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char* name;
        std::function<void(host::Instance&)> session;
        Log expected;
    } cases[] = {
        {"closed untouched", [](host::Instance&) {}, join({opened, closed})},
        {"a whole session",
         [](host::Instance& plugin) {
             plugin.open(); // a second open is not sent
             plugin.start(48000.0, 64);
             float left[64] = {}, right[64] = {};
             float* channels[2] = {left, right};
             plugin.process(channels, channels, 64);
             plugin.stop();
             plugin.stop();
         },
         join({opened, started, stopped, closed})},
        {"closed while processing", [](host::Instance& plugin) { plugin.start(48000.0, 64); },
         join({opened, started, stopped, closed})},
        {"resumed by hand, closed", [](host::Instance& plugin) { plugin.resume(); },
         join({opened,
               {{toPlugin::kSwitchProcessing, 1}, {toPlugin::kSwitchProcessing, 0}},
               closed})},
    };
    for (const auto& c : cases) {
        takeRelayLog();
        {
            auto plugin = newRelay();
            ASSERT_TRUE(plugin);
            c.session(*plugin);
        }
        EXPECT_EQ(takeRelayLog(), c.expected) << c.name;
    }
}

} // namespace
