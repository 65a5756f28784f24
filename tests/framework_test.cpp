// The framework in process: parameter mappings, text rules and the block frame, seen through
// small products of the test's own that record what the framework hands them.
#include "framework/fpu.h"
#include "framework/plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace rad::effectRequest;
using rad::ParamInfo;
using rad::ParamKind;

// Calls the parameter mappings and text rules directly on ParamInfo values, and drives the block
// frame as a host would, through the dispatch and processReplacing calls of an EffectRecord.
// RecorderProduct sits on the inner side and saves what prepare, reset and process receive, while
// testHost sits on the outer side, answering requests from the HostLog behind hostLog and storing
// MIDI sent to it. BlockFrame joins the two and creates a new effect for each test. hostLog must
// be set before createEffect, because the framework asks for the host version during creation. A
// block reaches the product through run, and events passed to deliver wait for the next one.
ParamInfo floatParam(float min, float max, bool log, int32_t decimals = 2) {
    ParamInfo info;
    info.kind = ParamKind::Float;
    info.id = "p";
    info.min = min;
    info.max = max;
    info.log = log;
    info.decimals = decimals;
    return info;
}

ParamInfo choiceParam(int count) {
    std::vector<std::string> choices;
    for (int i = 0; i < count; ++i) choices.push_back("c" + std::to_string(i));
    return rad::makeChoice("c", "Choice", choices, 0);
}

TEST(ParameterMapping, FloatLogAndLinear) {
    const ParamInfo rate = floatParam(40, 400, true);
    // The log mapping is geometric: 40 * (400 / 40)^0.5 = 126.49, where a linear one would give
    // 220.
    EXPECT_NEAR(rad::toPlain(rate, 0.5f), 126.49f, 0.01f);
    EXPECT_EQ(rad::toNormalised(rate, 400.0f), 1.0f);
    // A plain value below the range is clamped to the lower end, not mapped to a negative
    // position.
    EXPECT_EQ(rad::toNormalised(rate, 20.0f), 0.0f);
    // A log mapping with a range that touches zero falls back to linear.
    const ParamInfo linear = floatParam(0, 100, true);
    EXPECT_FLOAT_EQ(rad::toPlain(linear, 0.25f), 25.0f);
    EXPECT_FLOAT_EQ(rad::toNormalised(linear, 75.0f), 0.75f);
}

TEST(ParameterMapping, ChoiceRoundsHalvesAwayFromZero) {
    const ParamInfo seven = choiceParam(7);
    struct Case {
        float normalised;
        float plain;
    };
    // Seven choices span 0 to 6: 0.08 * 6 = 0.48 rounds to 0, 0.09 * 6 = 0.54 rounds to 1, and -3
    // is clamped before it can select anything.
    for (const Case c : {Case{0.5f, 3}, Case{0.08f, 0}, Case{0.09f, 1}, Case{1.0f, 6}, Case{-3, 0}})
        EXPECT_EQ(rad::toPlain(seven, c.normalised), c.plain) << c.normalised;
    EXPECT_FLOAT_EQ(rad::toNormalised(seven, 2.0f), 2.0f / 6.0f);
    // A single choice has a span of zero, so both directions must answer 0 without dividing by it.
    const ParamInfo one = choiceParam(1);
    EXPECT_EQ(rad::toPlain(one, 0.9f), 0.0f);
    EXPECT_EQ(rad::toNormalised(one, 5.0f), 0.0f);
}

TEST(ParameterMapping, BoolAndInt) {
    ParamInfo flag;
    flag.kind = ParamKind::Bool;
    // The switch point belongs to the on side: exactly 0.5 is already on.
    EXPECT_EQ(rad::toPlain(flag, 0.5f), 1.0f);
    EXPECT_EQ(rad::toPlain(flag, 0.49f), 0.0f);
    EXPECT_EQ(rad::formatValue(flag, 1.0f), "On");
    EXPECT_EQ(rad::formatValue(flag, 0.0f), "Off");
    ParamInfo count;
    count.kind = ParamKind::Int;
    count.min = -2;
    count.max = 3;
    // Fused: 0.1f * 5 - 2 is -1.4999999925 exactly, which rounds once to -1.5 and then away
    // from zero; two roundings would give -1.
    EXPECT_EQ(rad::toPlain(count, 0.1f), -2.0f);
    // 0.5 * 5 - 2 = 0.5, a half that rounds away from zero to 1.
    EXPECT_EQ(rad::toPlain(count, 0.5f), 1.0f);
    EXPECT_EQ(rad::formatValue(count, -1.0f), "-1");
}

TEST(ParameterMapping, SkewedFloatRoundTrips) {
    ParamInfo skewed = floatParam(0, 10, false);
    skewed.skew = 0.5f;
    // Compared with a tolerance because the power function and its inverse both round.
    for (const float n : {0.0f, 0.1f, 0.37f, 0.8f, 1.0f})
        EXPECT_NEAR(rad::toNormalised(skewed, rad::toPlain(skewed, n)), n, 1e-6f);
    // The skew acts as an inverse exponent: 0.5^(1 / 0.5) = 0.25, and a quarter of the range 0 to
    // 10 is 2.5.
    EXPECT_NEAR(rad::toPlain(skewed, 0.5f), 2.5f, 1e-6f);
}

TEST(ParameterText, NegativeZeroIsNeverShown) {
    struct Case {
        int32_t decimals;
        float value;
        const char* text;
    };
    // The sign depends on the rounded text, not on the value: -0.04 at one decimal loses its
    // minus, while -0.06 rounds to -0.1 and keeps it.
    const Case cases[] = {{1, -0.04f, "0.0"},
                          {1, -0.06f, "-0.1"},
                          {0, -0.4f, "0"},
                          {2, 3.14159f, "3.14"},
                          {1, 0.0f, "0.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(rad::formatValue(floatParam(-24, 12, false, c.decimals), c.value), c.text)
            << c.value;
}

// A product with a few parameters of each kind and a long name, recording what it is given.
class RecorderProduct final : public rad::Plugin {
public:
    // The order of the addParameter calls fixes the indices the tests dispatch with: 0 is the
    // switch, 1 the choice, 2 the gain. The switch name has 40 characters and the product name 41,
    // both longer than the shortest limits they are copied under.
    RecorderProduct() {
        name = "Recorder Product With A Rather Long Name!";
        vendor = "Test Vendor";
        uniqueId = 0x54657374;
        version = 7;
        ParamInfo sw;
        sw.kind = ParamKind::Bool;
        sw.id = "sw";
        sw.name = "A Switch With A Name Of Forty Characters";
        addParameter(sw);
        addParameter(rad::makeChoice("mode", "Mode", {"Free", "Sync"}, 0));
        ParamInfo gain = floatParam(-24, 12, false, 1);
        gain.id = "gain";
        gain.name = "Gain";
        gain.unit = "dB";
        addParameter(gain);
    }
    void prepare(double rate, int32_t maxBlock) override {
        ++prepares;
        preparedRate = rate;
        preparedBlock = maxBlock;
    }
    void reset() override { ++resets; }
    // Writes no audio on purpose. Whatever the buffers hold afterwards comes from the host side or
    // from the framework's clearing and scaling.
    void process(rad::ProcessBlock& block) override {
        // volatile forces the multiplication to happen at run time, under the floating-point mode
        // of the block, instead of being folded by the compiler.
        volatile float tiny = 1e-30f;
        denormalResult = tiny * 1e-10f; // 1e-40 is subnormal unless flushed
        last = block;
        // Copying the block copies its event pointer, not the events, so they are saved in a
        // vector that outlives the call.
        events.assign(block.events, block.events + block.numEvents);
        outputsAtProcess.clear();
        // Keeps the first sample of each output as the product finds it, with -1 standing for a
        // null channel. Blocks must therefore have at least one frame.
        for (int32_t c = 0; c < block.numOutputs; ++c)
            outputsAtProcess.push_back(block.outputs[c] ? block.outputs[c][0] : -1.0f);
        for (const rad::MidiEvent& e : queuedOut) queueMidiOut(e);
    }
    float outputScale() override { return scale; }

    int prepares = 0;
    int resets = 0;
    double preparedRate = 0;
    int32_t preparedBlock = 0;
    float scale = 1.0f;
    // Starts at a value the calculation cannot produce, so reading 0 proves that process ran and
    // the result was flushed.
    float denormalResult = -1.0f;
    rad::ProcessBlock last;
    std::vector<rad::MidiEvent> events;
    std::vector<float> outputsAtProcess;
    std::vector<rad::MidiEvent> queuedOut;
};

struct HostLog {
    rad::HostTimeInfo time{};
    bool answerTime = false;
    int32_t version = 2400;
    std::vector<rad::HostMidiEvent> midi;
};
// testHost is a plain function and reaches its log through this pointer, which must be valid
// whenever the framework may call the host.
HostLog* hostLog = nullptr;

// Requests other than these three are answered with 0. For the time request, 0 means that the host
// has no time information.
intptr_t testHost(rad::EffectRecord*, int32_t request, int32_t, intptr_t, void* ptr, float) {
    if (request == rad::hostRequest::kVersion) return hostLog->version;
    if (request == rad::hostRequest::kGetTime)
        return hostLog->answerTime ? reinterpret_cast<intptr_t>(&hostLog->time) : 0;
    if (request == rad::hostRequest::kProcessEvents) {
        // The events are copied by value, so the log does not depend on how long the framework
        // keeps its list. Each entry is read as MIDI without checking its type.
        const auto* list = static_cast<const rad::HostEventList*>(ptr);
        rad::HostEvent* const* events = list->events;
        for (int32_t i = 0; i < list->numEvents; ++i)
            hostLog->midi.push_back(*reinterpret_cast<const rad::HostMidiEvent*>(events[i]));
    }
    return 0;
}

rad::Plugin* makeRecorder() { return new RecorderProduct(); }

class BlockFrame : public ::testing::Test {
protected:
    void SetUp() override {
        hostLog = &log;
        effect = rad::createEffect(testHost, makeRecorder);
        ASSERT_NE(effect, nullptr);
        // The cast is valid because makeRecorder creates no other type.
        product = static_cast<RecorderProduct*>(effect->object);
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, hence the null check. hostLog
        // is cleared after the close request so that the framework can still call the host while
        // closing.
        if (effect != nullptr) effect->dispatch(effect, kClose, 0, 0, nullptr, 0.0f);
        hostLog = nullptr;
    }
    intptr_t dispatch(int32_t request, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float option = 0.0f) {
        return effect->dispatch(effect, request, index, value, ptr, option);
    }
    // Refills the buffers on each call: inputs with 0.5, outputs with 7 so that clearing shows. In
    // place aliases the first channel alone, leaving the second separate for comparison within the
    // same block.
    void run(int32_t frames, bool inPlace = false) {
        in.assign(2, std::vector<float>(static_cast<size_t>(frames), 0.5f));
        out.assign(2, std::vector<float>(static_cast<size_t>(frames), 7.0f));
        float* inputs[2] = {in[0].data(), in[1].data()};
        float* outputs[2] = {inPlace ? in[0].data() : out[0].data(), out[1].data()};
        effect->processReplacing(effect, inputs, outputs, frames);
    }
    // Holds at most 8 events, the capacity of the list. The list and the events are gone when this
    // returns, so the framework must have copied what it needs for the next block.
    void deliver(std::vector<rad::HostMidiEvent> events) {
        rad::HostEventListN<8> list{};
        list.numEvents = static_cast<int32_t>(events.size());
        for (size_t i = 0; i < events.size(); ++i)
            list.events[i] = reinterpret_cast<rad::HostEvent*>(&events[i]);
        EXPECT_EQ(dispatch(kDeliverEvents, 0, 0, &list), 1);
    }
    // Takes any status byte, not just notes; the tests also build clock and program change
    // messages with it. The third data byte is fixed at 100.
    static rad::HostMidiEvent note(int32_t offset, uint8_t status, uint8_t data1) {
        rad::HostMidiEvent e{};
        e.type = rad::kMidiEventType;
        e.byteSize = 32;
        e.deltaFrames = offset;
        e.midiData[0] = status;
        e.midiData[1] = data1;
        e.midiData[2] = 100;
        return e;
    }

    HostLog log;
    rad::EffectRecord* effect = nullptr;
    RecorderProduct* product = nullptr;
    std::vector<std::vector<float>> in, out;
};

TEST_F(BlockFrame, PreparesOnceWithTheHostBlockSizeOrTheFirstBlock) {
    dispatch(kSetBlockSize, 0, 0); // a block size of 0 leaves the first block to decide
    run(512);
    EXPECT_EQ(product->prepares, 1);
    EXPECT_EQ(product->preparedBlock, 512);
    // A block larger than the prepared 512 does not prepare again, yet hostBlockSize follows it.
    run(1024);
    EXPECT_EQ(product->prepares, 1);
    EXPECT_EQ(product->hostBlockSize(), 1024);

    dispatch(kSetSampleRate, 0, 0, nullptr, 48000.0f);
    // Two changes before one block lead to a single further prepare. It uses the announced 256
    // frames, not the 64 of the block that triggers it.
    dispatch(kSetBlockSize, 0, 256);
    run(64);
    EXPECT_EQ(product->prepares, 2);
    EXPECT_EQ(product->preparedRate, 48000.0);
    EXPECT_EQ(product->preparedBlock, 256);
}

TEST_F(BlockFrame, ResumePreparesResetsAndEmptiesTheMidiQueue) {
    // Queued before the resume, so it must never reach the product in the block at the end.
    deliver({note(3, 0x90, 60)});
    dispatch(kSwitchProcessing, 0, 1);
    EXPECT_EQ(product->prepares, 1);
    EXPECT_EQ(product->resets, 1);
    EXPECT_EQ(product->preparedBlock, 128); // never sent: the initial block size
    // Nothing has changed since the last prepare, so a second resume resets without preparing.
    dispatch(kSwitchProcessing, 0, 1);
    EXPECT_EQ(product->prepares, 1);
    EXPECT_EQ(product->resets, 2);
    dispatch(kSwitchProcessing, 0, 0); // suspend changes nothing
    EXPECT_EQ(product->resets, 2);
    run(16);
    EXPECT_TRUE(product->events.empty());
}

TEST_F(BlockFrame, FlushesDenormalsDuringTheBlockOnlyAndRestoresTheHostsMode) {
    // Compare the control bits only: comparisons and exceptions change the status bits that
    // share the register on ARM 32-bit (NZCV, cumulative flags) and x86 (exception flags).
#if defined(__arm__) && !defined(__aarch64__)
    const rad::FlushToZeroScope::Word control = 0x0FFFFF00u;
#elif defined(__x86_64__) || defined(__i386__)
    // Keeps bits 6 to 15 of MXCSR: denormals-are-zero, the exception masks, rounding and
    // flush-to-zero. The exception flags in bits 0 to 5 are left out.
    const rad::FlushToZeroScope::Word control = 0xFFC0u;
#else
    // Compares the whole word; on AArch64 the status flags live in a separate register from the
    // control bits.
    const rad::FlushToZeroScope::Word control = ~rad::FlushToZeroScope::Word{0};
#endif
    const auto before = rad::FlushToZeroScope::read() & control;
    run(4);
    EXPECT_EQ(product->denormalResult, 0.0f);
    EXPECT_EQ(rad::FlushToZeroScope::read() & control, before);
    // Repeats the product's calculation outside the block, where 1e-40 must survive as a
    // subnormal.
    volatile float tiny = 1e-30f;
    EXPECT_GT(tiny * 1e-10f, 0.0f) << "the host's own mode must not flush";
}

TEST_F(BlockFrame, PendingResetRunsOnceBeforeTheNextBlock) {
    run(8);
    // Counted after a first block, so any reset belonging to the initial prepare is not mistaken
    // for the requested one.
    const int before = product->resets;
    product->requestReset();
    run(8);
    EXPECT_EQ(product->resets, before + 1);
    run(8);
    EXPECT_EQ(product->resets, before + 1);
}

TEST_F(BlockFrame, ClearsSeparateOutputsButNotInPlaceBuffers) {
    run(32);
    EXPECT_EQ(product->outputsAtProcess, (std::vector<float>{0.0f, 0.0f}));
    run(32, true);
    // The first output is also the input, so clearing it would erase the signal before the product
    // could read it. The second is separate and is cleared as usual.
    EXPECT_EQ(product->outputsAtProcess, (std::vector<float>{0.5f, 0.0f}));
}

TEST_F(BlockFrame, AppliesTheOutputScaleOnlyWhenItIsNotOne) {
    // The product writes nothing, so in place the outputs hold what the host passed in.
    run(16, true);
    EXPECT_EQ(in[0][5], 0.5f);
    product->scale = 0.25f;
    run(16, true);
    // 0.5 * 0.25 = 0.125, applied after process to whatever the outputs hold.
    EXPECT_EQ(in[0][5], 0.125f);
}

TEST_F(BlockFrame, SortsMidiStablyAndClampsOffsets) {
    deliver({note(10, 0x90, 1), note(3, 0x90, 2), note(10, 0x90, 3), note(700, 0xC0, 4),
             note(-5, 0xF8, 5)});
    // With 512 frames, offset 700 is held to 511 and -5 to 0. The two events at 10 keep their
    // delivery order, 1 before 3.
    run(512);
    std::vector<std::pair<int32_t, int>> seen;
    for (const rad::MidiEvent& e : product->events) seen.emplace_back(e.frameOffset, e.data1);
    EXPECT_EQ(seen,
              (std::vector<std::pair<int32_t, int>>{{0, 5}, {3, 2}, {10, 1}, {10, 3}, {511, 4}}));
    // Indices refer to the sorted order. The length comes from the status byte: 0xF8 has no data
    // bytes, 0xC0 has one and 0x90 has two.
    EXPECT_EQ(product->events[0].length, 1); // clock
    EXPECT_EQ(product->events[4].length, 2); // program change
    EXPECT_EQ(product->events[1].length, 3);
    run(512);
    EXPECT_TRUE(product->events.empty()); // consumed
}

TEST_F(BlockFrame, DropsMidiBeyondTheQueueAndSkipsOtherEventKinds) {
    // Of 1100 entries, one has another type and one pointer is null, which leaves 1098 for a queue
    // that keeps 1024.
    std::vector<rad::HostMidiEvent> many(1100, note(0, 0x90, 1));
    std::vector<rad::HostEvent*> pointers;
    many[1].type = 6; // system exclusive: ignored
    for (auto& e : many) pointers.push_back(reinterpret_cast<rad::HostEvent*>(&e));
    pointers[2] = nullptr;
    // A host allocates the list with as many pointers as it sends.
    std::vector<void*> raw(2 + pointers.size());
    auto* list = reinterpret_cast<rad::HostEventList*>(raw.data());
    list->numEvents = static_cast<int32_t>(pointers.size());
    // Copied by byte offset because the list runs past the length of the array declared in
    // HostEventList.
    std::memcpy(reinterpret_cast<uint8_t*>(raw.data()) + offsetof(rad::HostEventList, events),
                pointers.data(), pointers.size() * sizeof(void*));
    dispatch(kDeliverEvents, 0, 0, list);
    run(64);
    EXPECT_EQ(product->events.size(), 1024u);
}

TEST_F(BlockFrame, TimeInformationDefaultsAndFlags) {
    // The host answers 0 here, so the block must carry the defaults of 120 beats per minute and
    // 4/4.
    run(8);
    EXPECT_FALSE(product->last.hasTransport);
    EXPECT_EQ(product->last.tempo, 120.0);
    EXPECT_EQ(product->last.timeSigNumerator, 4);
    EXPECT_EQ(product->last.timeSigDenominator, 4);

    log.answerTime = true;
    log.time.tempo = 90.0;
    log.time.samplePos = 4096.0;
    log.time.ppqPos = 8.5;
    log.time.timeSigNumerator = 7;
    log.time.timeSigDenominator = 8;
    // Tempo 90 and 7/8 are present in the structure but their bits are clear, so the defaults must
    // remain. The sample position is passed on without a flag of its own here.
    log.time.flags = rad::timeFlag::kPlaying | rad::timeFlag::kPpqValid;
    run(8);
    EXPECT_TRUE(product->last.hasTransport);
    EXPECT_TRUE(product->last.playing);
    EXPECT_FALSE(product->last.tempoValid);
    EXPECT_EQ(product->last.tempo, 120.0); // the tempo bit is clear
    EXPECT_EQ(product->last.ppqPosition, 8.5);
    EXPECT_EQ(product->last.samplePosition, 4096.0);
    EXPECT_EQ(product->last.timeSigNumerator, 4);

    // Replaces the earlier flags, so the tempo and time signature set above now count without
    // being written again.
    log.time.flags = rad::timeFlag::kTempoValid | rad::timeFlag::kTimeSigValid |
                     rad::timeFlag::kRecording | rad::timeFlag::kCycleActive;
    run(8);
    EXPECT_EQ(product->last.tempo, 90.0);
    EXPECT_TRUE(product->last.recording);
    EXPECT_TRUE(product->last.cycleActive);
    EXPECT_EQ(product->last.timeSigNumerator, 7);
    EXPECT_EQ(product->last.timeSigDenominator, 8);
}

TEST_F(BlockFrame, MidiOutputReachesTheHostOnlyWhenTheProductSendsMidi) {
    // A note at frame 5 with three message bytes; the product queues it again in each block.
    product->queuedOut = {{5, 0x90, 64, 99, 3}};
    run(16);
    EXPECT_TRUE(log.midi.empty());
    product->sendsMidi = true;
    run(16);
    // One event after two blocks: the one queued while sendsMidi was false was discarded, not held
    // back for later.
    ASSERT_EQ(log.midi.size(), 1u);
    EXPECT_EQ(log.midi[0].type, rad::kMidiEventType);
    EXPECT_EQ(log.midi[0].byteSize, 32);
    EXPECT_EQ(log.midi[0].deltaFrames, 5);
    EXPECT_EQ(log.midi[0].midiData[1], 64);
    // The host event has a fourth data byte, which must be zero rather than leftover memory.
    EXPECT_EQ(log.midi[0].midiData[3], 0);
}

TEST_F(BlockFrame, TextCopiesStopAtTheirLimitAndLeaveTheRestOfTheBuffer) {
    struct Case {
        int32_t request;
        int32_t index;
        size_t limit;
        std::string expected;
    };
    const std::string longName = "A Switch With A Name Of Forty Characters";
    const std::string effectName = "Recorder Product With A Rather Long Name!";
    // The limits count characters without the terminator. The 40-character parameter name is cut
    // to 31 and the 41-character effect name to 32, while the product text has room for all 41.
    const Case cases[] = {
        {kGetParamName, 0, 31, longName.substr(0, 31)},
        {kGetParamUnit, 2, 31, "dB"},
        {kGetParamDisplay, 2, 31, "0.0"},
        {kGetEffectName, 0, 32, effectName.substr(0, 32)},
        {kGetVendorText, 0, 64, "Test Vendor"},
        {kGetProductText, 0, 64, effectName},
        {kGetProgramName, 0, 24, "Default"},
        {kGetProgramNameAt, 0, 24, "Default"},
    };
    for (const Case& c : cases) {
        char buffer[100];
        // The fill exposes stray writes: bytes after the terminator must still be 'x', so padding
        // the rest with zeros, as strncpy does, would fail.
        std::memset(buffer, 'x', sizeof buffer);
        dispatch(c.request, c.index, 0, buffer);
        EXPECT_EQ(std::string(buffer), c.expected) << "request " << c.request;
        EXPECT_LE(std::strlen(buffer), c.limit);
        for (size_t i = std::strlen(buffer) + 1; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 'x') << "request " << c.request << " wrote byte " << i;
    }
}

TEST_F(BlockFrame, ParameterPropertiesByKind) {
    rad::ParameterProperties props;
    // A non-zero fill proves that the fields expected to be 0 were actually written.
    std::memset(&props, 0x5A, sizeof props);
    ASSERT_EQ(dispatch(kGetParamProperties, 0, 0, &props), 1);
    // The label takes the full 40 characters, unlike the parameter name request, and the short
    // label is cut to 7.
    EXPECT_STREQ(props.label, "A Switch With A Name Of Forty Characters");
    EXPECT_STREQ(props.shortLabel, "A Switc");
    EXPECT_EQ(props.flags, 1); // a switch
    EXPECT_EQ(props.categoryLabel[0], 0);
    // A choice and a float alike: no integer range, which hosts would take as the value range.
    for (const int32_t index : {1, 2}) {
        std::memset(&props, 0x5A, sizeof props);
        ASSERT_EQ(dispatch(kGetParamProperties, index, 0, &props), 1);
        EXPECT_EQ(props.flags, 0) << index;
        EXPECT_EQ(props.minInteger, 0) << index;
        EXPECT_EQ(props.maxInteger, 0) << index;
        EXPECT_EQ(props.stepInteger, 0) << index;
    }
    // Index 3 is one past the last of the three parameters. A bad index and a null pointer are
    // both refused with 0.
    EXPECT_EQ(dispatch(kGetParamProperties, 3, 0, &props), 0);
    EXPECT_EQ(dispatch(kGetParamProperties, 0, 0, nullptr), 0);
}

TEST_F(BlockFrame, EmptyProgramListAnswersAsOneDefaultProgram) {
    EXPECT_EQ(effect->numPrograms, 1);
    char buffer[32] = {};
    EXPECT_EQ(dispatch(kGetProgramNameAt, 1, 0, buffer), 0);
    EXPECT_EQ(dispatch(kGetProgramNameAt, -1, 0, buffer), 0);
    // The answer says whether the index exists, so a null buffer still gets 1 for program 0.
    EXPECT_EQ(dispatch(kGetProgramNameAt, 0, 0, nullptr), 1);
    dispatch(kSetProgram, 0, 3); // no programs: nothing to select
    EXPECT_EQ(dispatch(kGetProgram), 0);
    // Selecting a program that does not exist must not leave a reset waiting for the next block.
    EXPECT_FALSE(product->takePendingReset());
}

TEST_F(BlockFrame, HostVersionZeroRefusesTheInstance) {
    // A second log lets this creation fail while the effect from SetUp stays alive for TearDown.
    HostLog refusing;
    refusing.version = 0;
    hostLog = &refusing;
    EXPECT_EQ(rad::createEffect(testHost, makeRecorder), nullptr);
    // Restored before the local log goes out of scope, since TearDown may still cause host calls.
    hostLog = &log;
}

} // namespace
