/*
 * Maps parameter values between the normalised 0..1 range and plain units, and turns plain values
 * into display text. toPlain and toNormalised pick the same curve from kind, log and skew, so a
 * change to one must be matched in the other or a value no longer returns to where it started.
 * Both mappings clamp input that is out of range. A NaN is not clamped and can come out of them as
 * NaN, so code that stores a result has to test for it.
 */
#include "framework/params.h"

#include <cmath>
#include <cstdio>

namespace rad {

namespace {

float clamp01(float x) {
    if (x < 0.0f) return 0.0f;
    if (x > 1.0f) return 1.0f;
    return x;
}

// Both bounds must be above zero because the curve divides by min and takes logarithms; otherwise
// the skew mapping applies.
bool usesLogMapping(const ParamInfo& info) {
    return info.log && info.min > 0.0f && info.max > 0.0f;
}

} // namespace

int32_t roundToInt(float x) {
    // lroundf is undefined for values outside long; every caller passes a plain value that a
    // clamped normalised value produced, but a bad description must stay harmless: saturate.
    if (std::isnan(x)) return 0;
    if (x <= -2147483648.0f) return INT32_MIN;
    // INT32_MAX has no exact float, so the test is against 2^31; the largest float below that,
    // 2147483520, still fits the cast.
    if (x >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(std::lround(x));
}

ParamInfo makeChoice(const std::string& id, const std::string& name,
                     std::vector<std::string> choices, int32_t defaultIndex) {
    ParamInfo info;
    info.kind = ParamKind::Choice;
    info.id = id;
    info.name = name;
    info.min = 0.0f;
    // The size must be read before choices is moved from below. Three choices give the range 0..2.
    info.max = choices.empty() ? 0.0f : static_cast<float>(choices.size() - 1);
    info.defaultValue = static_cast<float>(defaultIndex);
    info.choices = std::move(choices);
    return info;
}

float toPlain(const ParamInfo& info, float n) {
    n = clamp01(n);
    switch (info.kind) {
    case ParamKind::Int:
        return std::round(std::fma(n, info.max - info.min, info.min));
    case ParamKind::Choice: {
        const auto count = static_cast<int32_t>(info.choices.size());
        if (count < 2) return 0.0f;
        // With five choices, n = 0.6 gives 2.4 and so index 2.
        int32_t k = roundToInt(n * static_cast<float>(count - 1));
        if (k < 0) k = 0;
        if (k > count - 1) k = count - 1;
        return static_cast<float>(k);
    }
    case ParamKind::Bool:
        return n >= 0.5f ? 1.0f : 0.0f;
    case ParamKind::Float:
    default:
        // Equal steps of n multiply the value by equal factors: over 20..20000, n = 0.5 gives
        // about 632.
        if (usesLogMapping(info)) return info.min * std::pow(info.max / info.min, n);
        if (info.skew == 1.0f) return std::fma(n, info.max - info.min, info.min);
        // A skew of 0.5 squares n: over 0..100, 0.5 becomes 25, and toNormalised takes 25 back to
        // 0.5.
        return info.min + (info.max - info.min) * std::pow(n, 1.0f / info.skew);
    }
}

float toNormalised(const ParamInfo& info, float plain) {
    switch (info.kind) {
    case ParamKind::Choice: {
        const auto count = static_cast<int32_t>(info.choices.size());
        if (count < 2) return 0.0f;
        return clamp01(plain / static_cast<float>(count - 1));
    }
    case ParamKind::Bool:
        return plain >= 0.5f ? 1.0f : 0.0f;
    case ParamKind::Int:
    case ParamKind::Float:
    default: {
        if (info.max == info.min) return 0.0f;
        // A range may run downwards: with min 10 and max 0, plain 4 gives t = 0.6. Clamping here
        // also keeps negative arguments away from log and pow.
        const float lo = info.min < info.max ? info.min : info.max;
        const float hi = info.min < info.max ? info.max : info.min;
        if (plain < lo) plain = lo;
        if (plain > hi) plain = hi;
        if (info.kind == ParamKind::Float && usesLogMapping(info))
            return clamp01(std::log(plain / info.min) / std::log(info.max / info.min));
        const float t = (plain - info.min) / (info.max - info.min);
        if (info.kind == ParamKind::Int || info.skew == 1.0f) return clamp01(t);
        return clamp01(std::pow(t, info.skew));
    }
    }
}

std::string formatValue(const ParamInfo& info, float plain) {
    switch (info.kind) {
    case ParamKind::Int: {
        char text[32];
        std::snprintf(text, sizeof text, "%d", roundToInt(plain));
        return text;
    }
    case ParamKind::Choice: {
        if (info.choices.empty()) return {};
        int32_t k = roundToInt(plain);
        const auto last = static_cast<int32_t>(info.choices.size()) - 1;
        if (k < 0) k = 0;
        if (k > last) k = last;
        return info.choices[static_cast<size_t>(k)];
    }
    case ParamKind::Bool:
        return plain >= 0.5f ? "On" : "Off";
    case ParamKind::Float:
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(info.decimals),
                      static_cast<double>(plain));
        // At two decimals -0.001 prints as "-0.00"; the sign is dropped when only zeros follow it,
        // while "-0.01" keeps it.
        if (text[0] == '-') {
            bool allZero = true;
            for (const char* c = text + 1; *c != '\0'; ++c)
                if (*c != '0' && *c != '.') allZero = false;
            if (allZero) return text + 1;
        }
        return text;
    }
    }
}

} // namespace rad
