// Tarnwel's parameters: their indices, one table row per parameter, and the rows of the choices
// whose entries carry values (note divisions here, the reverb types and shimmer pitches beside the
// unit that reads them).
//
// The index order is part of the outside contract: hosts address parameters by index, the
// factory programs and the engine refer to these indices, and the ids in the state block name them.
// Counts come from here: param::Count, and the lengths of the tables.
#pragma once

#include "dsp/reverb.h"
#include "framework/params.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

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
    Count
};
} // namespace param

// A choice's labels, the rows' own order.
struct ChoiceList {
    const char* const* labels;
    int32_t count;
};

template <size_t N> constexpr ChoiceList choices(const char* const (&labels)[N]) {
    return {labels, static_cast<int32_t>(N)};
}

template <typename Row, size_t N> struct RowLabels { const char* labels[N]; };

// The labels of a table of rows that carry a label each (a reverb type, a shimmer pitch, a note
// division): the choice list derives from the rows.
template <typename Row, size_t N> constexpr RowLabels<Row, N> labelsOf(const Row (&rows)[N]) {
    RowLabels<Row, N> out{};
    for (size_t i = 0; i < N; ++i) out.labels[i] = rows[i].label;
    return out;
}

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The index of a label in a choice list, -1 for none.
constexpr int32_t choiceIndex(ChoiceList list, const char* label) {
    for (int32_t i = 0; i < list.count; ++i)
        if (sameText(list.labels[i], label)) return i;
    return -1;
}

struct NoteDivision {
    const char* label;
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
constexpr int32_t kNumNoteDivisions = static_cast<int32_t>(std::size(kNoteDivisions));

namespace labels {
constexpr const char* kEchoHeads[] = {"1", "2", "3", "1+2", "2+3", "1+3", "1+2+3"};
// The heads as LV2 hosts list them: no label may start another, as "1" starts "1+2".
constexpr const char* kEchoHeadsListed[] = {"Head 1",    "Head 2",    "Head 3",   "Heads 1+2",
                                            "Heads 2+3", "Heads 1+3", "All Heads"};
static_assert(std::size(kEchoHeadsListed) == std::size(kEchoHeads));
constexpr const char* kDelaySync[] = {"Free", "Sync"};
constexpr const char* kRouting[] = {"Series", "Parallel"};
constexpr auto kDivisions = labelsOf(kNoteDivisions);
constexpr auto kReverbTypes = labelsOf(dsp::kReverbTypes);
constexpr auto kShimmerPitches = labelsOf(dsp::kShimmerPitches);
} // namespace labels

enum class Curve : uint8_t { Linear, Log };

// One parameter: what its host description reads. A switch reads its id, name and default, a
// choice its id, name, labels and default label index, a float all but the labels.
struct ParamRow {
    int32_t index;
    rad::ParamKind kind;
    const char* id;
    const char* name;
    const char* unit;
    float min, max, def;
    Curve curve;
    int32_t decimals;
    ChoiceList choices;
};

constexpr ParamRow switchRow(int32_t index, const char* id, const char* name, bool def) {
    return {index, rad::ParamKind::Bool, id, name, "", 0, 1, def ? 1.0f : 0.0f, Curve::Linear,
            2,     {nullptr, 0}};
}

constexpr ParamRow choiceRow(int32_t index, const char* id, const char* name, ChoiceList list,
                             int32_t def) {
    return {index,
            rad::ParamKind::Choice,
            id,
            name,
            "",
            0,
            static_cast<float>(list.count - 1),
            static_cast<float>(def),
            Curve::Linear,
            2,
            list};
}

constexpr ParamRow floatRow(int32_t index, const char* id, const char* name, const char* unit,
                            float min, float max, float def, Curve curve, int32_t decimals) {
    return {index,    rad::ParamKind::Float, id, name, unit, min, max, def, curve,
            decimals, {nullptr, 0}};
}

template <typename Row, size_t N> constexpr ChoiceList choices(const RowLabels<Row, N>& rows) {
    return choices(rows.labels);
}

// The parameters in index order: the row of index i is the i-th (checked below).
constexpr auto kLog = Curve::Log;
constexpr auto kLin = Curve::Linear;
// clang-format off
constexpr ParamRow kParameters[] = {
    switchRow(param::EchoOn,        "econ",    "Echo On", false),
    choiceRow(param::EchoHeads,     "echeads", "Echo Heads", choices(labels::kEchoHeads), 3),
    floatRow(param::EchoRate,       "ecrate",  "Echo Rate", "ms", 40, 400, 140, kLog, 0),
    floatRow(param::EchoIntensity,  "ecint",   "Intensity", "%", 0, 110, 40, kLin, 0),
    floatRow(param::EchoVolume,     "eclvl",   "Echo Volume", "%", 0, 100, 50, kLin, 0),
    floatRow(param::EchoBass,       "ecbass",  "Echo Bass", "%", -100, 100, 0, kLin, 0),
    floatRow(param::EchoTreble,     "ectreb",  "Echo Treble", "%", -100, 100, 0, kLin, 0),
    floatRow(param::EchoWow,        "ecwow",   "Wow Flutter", "%", 0, 100, 25, kLin, 0),
    floatRow(param::EchoSaturation, "ecsat",   "Tape Sat", "%", 0, 100, 35, kLin, 0),
    switchRow(param::DelayOn,       "dlon",    "Delay On", false),
    choiceRow(param::DelaySync,     "dlsync",  "Dly Sync", choices(labels::kDelaySync), 0),
    floatRow(param::DelayTime,      "dltime",  "Dly Time", "ms", 10, 2000, 350, kLog, 0),
    choiceRow(param::DelayDivision, "dldiv",   "Dly Division", choices(labels::kDivisions), 7),
    floatRow(param::DelayFeedback,  "dlfb",    "Dly Feedback", "%", 0, 100, 40, kLin, 0),
    switchRow(param::DelayPingPong, "dlping",  "Ping Pong", true),
    floatRow(param::DelayLowCut,    "dllow",   "Dly Low Cut", "Hz", 20, 2000, 100, kLog, 0),
    floatRow(param::DelayHighCut,   "dlhigh",  "Dly High Cut", "Hz", 500, 18000, 6000, kLog, 0),
    floatRow(param::DelayMix,       "dlmix",   "Dly Mix", "%", 0, 100, 30, kLin, 0),
    switchRow(param::ReverbOn,      "rvon",    "Reverb On", true),
    choiceRow(param::ReverbType,    "rvtype",  "Reverb Type", choices(labels::kReverbTypes), 2),
    floatRow(param::ReverbMix,      "rvmix",   "Verb Mix", "%", 0, 100, 30, kLin, 0),
    floatRow(param::ReverbDecay,    "rvdec",   "Verb Decay", "s", 0.2f, 30, 3, kLog, 1),
    floatRow(param::ReverbSize,     "rvsize",  "Verb Size", "%", 0, 100, 60, kLin, 0),
    floatRow(param::ReverbPreDelay, "rvpre",   "Pre-Delay", "ms", 0, 250, 20, kLin, 0),
    floatRow(param::ReverbDamping,  "rvdamp",  "Verb Damping", "%", 0, 100, 50, kLin, 0),
    floatRow(param::ReverbLowCut,   "rvlow",   "Verb Low Cut", "Hz", 20, 1000, 80, kLog, 0),
    floatRow(param::ReverbMod,      "rvmod",   "Verb Mod", "%", 0, 100, 30, kLin, 0),
    floatRow(param::ReverbDiffusion, "rvdiff", "Verb Diffusion", "%", 0, 100, 70, kLin, 0),
    floatRow(param::ShimmerAmount,  "shamt",   "Shimmer", "%", 0, 100, 50, kLin, 0),
    choiceRow(param::ShimmerPitch,  "shpit",   "Shim Pitch", choices(labels::kShimmerPitches), 0),
    floatRow(param::ShimmerTone,    "shtone",  "Shim Tone", "%", 0, 100, 60, kLin, 0),
    floatRow(param::ReverseLength,  "rvrlen",  "Rev Length", "ms", 150, 2500, 700, kLog, 0),
    choiceRow(param::Routing,       "route",   "Routing", choices(labels::kRouting), 0),
    floatRow(param::Output,         "out",     "Output", "dB", -24, 12, 0, kLin, 1),
};
// clang-format on

constexpr bool rowsInIndexOrder() {
    for (int32_t i = 0; i < param::Count; ++i)
        if (kParameters[i].index != i) return false;
    return true;
}

constexpr bool idsUnique() {
    for (int32_t i = 0; i < param::Count; ++i)
        for (int32_t j = 0; j < i; ++j)
            if (sameText(kParameters[i].id, kParameters[j].id)) return false;
    return true;
}

static_assert(std::size(kParameters) == param::Count, "one row per parameter index");
static_assert(rowsInIndexOrder(), "the rows in index order");
static_assert(idsUnique(), "parameter ids name one parameter each");

} // namespace tarnwel
