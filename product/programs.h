// Tarnwel's factory programs: each a name and the values it sets, every other parameter at its
// default. A choice is written by its display text ({ReverbType, "Plate"}) and resolved through
// the parameter table; a text that names no choice, a value out of its parameter's range or a
// choice given as a number fails to compile.
#pragma once

#include "product/parameters.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tarnwel {

// Builds the factory programs as compile-time tables and proves each entry against the parameter
// table. The braced lists become ProgramValue entries, which program() packs into fixed-size rows.
// programsResolve() then runs resolves() over each used entry inside a static_assert, so a bad
// entry stops the build. At run time the Tarnwel constructor walks the same rows and turns each
// entry into an override through resolvedValue(), with no checks of its own.
struct ProgramValue {
    int32_t index;
    float value;
    const char* text; // a choice's label, or null for a number

    // Fills the unused slots of a row. Index 0 is a valid parameter index, so a spare slot looks
    // like a real setting and only ProgramRow::count tells them apart.
    constexpr ProgramValue() : index(0), value(0.0f), text(nullptr) {}
    constexpr ProgramValue(int32_t parameter, float number)
        : index(parameter), value(number), text(nullptr) {}
    // Taking the label as an array lets string literals bind here while numbers go to the other
    // constructor. Only the pointer is kept, so the characters must outlive the entry, as a
    // literal's do.
    template <size_t N>
    constexpr ProgramValue(int32_t parameter, const char (&label)[N])
        : index(parameter), value(0.0f), text(label) {}
};

// Capacity of each row; "Everything" already fills all eight slots.
constexpr size_t kMaxProgramValues = 8;

struct ProgramRow {
    const char* name;
    ProgramValue values[kMaxProgramValues];
    // Slots in use, from the front; loops over values must stop here.
    size_t count;
};

// N is deduced from the braced list: "Hall" lists three values, so count is 3 and five slots stay
// default.
template <size_t N>
constexpr ProgramRow program(const char* name, const ProgramValue (&values)[N]) {
    static_assert(N <= kMaxProgramValues, "raise kMaxProgramValues");
    ProgramRow row{name, {}, N};
    for (size_t i = 0; i < N; ++i) row.values[i] = values[i];
    return row;
}

// The plain value a program sets: a choice's index, or the number as written.
constexpr float resolvedValue(const ProgramValue& v) {
    if (v.text == nullptr) return v.value;
    // Needs an index inside the table and a choice parameter, which resolves() establishes before
    // calling.
    return static_cast<float>(choiceIndex(kParameters[v.index].choices, v.text));
}

constexpr bool resolves(const ProgramValue& v) {
    // Must come first, since the index is used to read kParameters next.
    if (v.index < 0 || v.index >= param::Count) return false;
    const ParamRow& row = kParameters[v.index];
    // Label and kind must agree: {ReverbType, 2} fails as a choice without text, {ReverbMix,
    // "Plate"} as a number with one.
    if ((row.kind == rad::ParamKind::Choice) != (v.text != nullptr)) return false;
    const float plain = resolvedValue(v);
    // Both ends are allowed, and a NaN fails both comparisons. For a choice, the limits apply to
    // its index.
    return plain >= row.min && plain <= row.max;
}

namespace factory {
using namespace param;
// clang-format off
constexpr ProgramRow kFactoryPrograms[] = {
    program("Plate", {{ReverbType, "Plate"}, {ReverbDecay, 2.2f}, {ReverbPreDelay, 0.0f},
                      {ReverbDamping, 35}, {ReverbMix, 28}}),
    program("Room", {{ReverbType, "Room"}, {ReverbDecay, 0.8f}, {ReverbPreDelay, 5},
                     {ReverbDamping, 60}, {ReverbMix, 25}}),
    program("Hall", {{ReverbType, "Hall"}, {ReverbDecay, 3.2f}, {ReverbMix, 30}}),
    program("Cathedral", {{ReverbType, "Cathedral"}, {ReverbDecay, 9}, {ReverbPreDelay, 35},
                          {ReverbDamping, 40}, {ReverbMix, 38}}),
    program("Shimmer", {{ReverbType, "Shimmer"}, {ReverbDecay, 7}, {ReverbSize, 80},
                        {ShimmerAmount, 60}, {ShimmerPitch, "+12 st"}, {ReverbMix, 45},
                        {ReverbMod, 50}}),
    program("Fifth Shimmer", {{ReverbType, "Shimmer"}, {ReverbDecay, 8}, {ReverbSize, 85},
                              {ShimmerAmount, 55}, {ShimmerPitch, "+7 st"}, {ReverbMix, 45}}),
    program("Deep Shimmer", {{ReverbType, "Shimmer"}, {ReverbDecay, 12}, {ReverbSize, 90},
                             {ShimmerAmount, 50}, {ShimmerPitch, "-12 st"}, {ShimmerTone, 30},
                             {ReverbMix, 50}}),
    program("Sky Shimmer", {{ReverbType, "Shimmer"}, {ReverbDecay, 10}, {ReverbSize, 90},
                            {ShimmerAmount, 45}, {ShimmerPitch, "+24 st"}, {ShimmerTone, 75},
                            {ReverbMix, 50}}),
    program("Reverse Swell", {{ReverbType, "Reverse"}, {ReverbDecay, 2.2f}, {ReverseLength, 900},
                              {ReverbMix, 60}}),
    program("Long Reverse", {{ReverbType, "Reverse"}, {ReverbDecay, 5}, {ReverseLength, 1800},
                             {ReverbMix, 55}}),
    program("Space Echo 1+2", {{EchoOn, 1}, {EchoHeads, "1+2"}, {EchoRate, 190},
                               {EchoIntensity, 45}, {EchoVolume, 55}, {ReverbMix, 20}}),
    program("Space Echo All", {{EchoOn, 1}, {EchoHeads, "1+2+3"}, {EchoRate, 120},
                               {EchoIntensity, 55}, {EchoWow, 40}, {EchoSaturation, 50},
                               {ReverbMix, 25}}),
    program("Runaway Echo", {{EchoOn, 1}, {EchoHeads, "1+2"}, {EchoRate, 160},
                             {EchoIntensity, 100}, {EchoSaturation, 70}, {EchoVolume, 45},
                             {ReverbOn, 0.0f}}),
    program("Slap Delay", {{DelayOn, 1}, {DelayTime, 110}, {DelayFeedback, 12}, {DelayMix, 35},
                           {ReverbMix, 15}}),
    program("Ping Pong 1/8", {{DelayOn, 1}, {DelaySync, "Sync"}, {DelayDivision, "1/8"},
                              {DelayPingPong, 1}, {DelayFeedback, 45}, {DelayMix, 35}}),
    program("Dub Chamber", {{EchoOn, 1}, {EchoHeads, "2+3"}, {EchoRate, 230},
                            {EchoIntensity, 70}, {EchoTreble, -40}, {EchoBass, -30},
                            {ReverbDecay, 4}, {ReverbMix, 35}}),
    program("Everything", {{ReverbType, "Shimmer"}, {EchoOn, 1}, {EchoRate, 150}, {DelayOn, 1},
                           {DelayMix, 20}, {ShimmerAmount, 30}, {ReverbDecay, 5.5f},
                           {ReverbMix, 40}}),
};
// clang-format on
} // namespace factory

using factory::kFactoryPrograms;
constexpr int32_t kNumFactoryPrograms = static_cast<int32_t>(std::size(kFactoryPrograms));

// Stops at the first entry that fails, so the assertion below reports that one exists but not
// which.
constexpr bool programsResolve() {
    for (const ProgramRow& row : kFactoryPrograms)
        for (size_t i = 0; i < row.count; ++i)
            if (!resolves(row.values[i])) return false;
    return true;
}
static_assert(programsResolve(), "every program value names a parameter and a value it can take");

} // namespace tarnwel
