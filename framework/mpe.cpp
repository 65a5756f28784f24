// The 'MPEs' vendor call: a host reads or sets the product's MPE configuration with one record.
// The configuration lives in four ordinary parameters bound by index, so it travels with the
// state block and the programs like any other value.
#include "framework/plugin.h"

#include <cstring>

namespace rad {

namespace {

int32_t limit(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

} // namespace

// An index that is not bound reads as 0, which gives disabled, the lower zone, no members and no
// bend range; writeMpeSettings then raises the member count to 1.
Plugin::MpeState Plugin::readMpeSettings() const {
    const auto plainOf = [this](int32_t index) {
        return validParameter(index) ? plainValue(index) : 0.0f;
    };
    MpeState state;
    state.enabled = plainOf(mpeEnabledParam) >= 0.5f;
    state.upperZone = roundToInt(plainOf(mpeZoneParam)) == 1;
    state.memberCount = roundToInt(plainOf(mpeChannelsParam));
    state.bendRange = roundToInt(plainOf(mpeBendRangeParam));
    return state;
}

// Comparing plain values first keeps an unchanged setting from reaching the host as automation.
// The value sent is read back from the cell, so the host gets the clamped normalised number that
// was stored, not the plain one.
void Plugin::setBoundParameter(int32_t index, float plain) {
    if (!validParameter(index)) return;
    if (plainValue(index) == plain) return;
    if (!storeNormalised(index, toNormalised(params[static_cast<size_t>(index)], plain))) return;
    callHost(hostRequest::kAutomate, index, 0, nullptr,
             cell(index).load(std::memory_order_relaxed));
}

void Plugin::applyMpeSettings(bool enabled, bool upperZone, int32_t memberCount,
                              int32_t bendRange) {
    if (mpeEnabledParam < 0) return;
    setBoundParameter(mpeEnabledParam, enabled ? 1.0f : 0.0f);
    setBoundParameter(mpeZoneParam, upperZone ? 1.0f : 0.0f);
    setBoundParameter(mpeChannelsParam, static_cast<float>(limit(memberCount, 1, 15)));
    setBoundParameter(mpeBendRangeParam, static_cast<float>(limit(bendRange, 0, 96)));
}

void Plugin::writeMpeSettings(MpeSettings& record) const {
    const MpeState state = readMpeSettings();
    const int32_t count = limit(state.memberCount, 1, 15);
    record.answered = 1;
    record.enabled = state.enabled ? 1 : 0;
    record.zone = state.upperZone ? 1 : 0;
    // With 4 members the upper zone runs from 11 to 14 and the lower zone from 1 to 4. The count
    // is held to 1..15 above, so both ends stay within 0..15.
    record.firstMember = state.upperZone ? 15 - count : 1;
    record.lastMember = state.upperZone ? 14 : count;
    record.bendRange = state.bendRange;
    std::memset(record.reserved, 0, sizeof record.reserved);
}

// Reverses the arithmetic of writeMpeSettings: firstMember 11 in the upper zone gives 4 members,
// as does lastMember 4 in the lower zone. The other end of the range is ignored.
void Plugin::takeMpeSettings(const MpeSettings& record) {
    const bool enabled = record.enabled != 0;
    const bool upper = record.zone == 1;
    // Widened before subtracting: a hostile channel number must not overflow.
    const int64_t members = upper ? 15 - static_cast<int64_t>(record.firstMember)
                                  : static_cast<int64_t>(record.lastMember);
    const auto count = static_cast<int32_t>(members < 1 ? 1 : (members > 15 ? 15 : members));
    applyMpeSettings(enabled, upper, count, limit(record.bendRange, 0, 96));
    // The lock follows the enable switch: while it is on, lockMask sets bit 1 and setProgram
    // leaves the parameters of that group alone.
    if (validParameter(lockParamA)) {
        const float wanted = enabled ? 1.0f : 0.0f;
        if (plainValue(lockParamA) != wanted) setBoundParameter(lockParamA, wanted);
    }
}

int32_t Plugin::handleMpeSettings(int32_t subCommand, MpeSettings* record) {
    // The null test has to come before the size is read. A result of 0 means the call was not
    // handled, 1 that it was.
    if (record == nullptr || mpeEnabledParam < 0 || record->size < 64) return 0;
    if (subCommand == mpeCall::kGet) {
        writeMpeSettings(*record);
        return 1;
    }
    if (subCommand == mpeCall::kSet) {
        takeMpeSettings(*record);
        return 1;
    }
    return 0;
}

} // namespace rad
