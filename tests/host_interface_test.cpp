// Tarnwel as a host sees it: the built tarnwel.so loaded through VSTPluginMain.
#include "product/programs.h"
#include "tests/plugin_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace rad::effectRequest;
using namespace tarnwel::param;
using testing_support::newInstance;
using testing_support::pluginLibrary;
using testing_support::program;

// Checks the built plug-in through the same surface a host uses: the bytes of its record, the
// numbered requests sent with dispatch, and the parameter and audio entry points. Most tests
// create an instance, send requests and compare the answers, often from a table of cases. Where a
// table runs on one instance, values set by one row are still there for the next, so the order of
// rows can matter; the tail test instead creates an instance per row. Requests that must be
// refused are also checked for leaving the caller's buffer or the parameter as it was.
template <typename T> T fieldAt(const rad::EffectRecord* record, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

// The expected positions are literal numbers and not offsetof, because a host is compiled against
// its own layout: a member moved or resized in the struct would move offsetof along with it and go
// unnoticed.
TEST(EffectRecord, BytesAsTheHostReadsThem) {
    auto plugin = newInstance();
    const rad::EffectRecord* r = plugin->record();
    const bool wide = sizeof(void*) == 8;
    // Picks the offset for the pointer size of this build. Pointers ahead of a field shift it, so
    // the program count lies at byte 40 with 8-byte pointers and at byte 20 with 4-byte ones.
    const auto at = [wide](size_t off64, size_t off32) { return wide ? off64 : off32; };
    EXPECT_EQ(fieldAt<int32_t>(r, 0), 0x56737450);
    EXPECT_EQ(fieldAt<int32_t>(r, at(40, 20)), tarnwel::kNumFactoryPrograms);
    EXPECT_EQ(fieldAt<int32_t>(r, at(44, 24)), tarnwel::param::Count);
    EXPECT_EQ(fieldAt<int32_t>(r, at(48, 28)), 2);           // inputs
    EXPECT_EQ(fieldAt<int32_t>(r, at(52, 32)), 2);           // outputs
    EXPECT_EQ(fieldAt<int32_t>(r, at(56, 36)), 0x30);        // flags
    EXPECT_EQ(fieldAt<int32_t>(r, at(80, 48)), 0);           // initial delay
    EXPECT_EQ(fieldAt<float>(r, at(92, 60)), 1.0f);          // ratio
    EXPECT_EQ(fieldAt<int32_t>(r, at(112, 72)), 0x5472776C); // 'Trwl'
    EXPECT_EQ(fieldAt<int32_t>(r, at(116, 76)), 1000);
    EXPECT_NE(fieldAt<void*>(r, at(120, 80)), nullptr);
    // The slot after the replacing process function is the double-precision one. It stays null, in
    // step with FixedAnswers, where asking for precision 1 is answered 0.
    EXPECT_EQ(fieldAt<void*>(r, at(128, 84)), nullptr);
    EXPECT_EQ(fieldAt<void*>(r, at(16, 8)), nullptr);
    // Runs to the end of the struct, so a field added at the tail shows up here as soon as it
    // holds something other than zero.
    for (size_t i = at(136, 88); i < sizeof(rad::EffectRecord); ++i)
        EXPECT_EQ(fieldAt<uint8_t>(r, i), 0) << "future byte " << i;
    // With 8-byte pointers, alignment leaves four bytes of padding after the first field and after
    // the flags. Assigning members need not clear them, so the record has to start out zeroed. In
    // a 32-bit build byte 4 already belongs to a pointer, hence the condition.
    if (wide) {
        EXPECT_EQ(fieldAt<int32_t>(r, 4), 0);
        EXPECT_EQ(fieldAt<int32_t>(r, 60), 0);
    }
}

TEST(EffectRecord, RefusedByHostVersionZeroAndWorkingWithoutCallback) {
    host::HostState refusing;
    refusing.hostVersion = 0;
    std::string error;
    EXPECT_EQ(host::Instance::create(pluginLibrary(), error, refusing), nullptr);

    // With no host callback, anything the plug-in would ask or tell its host has to be skipped,
    // both while it is created and later on.
    auto lone = host::Instance::createWithoutCallback(pluginLibrary());
    ASSERT_NE(lone, nullptr);
    testing_support::StereoBuffers buffers(64);
    // One non-zero sample, so the engine has a signal to work on; the check below asks for a
    // finite result and not for a particular sound.
    buffers.inL()[0] = 0.5f;
    lone->dispatch(kSetProgram, 0, program("Cathedral")); // with no one to tell
    lone->process(buffers.in, buffers.out, 64);
    EXPECT_TRUE(std::isfinite(buffers.outL()[0]));
    EXPECT_TRUE(buffers.guardsIntact());
}

TEST(EffectRecord, NullObjectAnswersNothing) {
    auto plugin = newInstance();
    rad::EffectRecord copy;
    // A copy keeps the plug-in's function pointers while its object can be cleared. The real
    // record must stay whole, since the instance still closes the plug-in through it when it is
    // destroyed.
    std::memcpy(&copy, plugin->record(), sizeof copy);
    copy.object = nullptr;
    char text[64] = {};
    // Covers every named request, 0 to 79, and numbers on both sides of that range. The text
    // buffer gives requests that write through the pointer somewhere to write.
    for (int32_t request = -5; request < 100; ++request)
        EXPECT_EQ(copy.dispatch(&copy, request, 0, 0, text, 0.0f), 0) << request;
    copy.setParameter(&copy, 0, 1.0f);
    EXPECT_EQ(copy.getParameter(&copy, 0), 0.0f);
    float sample = 3.0f;
    // Input and output are the same single sample, so 3.0 survives only if processing leaves the
    // output alone; clearing it would give 0.
    float* channels[2] = {&sample, &sample};
    copy.processReplacing(&copy, channels, channels, 1);
    EXPECT_EQ(sample, 3.0f);
}

TEST(Dispatcher, FixedAnswers) {
    auto plugin = newInstance();
    struct Case {
        int32_t request;
        intptr_t value;
        intptr_t answer;
    };
    // The default tail is 0.02 s x 44100 = 882 samples plus 4.86 s x 44100 = 214326, together
    // 215208. The last two rows lie just outside the range of known requests and must be answered
    // 0 like any unhandled one.
    const Case cases[] = {
        {kGetInterfaceVersion, 0, 2400},
        {kSetPrecision, 0, 1},
        {kSetPrecision, 1, 0},
        {kGetCategory, 0, 1},
        {kGetVendorVersion, 0, 1000},
        {kGetTailSize, 0, 215208}, // the default Hall: 20 ms + 1.62 x 3 s
        {kMidiInputChannels, 0, 0},
        {kMidiOutputChannels, 0, 0},
        {kGetProgram, 0, 0},
        {kOpen, 0, 0},
        {kSetProgramName, 0, 0},
        {kSetBypass, 1, 0},
        {kStartProcess, 0, 0},
        {kLastEffectRequest + 1, 0, 0},
        {-1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plugin->dispatch(c.request, 0, c.value), c.answer) << "request " << c.request;
}

// The tail answers the current settings: the longest of the switched-on units' times to fall
// 90 dB, at the rate the host has set (a rate that is no rate counts as 44100 Hz), at most 120 s.
// Expected values worked out by hand: the reverb's pre-delay + 1.5 x 1.08 T (+ the reversed
// segment); the echo's longest head, the delay's time, times 1 + the passes their loop gain g
// needs to fall 90 dB (ceil(4.5 / -log10 g)); a loop that sustains itself answers the cap.
TEST(Dispatcher, TailIsTheTimeTheSettingsTakeToFall90Db) {
    using Setting = testing_support::TextSetting;
    // Settings are applied in order as typed text, then the rate is sent, then the tail is read in
    // samples.
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        float rate;
        intptr_t samples;
    };
    // The reverb is on by default and the longest unit wins: its 215208 samples would hide the
    // echo's 160524, so rows about echo or delay alone switch it off first.
    const std::vector<Setting> alone = {{ReverbOn, "Off"}};
    const auto with = [&alone](std::vector<Setting> more) {
        more.insert(more.begin(), alone.begin(), alone.end());
        return more;
    };
    // Echo row: head 2 plays at 2 x 140 = 280 ms; 4.5 / 0.377 = 11.9 rounds up to 12 passes, so 13
    // x 0.28 s x 44100 = 160524. Synced delay: a quarter note at 120 BPM is 500 ms, and 13 x 0.5 s
    // gives 286650. The cap is 120 x 44100 = 5292000. With every unit off the answer is 1, which
    // in VST 2 means no tail, where 0 would mean the default.
    const Case cases[] = {
        {"defaults: Hall, 3 s", {}, 44100.0f, 215208},
        {"at 96 kHz", {}, 96000.0f, 468480},
        {"a rate that is no rate", {}, 0.0f, 215208},
        // The segment is 30869 samples: 700 ms x 44.1 in float truncates, as the engine sizes it.
        {"Reverse, 700 ms segments", {{ReverbType, "Reverse"}}, 44100.0f, 246077},
        {"30 s after 250 ms", {{ReverbDecay, "30"}, {ReverbPreDelay, "250"}}, 44100.0f, 2154285},
        {"echo: heads 1+2 at 140 ms, g 0.42: 12 passes", with({{EchoOn, "On"}}), 44100.0f, 160524},
        {"echo without feedback: the third head at 400 ms",
         with({{EchoOn, "On"}, {EchoIntensity, "0"}, {EchoHeads, "1+2+3"}, {EchoRate, "400"}}),
         44100.0f, 52920},
        {"echo at 100 %: it sustains itself", with({{EchoOn, "On"}, {EchoIntensity, "100"}}),
         44100.0f, 5292000},
        {"delay: 350 ms, g 0.392: 12 passes", with({{DelayOn, "On"}}), 44100.0f, 200655},
        {"delay: 10 ms at its top feedback, g 0.98: 513 passes",
         with({{DelayOn, "On"}, {DelayTime, "10"}, {DelayFeedback, "100"}}), 44100.0f, 226674},
        {"delay synced to 1/4 at 120 BPM",
         with({{DelayOn, "On"}, {DelaySync, "Sync"}, {DelayDivision, "1/4"}}), 44100.0f, 286650},
        {"the longest of echo and reverb: the echo's 24 x 800 ms",
         {{EchoOn, "On"}, {EchoRate, "400"}, {EchoIntensity, "60"}},
         44100.0f,
         846720},
        {"every unit off: no tail", alone, 44100.0f, 1},
    };
    for (const Case& c : cases) {
        // A new instance per row, so no setting of an earlier row lengthens a later tail.
        auto plugin = newInstance();
        // A refused text would leave the default in place and the tail would be that of other
        // settings, so the test stops here instead of comparing it.
        for (const Setting& s : c.settings)
            ASSERT_TRUE(plugin->setParamText(s.index, s.text)) << c.what;
        plugin->dispatch(kSetSampleRate, 0, 0, nullptr, c.rate);
        EXPECT_EQ(plugin->dispatch(kGetTailSize), c.samples) << c.what;
    }
}

// The names stand for numbers that hosts send: both sides of every test use the names, so a
// renumbered one would go unnoticed anywhere else.
TEST(Dispatcher, RequestNamesAreTheNumbersHostsSend) {
    // Requests to the plug-in and requests to the host are numbered separately, so both lists
    // start at 0. kLastEffectRequest has to move along when a higher request is added, since
    // FixedAnswers takes the number after it as unknown.
    const std::pair<int32_t, int32_t> pins[] = {
        {kOpen, 0},
        {kClose, 1},
        {kSetProgram, 2},
        {kGetProgram, 3},
        {kSetProgramName, 4},
        {kGetProgramName, 5},
        {kGetParamUnit, 6},
        {kGetParamDisplay, 7},
        {kGetParamName, 8},
        {kSetSampleRate, 10},
        {kSetBlockSize, 11},
        {kSwitchProcessing, 12},
        {kGetState, 23},
        {kSetState, 24},
        {kDeliverEvents, 25},
        {kCanAutomate, 26},
        {kTextToParam, 27},
        {kGetProgramNameAt, 29},
        {kGetInputPin, 33},
        {kGetOutputPin, 34},
        {kGetCategory, 35},
        {kSetBypass, 44},
        {kGetEffectName, 45},
        {kGetVendorText, 47},
        {kGetProductText, 48},
        {kGetVendorVersion, 49},
        {kVendorSpecific, 50},
        {kCanDo, 51},
        {kGetTailSize, 52},
        {kGetParamProperties, 56},
        {kGetInterfaceVersion, 58},
        {kStartProcess, 71},
        {kStopProcess, 72},
        {kSetPrecision, 77},
        {kMidiInputChannels, 78},
        {kMidiOutputChannels, 79},
        {kLastEffectRequest, 79},
        {rad::hostRequest::kAutomate, 0},
        {rad::hostRequest::kVersion, 1},
        {rad::hostRequest::kGetTime, 7},
        {rad::hostRequest::kProcessEvents, 8},
        {rad::hostRequest::kUpdateDisplay, 42},
        {rad::mpeCall::kGet, 1},
        {rad::mpeCall::kSet, 2},
        {rad::descriptorCall::kDescribe, 1},
        {rad::descriptorCall::kSetAllValues, 2},
        {rad::descriptorCall::kGetAllValues, 3},
    };
    for (const auto& [name, number] : pins) EXPECT_EQ(name, number);
}

TEST(Dispatcher, Capabilities) {
    auto plugin = newInstance();
    // VST 2 answers 1 for yes, -1 for a definite no and 0 for don't know. The match is on the
    // whole string and its case: "bypass" gets -1, while "Bypass" and a known text with one more
    // letter get 0.
    const std::pair<const char*, intptr_t> cases[] = {
        {"receiveVstEvents", -1},
        {"receiveVstMidiEvent", -1},
        {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1},
        {"receiveVstTimeInfo", 1},
        {"MPE", 0},
        {"radMPESettings", 0},
        {"bypass", -1},
        {"offline", -1},
        {"Bypass", 0},
        {"", 0},
        {"receiveVstTimeInfoX", 0},
    };
    for (const auto& [text, answer] : cases)
        EXPECT_EQ(plugin->dispatch(kCanDo, 0, 0, const_cast<char*>(text)), answer) << text;
    EXPECT_EQ(plugin->dispatch(kCanDo, 0, 0, nullptr), 0);
}

TEST(Dispatcher, NamesUnitsAndDefaultTexts) {
    auto plugin = newInstance();
    EXPECT_EQ(plugin->text(kGetEffectName), "Tarnwel");
    EXPECT_EQ(plugin->text(kGetVendorText), "Kestrum");
    EXPECT_EQ(plugin->text(kGetProductText), "Tarnwel");
    EXPECT_EQ(plugin->paramName(EchoOn), "Echo On");
    EXPECT_EQ(plugin->paramName(Output), "Output");
    struct Case {
        int32_t index;
        const char* shown;
        const char* unit;
    };
    // ShimmerPitch is a choice whose label already contains "st", so its unit is empty; otherwise
    // a host that joins the two would show the unit twice.
    const Case cases[] = {
        {EchoOn, "Off", ""},        {EchoHeads, "1+2", ""},       {EchoRate, "140", "ms"},
        {EchoIntensity, "40", "%"}, {DelayOn, "Off", ""},         {DelayDivision, "1/8", ""},
        {DelayPingPong, "On", ""},  {DelayHighCut, "6000", "Hz"}, {ReverbOn, "On", ""},
        {ReverbType, "Hall", ""},   {ReverbDecay, "3.0", "s"},    {ShimmerPitch, "+12 st", ""},
        {Routing, "Series", ""},    {Output, "0.0", "dB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin->paramDisplay(c.index), c.shown) << c.index;
        EXPECT_EQ(plugin->paramUnit(c.index), c.unit) << c.index;
    }
    // Count is the first index past the end and -1 the last before the start. A refused index must
    // write nothing, not even an empty string.
    char untouched[8] = "keep";
    plugin->dispatch(kGetParamName, Count, 0, untouched);
    plugin->dispatch(kGetParamDisplay, -1, 0, untouched);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(plugin->dispatch(kCanAutomate, EchoBass), 1);
    EXPECT_EQ(plugin->dispatch(kCanAutomate, Count), 0);
}

TEST(Dispatcher, LogMappedValuesAtHalfway) {
    auto plugin = newInstance();
    // Halfway on a logarithmic scale is the geometric mean: EchoRate runs from 40 to 400 ms, and
    // the square root of 40 x 400 is 126.5, shown as 126. A linear scale would give 220.
    const std::pair<int32_t, const char*> cases[] = {
        {EchoRate, "126"}, {DelayHighCut, "3000"}, {ReverbDecay, "2.4"}};
    for (const auto& [index, shown] : cases) {
        plugin->setParameter(index, 0.5f);
        EXPECT_EQ(plugin->paramDisplay(index), shown) << index;
    }
    // The range starts at -24 dB and spans 36 dB: 0.6666 x 36 = 23.9976, just short of zero. Plain
    // formatting to one decimal would print "-0.0".
    plugin->setParameter(Output, 0.6666f); // -0.0024 dB rounds to zero without a sign
    EXPECT_EQ(plugin->paramDisplay(Output), "0.0");
}

TEST(Dispatcher, TextToParameter) {
    auto plugin = newInstance();
    struct Case {
        int32_t index;
        const char* text;
        intptr_t answer;
        const char* shown; // display text afterwards
    };
    // The rows share one instance and build on each other: a refused text must leave what the row
    // before it set, so "ON" still shows "Off". A switch also takes numbers, a choice only its
    // exact label. For numeric parameters leading spaces and trailing text are skipped and the
    // value is clamped: "  3.5dB" reads as 3.5 and becomes 40. "nan" is refused, but "-inf" is
    // accepted and clamped to -24.
    const Case cases[] = {
        {EchoOn, "On", 1, "On"},
        {EchoOn, "off", 1, "Off"},
        {EchoOn, "ON", 0, "Off"},
        {EchoOn, "1", 1, "On"},
        {EchoOn, "0.7", 1, "On"},
        {DelaySync, "Sync", 1, "Sync"},
        {DelaySync, "1", 0, "Sync"},
        {DelaySync, "sync", 0, "Sync"},
        {EchoRate, "abc", 0, "140"},
        {EchoRate, "  3.5dB", 1, "40"},
        {EchoRate, "1e9", 1, "400"},
        {Output, "-3", 1, "-3.0"},
        {Output, "nan", 0, "-3.0"},
        {Output, "-inf", 1, "-24.0"},
        {ReverbType, "Shimmer", 1, "Shimmer"},
        {ReverbDecay, "4.5", 1, "4.5"},
        {ShimmerPitch, "-12 st", 1, "-12 st"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin->dispatch(kTextToParam, c.index, 0, const_cast<char*>(c.text)), c.answer)
            << c.index << " " << c.text;
        EXPECT_EQ(plugin->paramDisplay(c.index), c.shown) << c.index << " " << c.text;
    }
    EXPECT_EQ(plugin->dispatch(kTextToParam, EchoOn, 0, nullptr), 0);
    EXPECT_EQ(plugin->dispatch(kTextToParam, Count, 0, const_cast<char*>("1")), 0);
}

TEST(Dispatcher, PinProperties) {
    auto plugin = newInstance();
    struct Case {
        int32_t request;
        int32_t index;
        intptr_t answer;
        const char* label;
        const char* shortLabel;
        int32_t flags;
    };
    // The first pin of each pair has flags 3 and the second 1: bit 0 marks an active pin, bit 1
    // the start of a stereo pair.
    const Case cases[] = {
        {kGetInputPin, 0, 1, "In 1", "In1", 3},    {kGetInputPin, 1, 1, "In 2", "In2", 1},
        {kGetOutputPin, 0, 1, "Out 1", "Out1", 3}, {kGetOutputPin, 1, 1, "Out 2", "Out2", 1},
        {kGetInputPin, 2, 0, "", "", 0},           {kGetOutputPin, -1, 0, "", "", 0}};
    for (const Case& c : cases) {
        rad::PinProperties pin;
        // Filled with a non-zero pattern first, so the zeros expected in arrangement and future
        // can only have been written by the plug-in.
        std::memset(&pin, 0x77, sizeof pin);
        EXPECT_EQ(plugin->dispatch(c.request, c.index, 0, &pin), c.answer);
        // For a refused index only the answer is checked; the labels and flags in those rows are
        // never compared.
        if (c.answer == 0) continue;
        EXPECT_STREQ(pin.label, c.label);
        EXPECT_STREQ(pin.shortLabel, c.shortLabel);
        EXPECT_EQ(pin.flags, c.flags);
        EXPECT_EQ(pin.arrangement, 0);
        for (const char byte : pin.future) EXPECT_EQ(byte, 0);
    }
    EXPECT_EQ(plugin->dispatch(kGetInputPin, 0, 0, nullptr), 0);
}

TEST(Parameters, SetAndGetClampAndIgnoreWhatIsNotAValue) {
    auto plugin = newInstance();
    struct Case {
        float set;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN comes straight after 0.25 on purpose: expecting 0.25 again shows it was ignored, neither
    // stored nor clamped to an end. The infinities, unlike NaN, have a nearest end and clamp to
    // it.
    for (const Case c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.25f, 0.25f}, Case{nan, 0.25f},
                         Case{inf, 1.0f}, Case{-inf, 0.0f}}) {
        plugin->setParameter(EchoIntensity, c.set);
        EXPECT_EQ(plugin->getParameter(EchoIntensity), c.expected) << c.set;
    }
    // Setting outside the range is dropped and reading there gives 0. The largest int32_t also
    // shows that the range check holds far from the table, not just one past its end.
    plugin->setParameter(Count, 0.5f);
    plugin->setParameter(-1, 0.5f);
    EXPECT_EQ(plugin->getParameter(Count), 0.0f);
    EXPECT_EQ(plugin->getParameter(-1), 0.0f);
    EXPECT_EQ(plugin->getParameter(std::numeric_limits<int32_t>::max()), 0.0f);
}

TEST(Programs, ListedByIndexWithTheirNames) {
    auto plugin = newInstance();
    EXPECT_EQ(plugin->programName(0), "Plate");
    EXPECT_EQ(plugin->programName(tarnwel::kNumFactoryPrograms - 1), "Everything"); // the last
    char buffer[32] = "keep";
    // The count itself is the first invalid index: the answer is 0 and the caller's buffer keeps
    // its text.
    EXPECT_EQ(plugin->dispatch(kGetProgramNameAt, tarnwel::kNumFactoryPrograms, 0, buffer), 0);
    EXPECT_STREQ(buffer, "keep");
    // No program has been chosen yet, so the current one is number 0 and its name matches the
    // first in the list.
    EXPECT_EQ(plugin->text(kGetProgramName), "Plate");
}

} // namespace
