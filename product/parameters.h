// Tarnwel's parameter indices and tempo divisions.
//
// The index order is part of the outside contract: hosts address parameters by index, the
// factory programs and the engine refer to these indices, and the ids in the state block name them.
#pragma once

#include <cstdint>

namespace tarnwel {

namespace param {
enum : int32_t {
    EchoOn = 0,
    EchoHeads = 1,
    EchoRate = 2,
    EchoIntensity = 3,
    EchoVolume = 4,
    EchoBass = 5,
    EchoTreble = 6,
    EchoWow = 7,
    EchoSaturation = 8,
    DelayOn = 9,
    DelaySync = 10,
    DelayTime = 11,
    DelayDivision = 12,
    DelayFeedback = 13,
    DelayPingPong = 14,
    DelayLowCut = 15,
    DelayHighCut = 16,
    DelayMix = 17,
    ReverbOn = 18,
    ReverbType = 19,
    ReverbMix = 20,
    ReverbDecay = 21,
    ReverbSize = 22,
    ReverbPreDelay = 23,
    ReverbDamping = 24,
    ReverbLowCut = 25,
    ReverbMod = 26,
    ReverbDiffusion = 27,
    ShimmerAmount = 28,
    ShimmerPitch = 29,
    ShimmerTone = 30,
    ReverseLength = 31,
    Routing = 32,
    Output = 33,
    Count = 34
};
} // namespace param

struct NoteDivision {
    const char* name;
    float beats; // length in quarter-note beats
};

// The triplet rows hold five-digit decimals, not exact thirds: stored projects depend on the
// resulting delay lengths.
constexpr NoteDivision kNoteDivisions[] = {
    {"1/64", 0.0625f},  {"1/32T", 0.08333f}, {"1/32", 0.125f}, {"1/16T", 0.16667f}, {"1/16", 0.25f},
    {"1/8T", 0.33333f}, {"1/16D", 0.375f},   {"1/8", 0.5f},    {"1/4T", 0.66667f},  {"1/8D", 0.75f},
    {"1/4", 1.0f},      {"1/2T", 1.33333f},  {"1/4D", 1.5f},   {"1/2", 2.0f},       {"1/2D", 3.0f},
    {"1/1", 4.0f},      {"2/1", 8.0f},
};
constexpr int32_t kNumNoteDivisions = 17;
static_assert(sizeof(kNoteDivisions) / sizeof(kNoteDivisions[0]) == kNumNoteDivisions);

enum class ReverbKind : int32_t {
    Plate = 0,
    Room = 1,
    Hall = 2,
    Cathedral = 3,
    Shimmer = 4,
    Reverse = 5
};

} // namespace tarnwel
