// A minimal VST 2 effect that is not built on the framework: a parameter "Gain" (the normalised
// value is the gain), no descriptor, no state block, no tail. Its output is its input times the
// gain, bit for bit, so a render through it shows exactly what the host did with the audio. A
// second parameter, "Spread", does nothing to the sound; its display falls and rises again over
// the range (100 at both ends, 0 in the middle), as no value search can follow.
#include "framework/host_abi.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct GainEffect {
    rad::EffectRecord record{};
    float gain = 1.0f;
    float spread = 0.5f;
};

GainEffect* self(rad::EffectRecord* effect) {
    return effect != nullptr ? static_cast<GainEffect*>(effect->object) : nullptr;
}

void copyText(void* ptr, const char* text) {
    if (ptr != nullptr) std::snprintf(static_cast<char*>(ptr), 32, "%s", text);
}

intptr_t dispatch(rad::EffectRecord* effect, int32_t request, int32_t index, intptr_t, void* ptr,
                  float) {
    using namespace rad::effectRequest;
    GainEffect* plugin = self(effect);
    if (plugin == nullptr) return 0;
    switch (request) {
    case kClose:
        delete plugin;
        return 0;
    case kGetParamUnit:
        if (index == 0) copyText(ptr, "x");
        return 0;
    case kGetParamDisplay:
        if (index == 0 && ptr != nullptr)
            std::snprintf(static_cast<char*>(ptr), 32, "%.3f", static_cast<double>(plugin->gain));
        if (index == 1 && ptr != nullptr)
            std::snprintf(static_cast<char*>(ptr), 32, "%.0f",
                          200.0 * std::fabs(static_cast<double>(plugin->spread) - 0.5));
        return 0;
    case kGetParamName:
        if (index == 0) copyText(ptr, "Gain");
        if (index == 1) copyText(ptr, "Spread");
        return 0;
    case kTextToParam: {
        if (index != 0 || ptr == nullptr) return 0;
        const char* text = static_cast<const char*>(ptr);
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end == text || value < 0.0 || value > 1.0) return 0;
        plugin->gain = static_cast<float>(value);
        return 1;
    }
    case kGetInterfaceVersion:
        return rad::kInterfaceVersion;
    default:
        return 0;
    }
}

void setParameter(rad::EffectRecord* effect, int32_t index, float value) {
    GainEffect* plugin = self(effect);
    if (plugin == nullptr) return;
    if (index == 0) plugin->gain = value;
    if (index == 1) plugin->spread = value;
}

float getParameter(rad::EffectRecord* effect, int32_t index) {
    GainEffect* plugin = self(effect);
    if (plugin == nullptr) return 0.0f;
    return index == 0 ? plugin->gain : index == 1 ? plugin->spread : 0.0f;
}

void process(rad::EffectRecord* effect, float** inputs, float** outputs, int32_t frames) {
    GainEffect* plugin = self(effect);
    if (plugin == nullptr) return;
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * plugin->gain;
}

} // namespace

extern "C" __attribute__((visibility("default"))) rad::EffectRecord*
VSTPluginMain(rad::HostCallback host) {
    if (host != nullptr && host(nullptr, rad::hostRequest::kVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    auto* plugin = new GainEffect();
    rad::EffectRecord& r = plugin->record;
    r.magic = rad::kEffectMagic;
    r.dispatch = dispatch;
    r.setParameter = setParameter;
    r.getParameter = getParameter;
    r.numPrograms = 1;
    r.numParams = 2;
    r.numInputs = 2;
    r.numOutputs = 2;
    r.flags = rad::kFlagReplacing;
    r.ioRatio = 1.0f;
    r.object = plugin;
    r.uniqueId = 0x4761696E; // 'Gain'
    r.version = 1;
    r.processReplacing = process;
    return &r;
}
