// Tarnwel as a host sees it: the built tarnwel.so loaded through VSTPluginMain.
#include "tests/plugin_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using testing_support::newInstance;
using testing_support::pluginLibrary;

template <typename T> T fieldAt(const rad::EffectRecord* record, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

TEST(EffectRecord, BytesAsTheHostReadsThem) {
    auto plugin = newInstance();
    const rad::EffectRecord* r = plugin->record();
    const bool wide = sizeof(void*) == 8;
    const auto at = [wide](size_t off64, size_t off32) { return wide ? off64 : off32; };
    EXPECT_EQ(fieldAt<int32_t>(r, 0), 0x56737450);
    EXPECT_EQ(fieldAt<int32_t>(r, at(40, 20)), 17);          // programs
    EXPECT_EQ(fieldAt<int32_t>(r, at(44, 24)), 34);          // parameters
    EXPECT_EQ(fieldAt<int32_t>(r, at(48, 28)), 2);           // inputs
    EXPECT_EQ(fieldAt<int32_t>(r, at(52, 32)), 2);           // outputs
    EXPECT_EQ(fieldAt<int32_t>(r, at(56, 36)), 0x30);        // flags
    EXPECT_EQ(fieldAt<int32_t>(r, at(80, 48)), 0);           // initial delay
    EXPECT_EQ(fieldAt<float>(r, at(92, 60)), 1.0f);          // ratio
    EXPECT_EQ(fieldAt<int32_t>(r, at(112, 72)), 0x5472776C); // 'Trwl'
    EXPECT_EQ(fieldAt<int32_t>(r, at(116, 76)), 1000);
    EXPECT_NE(fieldAt<void*>(r, at(120, 80)), nullptr);
    EXPECT_EQ(fieldAt<void*>(r, at(128, 84)), nullptr);
    EXPECT_EQ(fieldAt<void*>(r, at(16, 8)), nullptr);
    for (size_t i = at(136, 88); i < sizeof(rad::EffectRecord); ++i)
        EXPECT_EQ(fieldAt<uint8_t>(r, i), 0) << "future byte " << i;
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

    auto lone = host::Instance::createWithoutCallback(pluginLibrary());
    ASSERT_NE(lone, nullptr);
    testing_support::StereoBuffers buffers(64);
    buffers.inL()[0] = 0.5f;
    lone->dispatch(2, 0, 3); // program selection with no one to tell
    lone->process(buffers.in, buffers.out, 64);
    EXPECT_TRUE(std::isfinite(buffers.outL()[0]));
    EXPECT_TRUE(buffers.guardsIntact());
}

TEST(EffectRecord, NullObjectAnswersNothing) {
    auto plugin = newInstance();
    rad::EffectRecord copy;
    std::memcpy(&copy, plugin->record(), sizeof copy);
    copy.object = nullptr;
    char text[64] = {};
    for (int32_t request = -5; request < 100; ++request)
        EXPECT_EQ(copy.dispatch(&copy, request, 0, 0, text, 0.0f), 0) << request;
    copy.setParameter(&copy, 0, 1.0f);
    EXPECT_EQ(copy.getParameter(&copy, 0), 0.0f);
    float sample = 3.0f;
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
    const Case cases[] = {
        {58, 0, 2400},   {77, 0, 1}, {77, 1, 0}, {35, 0, 1}, {49, 0, 1000},
        {52, 0, 529200}, {78, 0, 0}, {79, 0, 0}, {3, 0, 0},  {0, 0, 0},
        {4, 0, 0},       {44, 1, 0}, {71, 0, 0}, {80, 0, 0}, {-1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plugin->dispatch(c.request, 0, c.value), c.answer) << "request " << c.request;
}

// The tail is 12 s at the rate the host has set, resumed or not; a rate that is no rate counts
// as 44100 Hz. A tail fixed in samples would cut the longest reverbs short at high rates.
TEST(Dispatcher, TailIsTwelveSecondsAtTheCurrentRate) {
    auto plugin = newInstance();
    const std::pair<float, intptr_t> cases[] = {
        {44100.0f, 529200},   {48000.0f, 576000}, {96000.0f, 1152000},
        {192000.0f, 2304000}, {22050.0f, 264600}, {0.0f, 529200},
        {-48000.0f, 529200},  {NAN, 529200},      {1e30f, 2147483647},
    };
    for (const auto& [rate, samples] : cases) {
        plugin->dispatch(10, 0, 0, nullptr, rate);
        EXPECT_EQ(plugin->dispatch(52), samples) << "at " << rate << " Hz";
    }
    plugin->dispatch(10, 0, 0, nullptr, 96000.0f);
    plugin->resume();
    EXPECT_EQ(plugin->dispatch(52), 1152000);
}

TEST(Dispatcher, Capabilities) {
    auto plugin = newInstance();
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
        EXPECT_EQ(plugin->dispatch(51, 0, 0, const_cast<char*>(text)), answer) << text;
    EXPECT_EQ(plugin->dispatch(51, 0, 0, nullptr), 0);
}

TEST(Dispatcher, NamesUnitsAndDefaultTexts) {
    auto plugin = newInstance();
    EXPECT_EQ(plugin->text(45), "Tarnwel");
    EXPECT_EQ(plugin->text(47), "Kestrum");
    EXPECT_EQ(plugin->text(48), "Tarnwel");
    EXPECT_EQ(plugin->paramName(0), "Echo On");
    EXPECT_EQ(plugin->paramName(33), "Output");
    struct Case {
        int32_t index;
        const char* shown;
        const char* unit;
    };
    const Case cases[] = {
        {0, "Off", ""},     {1, "1+2", ""},    {2, "140", "ms"}, {3, "40", "%"},
        {9, "Off", ""},     {12, "1/8", ""},   {14, "On", ""},   {16, "6000", "Hz"},
        {18, "On", ""},     {19, "Hall", ""},  {21, "3.0", "s"}, {29, "+12 st", ""},
        {32, "Series", ""}, {33, "0.0", "dB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin->paramDisplay(c.index), c.shown) << c.index;
        EXPECT_EQ(plugin->paramUnit(c.index), c.unit) << c.index;
    }
    char untouched[8] = "keep";
    plugin->dispatch(8, 34, 0, untouched);
    plugin->dispatch(7, -1, 0, untouched);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(plugin->dispatch(26, 5), 1);
    EXPECT_EQ(plugin->dispatch(26, 34), 0);
}

TEST(Dispatcher, LogMappedValuesAtHalfway) {
    auto plugin = newInstance();
    const std::pair<int32_t, const char*> cases[] = {{2, "126"}, {16, "3000"}, {21, "2.4"}};
    for (const auto& [index, shown] : cases) {
        plugin->setParameter(index, 0.5f);
        EXPECT_EQ(plugin->paramDisplay(index), shown) << index;
    }
    plugin->setParameter(33, 0.6666f); // -0.0024 dB rounds to zero without a sign
    EXPECT_EQ(plugin->paramDisplay(33), "0.0");
}

TEST(Dispatcher, TextToParameter) {
    auto plugin = newInstance();
    struct Case {
        int32_t index;
        const char* text;
        intptr_t answer;
        const char* shown; // display text afterwards
    };
    const Case cases[] = {
        {0, "On", 1, "On"},      {0, "off", 1, "Off"},        {0, "ON", 0, "Off"},
        {0, "1", 1, "On"},       {0, "0.7", 1, "On"},         {10, "Sync", 1, "Sync"},
        {10, "1", 0, "Sync"},    {10, "sync", 0, "Sync"},     {2, "abc", 0, "140"},
        {2, "  3.5dB", 1, "40"}, {2, "1e9", 1, "400"},        {33, "-3", 1, "-3.0"},
        {33, "nan", 0, "-3.0"},  {33, "-inf", 1, "-24.0"},    {19, "Shimmer", 1, "Shimmer"},
        {21, "4.5", 1, "4.5"},   {29, "-12 st", 1, "-12 st"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin->dispatch(27, c.index, 0, const_cast<char*>(c.text)), c.answer)
            << c.index << " " << c.text;
        EXPECT_EQ(plugin->paramDisplay(c.index), c.shown) << c.index << " " << c.text;
    }
    EXPECT_EQ(plugin->dispatch(27, 0, 0, nullptr), 0);
    EXPECT_EQ(plugin->dispatch(27, 34, 0, const_cast<char*>("1")), 0);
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
    const Case cases[] = {{33, 0, 1, "In 1", "In1", 3},   {33, 1, 1, "In 2", "In2", 1},
                          {34, 0, 1, "Out 1", "Out1", 3}, {34, 1, 1, "Out 2", "Out2", 1},
                          {33, 2, 0, "", "", 0},          {34, -1, 0, "", "", 0}};
    for (const Case& c : cases) {
        rad::PinProperties pin;
        std::memset(&pin, 0x77, sizeof pin);
        EXPECT_EQ(plugin->dispatch(c.request, c.index, 0, &pin), c.answer);
        if (c.answer == 0) continue;
        EXPECT_STREQ(pin.label, c.label);
        EXPECT_STREQ(pin.shortLabel, c.shortLabel);
        EXPECT_EQ(pin.flags, c.flags);
        EXPECT_EQ(pin.arrangement, 0);
        for (const char byte : pin.future) EXPECT_EQ(byte, 0);
    }
    EXPECT_EQ(plugin->dispatch(33, 0, 0, nullptr), 0);
}

TEST(Parameters, SetAndGetClampAndIgnoreWhatIsNotAValue) {
    auto plugin = newInstance();
    struct Case {
        float set;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.25f, 0.25f}, Case{nan, 0.25f},
                         Case{inf, 1.0f}, Case{-inf, 0.0f}}) {
        plugin->setParameter(3, c.set);
        EXPECT_EQ(plugin->getParameter(3), c.expected) << c.set;
    }
    plugin->setParameter(34, 0.5f);
    plugin->setParameter(-1, 0.5f);
    EXPECT_EQ(plugin->getParameter(34), 0.0f);
    EXPECT_EQ(plugin->getParameter(-1), 0.0f);
    EXPECT_EQ(plugin->getParameter(std::numeric_limits<int32_t>::max()), 0.0f);
}

TEST(Programs, ListedByIndexWithTheirNames) {
    auto plugin = newInstance();
    EXPECT_EQ(plugin->programName(0), "Plate");
    EXPECT_EQ(plugin->programName(16), "Everything");
    char buffer[32] = "keep";
    EXPECT_EQ(plugin->dispatch(29, 17, 0, buffer), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(plugin->text(5), "Plate");
}

} // namespace
