// Tarnwel's declaration: identity, the parameters of product/parameters.h in index order and the
// factory programs of product/programs.h.
#include "product/tarnwel.h"
#include "product/programs.h"

#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace tarnwel {

namespace {

constexpr int32_t fourCharacters(const char (&c)[5]) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(c[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(c[3])));
}

// The choices as hosts that list them by label show them, where the display texts start one
// another (rad::ParamInfo::choiceLabels): "1/8" reads "1/8 note", "1/8T" "1/8 triplet", "1/8D"
// "1/8 dotted"; the echo's heads are named. Empty for the other choices.
std::vector<std::string> listedLabels(int32_t index) {
    std::vector<std::string> out;
    if (index == param::EchoHeads)
        out.assign(std::begin(labels::kEchoHeadsListed), std::end(labels::kEchoHeadsListed));
    if (index == param::DelayDivision)
        for (const NoteDivision& d : kNoteDivisions) {
            std::string label = d.label;
            const char last = label.back();
            const char* kind = last == 'T' ? " triplet" : last == 'D' ? " dotted" : " note";
            if (last == 'T' || last == 'D') label.pop_back();
            out.push_back(label + kind);
        }
    return out;
}

rad::ParamInfo parameterInfo(const ParamRow& row) {
    if (row.kind == rad::ParamKind::Choice) {
        rad::ParamInfo info = rad::makeChoice(
            row.id, row.name,
            std::vector<std::string>(row.choices.labels, row.choices.labels + row.choices.count),
            static_cast<int32_t>(row.def));
        info.choiceLabels = listedLabels(row.index);
        return info;
    }
    rad::ParamInfo info;
    info.kind = row.kind;
    info.id = row.id;
    info.name = row.name;
    info.unit = row.unit;
    info.min = row.min;
    info.max = row.max;
    info.defaultValue = row.def;
    info.log = row.curve == Curve::Log;
    info.decimals = row.decimals;
    return info;
}

#if defined(TARNWEL_PARAMETER_COUNT) && defined(TARNWEL_PROGRAM_COUNT)
// The build reads the counts from the tables' text for the package and the scripted tests.
static_assert(TARNWEL_PARAMETER_COUNT == param::Count, "the build's reading of the parameters");
static_assert(TARNWEL_PROGRAM_COUNT == kNumFactoryPrograms, "the build's reading of the programs");
#endif

} // namespace

Tarnwel::Tarnwel() {
    name = "Tarnwel";
    vendor = "Kestrum";
    uniqueId = fourCharacters("Trwl");
    version = 1000;
    // With every unit off there is no tail: 1 sample, as 0 would mean "not known" (tailTime).
    tailSamples = 1;

    for (const ParamRow& row : kParameters) addParameter(parameterInfo(row));
    for (const ProgramRow& row : kFactoryPrograms) {
        std::vector<rad::ProgramOverride> overrides;
        for (size_t i = 0; i < row.count; ++i)
            overrides.push_back({row.values[i].index, resolvedValue(row.values[i])});
        addProgram(row.name, overrides);
    }
}

Tarnwel::~Tarnwel() = default;

} // namespace tarnwel

// The product's factory for the entry function; any failure to build stays on this side.
rad::Plugin* radCreateProduct() {
    try {
        return new tarnwel::Tarnwel();
    } catch (...) {
        return nullptr;
    }
}
