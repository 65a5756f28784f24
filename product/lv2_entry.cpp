// The LV2 library's only export, and Tarnwel's LV2 identity: the plug-in URI and class. The
// Turtle generator reads the same record, so the bundle describes what the library is.
#include "framework/lv2/binding.h"

rad::Plugin* radCreateProduct();

namespace {

// The pages of a board's editor: each unit's controls, then what shapes the whole.
constexpr rad::lv2::PortGroup kGroups[] = {
    {"echo", "Echo", "econ echeads ecrate ecint eclvl ecbass ectreb ecwow ecsat"},
    {"delay", "Delay", "dlon dlsync dltime dldiv dlfb dlping dllow dlhigh dlmix"},
    {"reverb", "Reverb", "rvon rvtype rvmix rvdec rvsize rvpre rvdamp rvlow rvmod rvdiff rvrlen"},
    {"shimmer", "Shimmer", "shamt shpit shtone"},
    {"output", "Output", "route out"},
};

// The factory programs in program order: ten reverbs, five echoes and delays, two combinations.
constexpr rad::lv2::PresetBank kBanks[] = {
    {"reverbs", "Reverbs", 10},
    {"echoes-delays", "Echoes and Delays", 5},
    {"combinations", "Combinations", 2},
};

constexpr rad::lv2::Product kTarnwel = {
    "urn:kestrum:tarnwel",
    "DelayPlugin ReverbPlugin",
    radCreateProduct,
    "http://spdx.org/licenses/GPL-3.0-or-later",
    "tarnwel@kestrum.audio",
    "Kestrum",
    "Tarnwel",
    kGroups,
    static_cast<int32_t>(sizeof kGroups / sizeof kGroups[0]),
    kBanks,
    static_cast<int32_t>(sizeof kBanks / sizeof kBanks[0]),
};
constexpr rad::lv2::Descriptor kDescriptor = rad::lv2::describe(kTarnwel);

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor.lv2 : nullptr;
}
