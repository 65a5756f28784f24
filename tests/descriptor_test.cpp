// The 'MPcs' vendor call as a host tool sees it: the exact descriptor text (member order, number
// formats, string escapes) of Tarnwel and of the fixture product, and setting or reading all
// values at once.
#include "tests/fixtures/fixture_host.h"

#include <cmath>
#include <limits>

using namespace rad::descriptorCall;
using namespace rad::effectRequest;
using namespace tarnwel::param;
using namespace testing_support;

namespace {

// Checks run through one dispatch entry point: a sub-command picks describe, set or get, and the
// pointer argument carries the text address, the input record or the output floats. Small helpers
// build the input record and read values back, so a test can write through one sub-command and
// judge the result through another. Text checks compare exact bytes at the start and end of the
// descriptor and search for fragments between. The fixture product supplies awkward names and lets
// resets be counted.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The search resumes one character past the previous hit, so overlapping matches count separately.
// An empty part would match at each position, the end included, and give the text's size plus one.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The bulk value record: an int32 count, then the floats.
std::vector<uint8_t> valueRecord(int32_t count, const std::vector<float>& values) {
    // The count is a separate argument and need not equal the number of floats, which lets a test
    // send a record whose header disagrees with its contents.
    std::vector<uint8_t> record(sizeof(int32_t) + values.size() * sizeof(float));
    std::memcpy(record.data(), &count, sizeof count);
    // An empty vector may return a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!values.empty())
        std::memcpy(record.data() + sizeof count, values.data(), values.size() * sizeof(float));
    return record;
}

// The result is the call's own answer: the parameter count when the record is accepted, 0 when it
// is refused.
intptr_t setAll(host::Instance& instance, std::vector<uint8_t>& record) {
    return instance.dispatch(kVendorSpecific, rad::kVendorDescriptor, kSetAllValues, record.data());
}

// No buffer size goes with the pointer, so the vector must already have room for one float per
// parameter. The -1 fill makes a slot that was not written stand out against the defaults, none of
// which is -1.
std::vector<float> getAll(host::Instance& instance) {
    std::vector<float> values(static_cast<size_t>(instance.numParams()), -1.0f);
    EXPECT_EQ(
        instance.dispatch(kVendorSpecific, rad::kVendorDescriptor, kGetAllValues, values.data()),
        instance.numParams());
    return values;
}

// Tarnwel's defaults in index order.
const std::vector<float> kDefaults = {0,  3,  140, 40,  50,   0,  0,  25,  35, 0, 0,  350,
                                      7,  40, 1,   100, 6000, 30, 1,  2,   30, 3, 60, 20,
                                      50, 80, 30,  70,  50,   0,  60, 700, 0,  0};

} // namespace

TEST(Descriptor, TarnwelTextInMemberOrderWithItsNumberFormats) {
    auto tarnwel = newInstance();
    const char* address = nullptr;
    // The call stores the text's address through the pointer it is given and returns the length
    // without the terminator.
    const intptr_t length =
        tarnwel->dispatch(kVendorSpecific, rad::kVendorDescriptor, kDescribe, &address);
    // This must stop the test, because building a string from a null pointer is undefined.
    ASSERT_NE(address, nullptr);
    // The copy keeps the text usable for the later comparison, whatever the second describe call
    // does to the storage behind this address.
    const std::string json(address);
    EXPECT_EQ(static_cast<size_t>(length), json.size());

    const std::string head =
        R"({"sdkTools":1,"name":"Tarnwel","vendor":"Kestrum","uniqueId":1416787820,"version":1000,)"
        R"("isInstrument":false,"mpe":false,"numInputs":2,"numOutputs":2,"params":[)"
        R"({"index":0,"id":"econ","name":"Echo On","unit":"","kind":"bool","min":0,"max":1,"default":0,)"
        R"("skew":1,"log":false,"decimals":2,"choices":[]},)"
        R"({"index":1,"id":"echeads","name":"Echo Heads","unit":"","kind":"choice","min":0,"max":6,)"
        R"("default":3,"skew":1,"log":false,"decimals":2,"choices":["1","2","3","1+2","2+3","1+3","1+2+3"]},)"
        R"({"index":2,"id":"ecrate","name":"Echo Rate","unit":"ms","kind":"float","min":40,"max":400,)"
        R"("default":140,"skew":1,"log":true,"decimals":0,"choices":[]},)";
    EXPECT_EQ(json.substr(0, head.size()), head);
    // Floats appear with up to nine significant digits, enough to restore the same 32-bit value:
    // 0.2 becomes 0.200000003 and 2.2 becomes 2.20000005, while 5.5 is exact and stays short. The
    // fragment for index 33 also runs into the programs key, which pins it as the last parameter.
    for (
        const char* part : {
            R"({"index":21,"id":"rvdec","name":"Verb Decay","unit":"s","kind":"float","min":0.200000003,)"
            R"("max":30,"default":3,"skew":1,"log":true,"decimals":1,"choices":[]})",
            R"("choices":["+12 st","+7 st","+19 st","+24 st","-12 st"])",
            R"({"index":33,"id":"out","name":"Output","unit":"dB","kind":"float","min":-24,"max":12,)"
            R"("default":0,"skew":1,"log":false,"decimals":1,"choices":[]}],"programs":[)"
            R"({"name":"Plate","values":[0,3,140,40,50,0,0,25,35,0,0,350,7,40,1,100,6000,30,1,0,28,)"
            R"(2.20000005,60,0,35,80,30,70,50,0,60,700,0,0]},)",
            R"({"name":"Room","values":[0,3,140,40,50,0,0,25,35,0,0,350,7,40,1,100,6000,30,1,1,25,)"
            R"(0.800000012,60,5,60,80,30,70,50,0,60,700,0,0]})",
            R"({"name":"Dub Chamber","values":[1,4,230,70,50,-30,-40,25,35,0,0,350,7,40,1,100,6000,30,)"
            R"(1,2,35,4,60,20,50,80,30,70,50,0,60,700,0,0]})",
        })
        EXPECT_NE(json.find(part), std::string::npos) << part;
    const std::string tail =
        R"({"name":"Everything","values":[1,3,150,40,50,0,0,25,35,1,0,350,7,40,1,100,6000,20,1,4,40,)"
        R"(5.5,60,20,50,80,30,70,30,0,60,700,0,0]}]})";
    // Without this stop, a shorter text would make the unsigned subtraction below wrap, and substr
    // would throw.
    ASSERT_GE(json.size(), tail.size());
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
    EXPECT_EQ(occurrences(json, "{\"index\":"), 34u);
    EXPECT_EQ(occurrences(json, "\"values\":["), 17u);
    EXPECT_EQ(json.find_first_of("\t\n\r"), std::string::npos); // one line
    EXPECT_EQ(host::descriptorIds(json).size(), 34u);

    // A second call gives the same text; the first address may be gone.
    const char* again = nullptr;
    EXPECT_EQ(tarnwel->dispatch(kVendorSpecific, rad::kVendorDescriptor, kDescribe, &again),
              length);
    EXPECT_EQ(std::string(again), json);
}

// Names with a double quote, a backslash, a tab, byte 127, a UTF-8 character and a stray Latin-1
// byte; an identifier above INT32_MAX; the MPE binding; int and choice kinds.
TEST(Descriptor, FixtureTextEscapesEveryByteItMeets) {
    const std::string json = newFixture()->describe();
    for (
        const std::string& part : {
            std::string(
                R"({"sdkTools":1,"name":"Fix\\ture\u0009\"One\"","vendor":"Fixture \"Works\"",)"
                R"("uniqueId":4053971908,"version":7,"isInstrument":false,"mpe":true,)"),
            std::string(R"({"index":6,"id":"gain","name":"Say \"hi\" \\ \u0009)") + "\x7f" +
                "caf\xc3\xa9" +
                R"(","unit":"\u00b0C","kind":"float","min":-12,"max":12,"default":0,"skew":1,)"
                R"("log":false,"decimals":2,"choices":[]})",
            std::string(
                R"({"index":2,"id":"mpechan","name":"Member Channels","unit":"","kind":"int",)"
                R"("min":1,"max":15,"default":15,)"),
            std::string(R"("choices":["Tab\u0009here","Back\\slash","Quote\""])"),
            std::string(R"("id":")") + fixture::longId() + "\"",
            std::string(
                R"({"name":"A Program Name Of Thirty Chars","values":[0,0,15,48,0,0,0,20,0,0.25,0.5]}]})"),
        })
        EXPECT_NE(json.find(part), std::string::npos) << part;
    EXPECT_EQ(occurrences(json, "{\"index\":"), 11u);
    EXPECT_EQ(occurrences(json, "\"values\":["), 3u);
    // A bare product: an empty program list is an empty array.
    const std::string bare = newBareFixture()->describe();
    EXPECT_NE(bare.find(R"("mpe":false,)"), std::string::npos);
    // The expected ending is exactly 17 characters long, so both numbers must change together.
    EXPECT_EQ(bare.substr(bare.size() - 17), R"(}],"programs":[]})");
}

TEST(BulkValues, ReadsTheDefaultsRightAfterLoad) {
    auto tarnwel = newInstance();
    const std::vector<float> values = getAll(*tarnwel);
    ASSERT_EQ(values.size(), kDefaults.size());
    // The tolerance grows with the value, since mapping to the stored form and back rounds in
    // proportion: about 0.012 for 6000, but only 2e-6 for 0.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], kDefaults[i], 2e-6f * (std::fabs(kDefaults[i]) + 1.0f)) << i;
    // A choice must read back as an exact whole number, which the tolerance above would not prove.
    EXPECT_EQ(values[ReverbType], 2.0f);
}

// Every value is mapped and clamped; a NaN leaves its parameter as it was (a switch included);
// no host notification, no program change, one reset before the next block.
TEST(BulkValues, SetsEveryValueFromItsPlainValue) {
    auto tarnwel = newInstance();
    // Starting from a program that differs from the defaults separates a skipped value from a
    // written one: the skipped decay still reads 7 s, whereas its default is 3 s.
    tarnwel->dispatch(kSetProgram, 0, program("Shimmer"));
    // Taken after the program change, so only notifications from the bulk set could make the later
    // comparison fail.
    const host::HostState seen = tarnwel->state();
    std::vector<float> wanted = kDefaults;
    wanted[EchoRate] = 300;      // log-mapped
    wanted[EchoIntensity] = 110; // at its top
    wanted[EchoBass] = -kInf;    // to its bottom
    wanted[DelayTime] = 1e9f;    // clamped to 2000
    wanted[DelayDivision] = 16;  // 2/1
    wanted[ReverbOn] = kNaN;     // stays on
    wanted[ReverbDecay] = kNaN;  // stays at the program's 7 s
    wanted[Output] = -6;
    std::vector<uint8_t> record = valueRecord(Count, wanted);
    // The full count comes back although two entries are NaN, so skipped values do not lower the
    // result.
    EXPECT_EQ(setAll(*tarnwel, record), Count);

    const std::vector<float> values = getAll(*tarnwel);
    EXPECT_NEAR(values[EchoRate], 300.0f, 3e-4f);
    EXPECT_EQ(values[EchoIntensity], 110.0f);
    EXPECT_EQ(values[EchoBass], -100.0f);
    EXPECT_NEAR(values[DelayTime], 2000.0f, 2e-3f);
    EXPECT_EQ(tarnwel->paramDisplay(DelayDivision), "2/1");
    EXPECT_EQ(tarnwel->paramDisplay(ReverbOn), "On");
    EXPECT_EQ(tarnwel->paramDisplay(ReverbDecay), "7.0");
    EXPECT_EQ(tarnwel->paramDisplay(Output), "-6.0");
    EXPECT_EQ(tarnwel->paramDisplay(ReverbType), "Hall"); // the default, not the program's
    EXPECT_EQ(tarnwel->dispatch(kGetProgram), program("Shimmer"));
    EXPECT_EQ(tarnwel->state().automateCalls, seen.automateCalls);

    auto fixture = newFixture();
    std::vector<uint8_t> fixtureRecord =
        valueRecord(fixture::kNumParams, std::vector<float>(fixture::kNumParams, 1.0f));
    // Eleven values are written in one call, yet they must share a single reset.
    EXPECT_EQ(
        resetsCausedBy(*fixture,
                       [&] { EXPECT_EQ(setAll(*fixture, fixtureRecord), fixture::kNumParams); }),
        1u);
}

TEST(BulkValues, RefusesWrongCountsNullPointersAndOtherSubCommands) {
    auto tarnwel = newInstance();
    const std::vector<float> before = getAll(*tarnwel);
    for (const int32_t count : {Count - 1, Count + 1, 0, -Count}) {
        // The record holds 35 floats whatever count it claims, so even Count + 1, which is 35, has
        // real memory behind it.
        std::vector<uint8_t> record = valueRecord(count, std::vector<float>(35, 1.0f));
        EXPECT_EQ(setAll(*tarnwel, record), 0) << count;
    }
    // Exact equality is right here: nothing was written, so the same stored values must read back
    // identically. A partly applied record of ones would show.
    EXPECT_EQ(getAll(*tarnwel), before);
    for (const int32_t sub : {kDescribe, kSetAllValues, kGetAllValues})
        EXPECT_EQ(tarnwel->dispatch(kVendorSpecific, rad::kVendorDescriptor, sub, nullptr), 0)
            << sub;
    // A real buffer, larger than the 34 values, ensures that the sub-command alone can be the
    // reason for the 0.
    float slot[64] = {};
    for (const int32_t sub : {0, 4, -1})
        EXPECT_EQ(tarnwel->dispatch(kVendorSpecific, rad::kVendorDescriptor, sub, slot), 0) << sub;

    auto fixture = newFixture();
    // Count and contents agree with each other here; the refusal comes from 3 not being the
    // fixture's 11 parameters, and a refused record must not cause a reset.
    std::vector<uint8_t> record = valueRecord(3, {1, 1, 1});
    EXPECT_EQ(resetsCausedBy(*fixture, [&] { setAll(*fixture, record); }), 0u);
}
