// Tarnwel's declaration: identity, the 34 parameters in index order and the factory programs.
#include "product/tarnwel.h"

#include <new>

namespace tarnwel {

namespace {

constexpr int32_t fourCharacters(const char (&c)[5]) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(c[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(c[3])));
}

// One row of the parameter table. Float and bool rows start from the framework's initial
// description; choice rows are made by makeChoice.
struct ParamRow {
    rad::ParamKind kind;
    const char* id;
    const char* name;
    const char* unit;
    float min, max, def;
    bool log;
    int32_t decimals;
    std::vector<std::string> choices;
};

std::vector<std::string> divisionNames() {
    std::vector<std::string> names;
    for (const NoteDivision& d : kNoteDivisions) names.emplace_back(d.name);
    return names;
}

std::vector<ParamRow> parameterTable() {
    using K = rad::ParamKind;
    return {
        {K::Bool, "econ", "Echo On", "", 0, 1, 0, false, 2, {}},
        {K::Choice,
         "echeads",
         "Echo Heads",
         "",
         0,
         6,
         3,
         false,
         2,
         {"1", "2", "3", "1+2", "2+3", "1+3", "1+2+3"}},
        {K::Float, "ecrate", "Echo Rate", "ms", 40, 400, 140, true, 0, {}},
        {K::Float, "ecint", "Intensity", "%", 0, 110, 40, false, 0, {}},
        {K::Float, "eclvl", "Echo Volume", "%", 0, 100, 50, false, 0, {}},
        {K::Float, "ecbass", "Echo Bass", "%", -100, 100, 0, false, 0, {}},
        {K::Float, "ectreb", "Echo Treble", "%", -100, 100, 0, false, 0, {}},
        {K::Float, "ecwow", "Wow Flutter", "%", 0, 100, 25, false, 0, {}},
        {K::Float, "ecsat", "Tape Sat", "%", 0, 100, 35, false, 0, {}},
        {K::Bool, "dlon", "Delay On", "", 0, 1, 0, false, 2, {}},
        {K::Choice, "dlsync", "Dly Sync", "", 0, 1, 0, false, 2, {"Free", "Sync"}},
        {K::Float, "dltime", "Dly Time", "ms", 10, 2000, 350, true, 0, {}},
        {K::Choice, "dldiv", "Dly Division", "", 0, 16, 7, false, 2, divisionNames()},
        {K::Float, "dlfb", "Dly Feedback", "%", 0, 100, 40, false, 0, {}},
        {K::Bool, "dlping", "Ping Pong", "", 0, 1, 1, false, 2, {}},
        {K::Float, "dllow", "Dly Low Cut", "Hz", 20, 2000, 100, true, 0, {}},
        {K::Float, "dlhigh", "Dly High Cut", "Hz", 500, 18000, 6000, true, 0, {}},
        {K::Float, "dlmix", "Dly Mix", "%", 0, 100, 30, false, 0, {}},
        {K::Bool, "rvon", "Reverb On", "", 0, 1, 1, false, 2, {}},
        {K::Choice,
         "rvtype",
         "Reverb Type",
         "",
         0,
         5,
         2,
         false,
         2,
         {"Plate", "Room", "Hall", "Cathedral", "Shimmer", "Reverse"}},
        {K::Float, "rvmix", "Verb Mix", "%", 0, 100, 30, false, 0, {}},
        {K::Float, "rvdec", "Verb Decay", "s", 0.2f, 30, 3, true, 1, {}},
        {K::Float, "rvsize", "Verb Size", "%", 0, 100, 60, false, 0, {}},
        {K::Float, "rvpre", "Pre-Delay", "ms", 0, 250, 20, false, 0, {}},
        {K::Float, "rvdamp", "Verb Damping", "%", 0, 100, 50, false, 0, {}},
        {K::Float, "rvlow", "Verb Low Cut", "Hz", 20, 1000, 80, true, 0, {}},
        {K::Float, "rvmod", "Verb Mod", "%", 0, 100, 30, false, 0, {}},
        {K::Float, "rvdiff", "Verb Diffusion", "%", 0, 100, 70, false, 0, {}},
        {K::Float, "shamt", "Shimmer", "%", 0, 100, 50, false, 0, {}},
        {K::Choice,
         "shpit",
         "Shim Pitch",
         "",
         0,
         4,
         0,
         false,
         2,
         {"+12 st", "+7 st", "+19 st", "+24 st", "-12 st"}},
        {K::Float, "shtone", "Shim Tone", "%", 0, 100, 60, false, 0, {}},
        {K::Float, "rvrlen", "Rev Length", "ms", 150, 2500, 700, true, 0, {}},
        {K::Choice, "route", "Routing", "", 0, 1, 0, false, 2, {"Series", "Parallel"}},
        {K::Float, "out", "Output", "dB", -24, 12, 0, false, 1, {}},
    };
}

struct ProgramRow {
    const char* name;
    std::vector<rad::ProgramOverride> overrides;
};

std::vector<ProgramRow> factoryPrograms() {
    using namespace param;
    return {
        {"Plate",
         {{ReverbType, 0},
          {ReverbDecay, 2.2f},
          {ReverbPreDelay, 0},
          {ReverbDamping, 35},
          {ReverbMix, 28}}},
        {"Room",
         {{ReverbType, 1},
          {ReverbDecay, 0.8f},
          {ReverbPreDelay, 5},
          {ReverbDamping, 60},
          {ReverbMix, 25}}},
        {"Hall", {{ReverbType, 2}, {ReverbDecay, 3.2f}, {ReverbMix, 30}}},
        {"Cathedral",
         {{ReverbType, 3},
          {ReverbDecay, 9},
          {ReverbPreDelay, 35},
          {ReverbDamping, 40},
          {ReverbMix, 38}}},
        {"Shimmer",
         {{ReverbType, 4},
          {ReverbDecay, 7},
          {ReverbSize, 80},
          {ShimmerAmount, 60},
          {ShimmerPitch, 0},
          {ReverbMix, 45},
          {ReverbMod, 50}}},
        {"Fifth Shimmer",
         {{ReverbType, 4},
          {ReverbDecay, 8},
          {ReverbSize, 85},
          {ShimmerAmount, 55},
          {ShimmerPitch, 1},
          {ReverbMix, 45}}},
        {"Deep Shimmer",
         {{ReverbType, 4},
          {ReverbDecay, 12},
          {ReverbSize, 90},
          {ShimmerAmount, 50},
          {ShimmerPitch, 4},
          {ShimmerTone, 30},
          {ReverbMix, 50}}},
        {"Sky Shimmer",
         {{ReverbType, 4},
          {ReverbDecay, 10},
          {ReverbSize, 90},
          {ShimmerAmount, 45},
          {ShimmerPitch, 3},
          {ShimmerTone, 75},
          {ReverbMix, 50}}},
        {"Reverse Swell",
         {{ReverbType, 5}, {ReverbDecay, 2.2f}, {ReverseLength, 900}, {ReverbMix, 60}}},
        {"Long Reverse",
         {{ReverbType, 5}, {ReverbDecay, 5}, {ReverseLength, 1800}, {ReverbMix, 55}}},
        {"Space Echo 1+2",
         {{EchoOn, 1},
          {EchoHeads, 3},
          {EchoRate, 190},
          {EchoIntensity, 45},
          {EchoVolume, 55},
          {ReverbMix, 20}}},
        {"Space Echo All",
         {{EchoOn, 1},
          {EchoHeads, 6},
          {EchoRate, 120},
          {EchoIntensity, 55},
          {EchoWow, 40},
          {EchoSaturation, 50},
          {ReverbMix, 25}}},
        {"Runaway Echo",
         {{EchoOn, 1},
          {EchoHeads, 3},
          {EchoRate, 160},
          {EchoIntensity, 100},
          {EchoSaturation, 70},
          {EchoVolume, 45},
          {ReverbOn, 0}}},
        {"Slap Delay",
         {{DelayOn, 1}, {DelayTime, 110}, {DelayFeedback, 12}, {DelayMix, 35}, {ReverbMix, 15}}},
        {"Ping Pong 1/8",
         {{DelayOn, 1},
          {DelaySync, 1},
          {DelayDivision, 7},
          {DelayPingPong, 1},
          {DelayFeedback, 45},
          {DelayMix, 35}}},
        {"Dub Chamber",
         {{EchoOn, 1},
          {EchoHeads, 4},
          {EchoRate, 230},
          {EchoIntensity, 70},
          {EchoTreble, -40},
          {EchoBass, -30},
          {ReverbDecay, 4},
          {ReverbMix, 35}}},
        {"Everything",
         {{ReverbType, 4},
          {EchoOn, 1},
          {EchoRate, 150},
          {DelayOn, 1},
          {DelayMix, 20},
          {ShimmerAmount, 30},
          {ReverbDecay, 5.5f},
          {ReverbMix, 40}}},
    };
}

} // namespace

Tarnwel::Tarnwel() {
    name = "Tarnwel";
    vendor = "Kestrum";
    uniqueId = fourCharacters("Trwl");
    version = 1000;
    // 12 s at whatever rate the host runs: the longest decays need it at every rate.
    tailSeconds = 12.0;

    for (const ParamRow& row : parameterTable()) {
        if (row.kind == rad::ParamKind::Choice) {
            addParameter(
                rad::makeChoice(row.id, row.name, row.choices, static_cast<int32_t>(row.def)));
            continue;
        }
        rad::ParamInfo info;
        info.kind = row.kind;
        info.id = row.id;
        info.name = row.name;
        info.unit = row.unit;
        info.min = row.min;
        info.max = row.max;
        info.defaultValue = row.def;
        info.log = row.log;
        info.decimals = row.decimals;
        addParameter(info);
    }
    if (numParameters() != param::Count) rad::logDiagnostic("Tarnwel: parameter count mismatch");

    for (const ProgramRow& row : factoryPrograms()) addProgram(row.name, row.overrides);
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
