// The 'MPEs' vendor call: Tarnwel refuses it and leaves the record alone; the fixture product,
// which binds the four MPE parameters and lock switch A, reads and sets them through the record.
#include "tests/fixtures/fixture_host.h"

#include <climits>

using namespace rad::effectRequest;
using namespace testing_support;
using rad::mpeCall::kGet;
using rad::mpeCall::kSet;

namespace {

// The 0xA5 pattern covers every byte, so a byte the call writes, or fails to write, shows up in
// the comparisons. The size goes in after the memset, which would otherwise overwrite it. A test
// that sets only some fields sends the pattern in the others.
rad::MpeSettings filledRecord(int32_t size = 64) {
    rad::MpeSettings record;
    std::memset(&record, 0xA5, sizeof record);
    record.size = size;
    return record;
}

// The call's code travels as the index, the sub-command as the value and the record as the
// pointer. The answer is 1 when handled and 0 when refused.
intptr_t mpeCall(host::Instance& instance, int32_t subCommand, rad::MpeSettings* record) {
    return instance.dispatch(kVendorSpecific, rad::kVendorMpe, subCommand, record);
}

// ASSERT_TRUE needs a function returning void and leaves only this helper: after a failure the
// calling test runs on.
void setPlain(host::Instance& instance, int32_t index, const char* text) {
    ASSERT_TRUE(instance.setParamText(index, text)) << index << " " << text;
}

} // namespace

TEST(MpeSettings, TarnwelRefusesEveryCallAndLeavesTheRecordAlone) {
    auto tarnwel = newInstance();
    // The two real sub-commands are refused just like the unknown 3 and 0.
    for (const int32_t sub : {kGet, kSet, 3, 0}) {
        rad::MpeSettings record = filledRecord();
        const rad::MpeSettings untouched = record;
        EXPECT_EQ(mpeCall(*tarnwel, sub, &record), 0) << sub;
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << sub;
    }
    for (const char* capability : {"MPE", "radMPESettings"})
        EXPECT_EQ(tarnwel->dispatch(kCanDo, 0, 0, const_cast<char*>(capability)), 0) << capability;
    EXPECT_EQ(tarnwel->state().automateCalls, 0);
}

TEST(MpeSettings, GetFillsTheRecordFromTheBoundParameters) {
    struct Case {
        const char* enabled;
        const char* zone;
        const char* members;
        const char* bend;
        int32_t enabledField, zoneField, first, last, bendField;
    };
    // Channels count from 0. A lower zone runs up from channel 1, so 5 members give 1 to 5. An
    // upper zone runs down from 14, so its first member is 15 minus the count: 3 members give 12
    // to 14, and 15 give 0 to 14.
    const Case cases[] = {
        {"On", "Lower", "5", "48", 1, 0, 1, 5, 48},
        {"Off", "Upper", "3", "2", 0, 1, 12, 14, 2},
        {"On", "Upper", "15", "96", 1, 1, 0, 14, 96},
        {"On", "Lower", "1", "0", 1, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        auto fixture = newFixture();
        setPlain(*fixture, fixture::kMpeOn, c.enabled);
        setPlain(*fixture, fixture::kMpeZone, c.zone);
        setPlain(*fixture, fixture::kMpeChannels, c.members);
        setPlain(*fixture, fixture::kMpeBend, c.bend);
        rad::MpeSettings record = filledRecord();
        ASSERT_EQ(mpeCall(*fixture, kGet, &record), 1);
        EXPECT_EQ(record.size, 64);
        EXPECT_EQ(record.answered, 1);
        EXPECT_EQ(record.enabled, c.enabledField);
        EXPECT_EQ(record.zone, c.zoneField);
        EXPECT_EQ(record.firstMember, c.first);
        EXPECT_EQ(record.lastMember, c.last);
        EXPECT_EQ(record.bendRange, c.bendField);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        // The record came in filled with 0xA5, so zeros from offset 28 on prove that get cleared
        // the rest instead of leaving the caller's bytes.
        for (size_t at = 28; at < 64; ++at) EXPECT_EQ(bytes[at], 0) << "offset " << at;
    }
}

// Set reads the member count from the side of the zone, limits it to 1..15 and the bend range to
// 0..96, and switches lock A with the enabled state.
TEST(MpeSettings, SetLimitsWhatTheHostSends) {
    struct Case {
        int32_t enabled, zone, first, last, bend;
        const char* enabledShown;
        const char* zoneShown;
        const char* membersShown;
        const char* bendShown;
    };
    // An upper zone counts 15 - first and ignores last: 12 gives 3 although last is 99. A lower
    // zone takes last and ignores first: 99 is limited to 15. Any enabled value but 0 switches on,
    // as the 7 shows. With INT_MIN as first, a plain int subtraction would overflow before the
    // limit could apply.
    const Case cases[] = {
        {1, 1, 12, 99, 24, "On", "Upper", "3", "24"},
        {1, 1, 20, 0, 200, "On", "Upper", "1", "96"}, // 15 - 20 limited to 1
        {7, 0, 99, 0, -4, "On", "Lower", "1", "0"},   // last channel 0 gives 1
        {0, 0, 0, 99, 12, "Off", "Lower", "15", "12"},
        {1, 2, 3, 4, 5, "On", "Lower", "4", "5"},               // any zone but 1 is lower
        {1, 1, INT_MIN, 0, INT_MAX, "On", "Upper", "15", "96"}, // no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zone " << c.zone << ", first " << c.first << ", last "
                                        << c.last << ", bend " << c.bend);
        auto fixture = newFixture();
        rad::MpeSettings record = filledRecord();
        record.enabled = c.enabled;
        record.zone = c.zone;
        record.firstMember = c.first;
        record.lastMember = c.last;
        record.bendRange = c.bend;
        // The copy holds the values as sent, out-of-range ones included, so the comparison also
        // shows that the limited values stay out of the record.
        const rad::MpeSettings sent = record;
        ASSERT_EQ(mpeCall(*fixture, kSet, &record), 1);
        EXPECT_EQ(std::memcmp(&record, &sent, sizeof record), 0); // set writes nothing back
        EXPECT_EQ(fixture->paramDisplay(fixture::kMpeOn), c.enabledShown);
        EXPECT_EQ(fixture->paramDisplay(fixture::kMpeZone), c.zoneShown);
        EXPECT_EQ(fixture->paramDisplay(fixture::kMpeChannels), c.membersShown);
        EXPECT_EQ(fixture->paramDisplay(fixture::kMpeBend), c.bendShown);
        EXPECT_EQ(fixture->paramDisplay(fixture::kLockA), c.enabledShown);
    }
}

// Every parameter that moves is reported to the host with its new normalised value; values
// already in place are neither stored nor reported. The call raises no reset.
TEST(MpeSettings, SetReportsOnlyWhatMoved) {
    auto fixture = newFixture();
    // A reference to the live state, so the counts below add up over the calls: 0, then 1, then 3.
    host::HostState& seen = fixture->state();
    // firstMember keeps the fill pattern, which does no harm because a lower zone takes its count
    // from lastMember.
    rad::MpeSettings record = filledRecord();
    record.enabled = 0;
    record.zone = 0;
    record.lastMember = 15;
    record.bendRange = 48; // the defaults: nothing moves
    EXPECT_EQ(resetsCausedBy(*fixture, [&] { EXPECT_EQ(mpeCall(*fixture, kSet, &record), 1); }),
              0u);
    EXPECT_EQ(seen.automateCalls, 0);

    record.bendRange = 12;
    EXPECT_EQ(mpeCall(*fixture, kSet, &record), 1);
    EXPECT_EQ(seen.automateCalls, 1);
    EXPECT_EQ(seen.lastAutomatedIndex, fixture::kMpeBend);
    // The host is told the normalised value, not the plain 12 of the record.
    EXPECT_EQ(seen.lastAutomatedValue, fixture->getParameter(fixture::kMpeBend));
    EXPECT_EQ(fixture->paramDisplay(fixture::kMpeBend), "12");

    record.enabled = 1; // the switch and lock A, in that order
    EXPECT_EQ(mpeCall(*fixture, kSet, &record), 1);
    EXPECT_EQ(seen.automateCalls, 3);
    EXPECT_EQ(seen.lastAutomatedIndex, fixture::kLockA);
    EXPECT_EQ(seen.lastAutomatedValue, 1.0f);

    // The settings travel with the state block.
    auto restored = newFixture();
    // A new instance starts at the defaults, off and 48, so the 1 and 12 read below can only come
    // from the state block. The 15 is also the default and would read the same without it.
    ASSERT_TRUE(restored->loadState(fixture->saveState()));
    rad::MpeSettings read = filledRecord();
    ASSERT_EQ(mpeCall(*restored, kGet, &read), 1);
    EXPECT_EQ(read.enabled, 1);
    EXPECT_EQ(read.lastMember, 15);
    EXPECT_EQ(read.bendRange, 12);
}

TEST(MpeSettings, RefusesShortRecordsNullPointersAndOtherSubCommands) {
    auto fixture = newFixture();
    const std::vector<float> before = [&] {
        std::vector<float> v;
        for (int32_t i = 0; i < fixture->numParams(); ++i) v.push_back(fixture->getParameter(i));
        return v;
    }();
    struct Case {
        int32_t sub;
        int32_t size;
    };
    // 63 is one byte short of the accepted size. INT_MIN must fail as well, though converted to an
    // unsigned type it would look large enough. The last two rows have a valid size, so the
    // sub-command alone is the reason for refusal.
    for (const Case c :
         {Case{kGet, 63}, Case{kSet, 63}, Case{kSet, INT_MIN}, Case{3, 64}, Case{0, 64}}) {
        rad::MpeSettings record = filledRecord(c.size);
        // Both values differ from the defaults, so a set that got through by mistake would move
        // parameters and be caught by the comparison at the end.
        record.enabled = 1;
        record.bendRange = 2;
        const rad::MpeSettings untouched = record;
        EXPECT_EQ(mpeCall(*fixture, c.sub, &record), 0) << c.sub << " " << c.size;
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
    }
    EXPECT_EQ(mpeCall(*fixture, kGet, nullptr), 0);
    EXPECT_EQ(mpeCall(*fixture, kSet, nullptr), 0);
    for (int32_t i = 0; i < fixture->numParams(); ++i)
        EXPECT_EQ(fixture->getParameter(i), before[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(fixture->state().automateCalls, 0);
    // The product that binds the MPE parameters answers 1 to both names, where Tarnwel answers 0.
    for (const char* capability : {"MPE", "radMPESettings"})
        EXPECT_EQ(fixture->dispatch(kCanDo, 0, 0, const_cast<char*>(capability)), 1) << capability;
}
