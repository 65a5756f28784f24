// Parameter descriptions and the pure mappings between normalised and plain values.
//
// The host only ever sees normalised values in 0..1; everything inside the plug-in speaks plain
// values in the parameter's own unit. All arithmetic is single precision with the C library's
// single-precision pow and log, and the fused multiply-adds are written out, so that every build
// maps a value to the same bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace rad {

enum class ParamKind : uint32_t { Float = 0, Int = 1, Bool = 2, Choice = 3 };

struct ParamInfo {
    ParamKind kind = ParamKind::Float;
    std::string id;
    std::string name;
    std::string unit;
    float min = 0.0f;
    float max = 1.0f;
    float defaultValue = 0.0f;
    float skew = 1.0f;
    bool log = false;
    int32_t decimals = 2;
    bool automatable = true;
    std::vector<std::string> choices;
    // The choices as hosts that list them by label show them (LV2 scale points), where the
    // display texts would not do: no label may be the start of another, as "1/8" is of "1/8D".
    // Empty: the display texts.
    std::vector<std::string> choiceLabels;
};

ParamInfo makeChoice(const std::string& id, const std::string& name,
                     std::vector<std::string> choices, int32_t defaultIndex);

float toPlain(const ParamInfo& info, float normalised);
float toNormalised(const ParamInfo& info, float plain);
std::string formatValue(const ParamInfo& info, float plain);

// Choices and switches round halves away from zero; the engine uses the same rule.
int32_t roundToInt(float x);

} // namespace rad
