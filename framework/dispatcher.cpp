// The host's request function: every request that is not a parameter value or an audio block.
//
// [any thread] Requests come from the host's main thread, except event delivery, which comes from
// its audio thread (each request's thread is listed with its name in host_abi.h). Nothing here
// takes a lock; nothing lets an exception reach the host.
#include "framework/plugin.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace rad {

void destroyEffect(EffectRecord* record);

namespace {

// Copies at most limit characters and one NUL; bytes after the NUL are the host's.
void copyText(char* destination, const char* source, size_t limit) {
    size_t n = 0;
    if (source != nullptr)
        while (n < limit && source[n] != '\0') {
            destination[n] = source[n];
            ++n;
        }
    destination[n] = '\0';
}

int32_t low32(intptr_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

intptr_t canDo(const Plugin& plugin, const char* text) {
    if (text == nullptr) return 0;
    const auto is = [text](const char* capability) { return std::strcmp(text, capability) == 0; };
    const intptr_t receives = plugin.isInstrument || plugin.receivesMidi ? 1 : -1;
    const intptr_t sends = plugin.sendsMidi ? 1 : -1;
    const intptr_t mpe = plugin.mpeEnabledParam >= 0 ? 1 : 0;
    if (is("receiveVstEvents") || is("receiveVstMidiEvent")) return receives;
    if (is("sendVstEvents") || is("sendVstMidiEvent")) return sends;
    if (is("receiveVstTimeInfo")) return 1;
    if (is("MPE") || is("radMPESettings")) return mpe;
    if (is("bypass") || is("offline")) return -1;
    return 0;
}

intptr_t pinProperties(int32_t index, int32_t count, void* ptr, const char* prefix) {
    if (index < 0 || index >= count || ptr == nullptr) return 0;
    auto* pin = static_cast<PinProperties*>(ptr);
    std::memset(pin, 0, sizeof(PinProperties));
    // Bounded prints: a label that does not fit is cut, as the host's fields are fixed.
    char label[64];
    std::snprintf(label, sizeof label, "%s %d", prefix, index + 1);
    copyText(pin->label, label, sizeof pin->label - 1);
    std::snprintf(label, sizeof label, "%s%d", prefix, index + 1);
    copyText(pin->shortLabel, label, sizeof pin->shortLabel - 1);
    const bool pairStart = index % 2 == 0 && index + 1 < count;
    pin->flags = pinFlag::kActive | (pairStart ? pinFlag::kStereoFirst : 0);
    return 1;
}

intptr_t parameterProperties(const Plugin& plugin, int32_t index, void* ptr) {
    if (!plugin.validParameter(index) || ptr == nullptr) return 0;
    const ParamInfo& info = plugin.params[static_cast<size_t>(index)];
    auto* props = static_cast<ParameterProperties*>(ptr);
    std::memset(props, 0, sizeof(ParameterProperties));
    copyText(props->label, info.name.c_str(), 63);
    copyText(props->shortLabel, info.name.c_str(), 7);
    // Int and choice parameters are answered as floats are: no integer range or step
    // (paramFlag::kUsesIntegerRange, kUsesIntegerStep). Their values stay 0..1 like every other
    // parameter's, and hosts that read an integer range take it as the value range, so the
    // middle choices become unreachable and saved projects reopen on the last one; without it
    // they use 0..1 and the display texts.
    if (info.kind == ParamKind::Bool) props->flags = paramFlag::kIsSwitch;
    return 1;
}

const char* currentProgramName(const Plugin& plugin) {
    if (plugin.programs.empty()) return "Default";
    if (plugin.currentProgram < 0 ||
        plugin.currentProgram >= static_cast<int32_t>(plugin.programs.size()))
        return "";
    return plugin.programs[static_cast<size_t>(plugin.currentProgram)].name.c_str();
}

intptr_t programNameByIndex(const Plugin& plugin, int32_t index, void* ptr) {
    if (index < 0) return 0;
    const char* source = nullptr;
    if (plugin.programs.empty()) {
        if (index != 0) return 0;
        source = "Default";
    } else {
        if (index >= static_cast<int32_t>(plugin.programs.size())) return 0;
        source = plugin.programs[static_cast<size_t>(index)].name.c_str();
    }
    if (ptr != nullptr) copyText(static_cast<char*>(ptr), source, 24);
    return 1;
}

// One request as it arrived. The groups below each answer their own requests and leave the
// others to the next group: nothing means "not mine".
struct Request {
    int32_t code;
    int32_t index;
    intptr_t value;
    void* ptr;
    float option;
    char* text() const { return static_cast<char*>(ptr); }
};

using Answer = std::optional<intptr_t>;

// The identity texts answer 1 with or without a buffer to copy into.
intptr_t answerText(const Request& r, const char* source, size_t limit) {
    if (r.text() != nullptr) copyText(r.text(), source, limit);
    return 1;
}

// Rates, block size, switching on, event delivery: what the block frame reads.
Answer processing(Plugin& plugin, const Request& r) {
    using namespace effectRequest;
    switch (r.code) {
    case kSetSampleRate:
        plugin.setSampleRate(static_cast<double>(r.option));
        return 0;
    case kSetBlockSize:
        plugin.setBlockSize(low32(r.value));
        return 0;
    case kSwitchProcessing:
        if (r.value != 0) resume(plugin);
        return 0;
    case kDeliverEvents:
        queueMidi(plugin, static_cast<const HostEventList*>(r.ptr));
        return 1;
    case kSetPrecision:
        return r.value == kPrecisionFloat ? 1 : 0;
    default:
        return std::nullopt;
    }
}

Answer identityAndTexts(const Plugin& plugin, const Request& r) {
    using namespace effectRequest;
    const bool hearsMidi = plugin.isInstrument || plugin.receivesMidi;
    switch (r.code) {
    case kGetEffectName:
        return answerText(r, plugin.name, 32);
    case kGetVendorText:
        return answerText(r, plugin.vendor, 64);
    case kGetProductText:
        return answerText(r, plugin.name, 64);
    case kGetVendorVersion:
        return plugin.version;
    case kGetCategory:
        return plugin.isInstrument ? kCategoryInstrument : kCategoryEffect;
    case kCanDo:
        return canDo(plugin, r.text());
    case kGetTailSize:
        return plugin.tailLength();
    case kGetInterfaceVersion:
        return kInterfaceVersion;
    case kGetInputPin:
        return pinProperties(r.index, plugin.numInputs, r.ptr, "In");
    case kGetOutputPin:
        return pinProperties(r.index, plugin.numOutputs, r.ptr, "Out");
    case kMidiInputChannels:
        return hearsMidi ? kMidiChannels : 0;
    case kMidiOutputChannels:
        return plugin.sendsMidi ? kMidiChannels : 0;
    default:
        return std::nullopt;
    }
}

Answer parameters(Plugin& plugin, const Request& r) {
    using namespace effectRequest;
    const bool valid = plugin.validParameter(r.index);
    const auto info = [&plugin, &r]() -> const ParamInfo& {
        return plugin.params[static_cast<size_t>(r.index)];
    };
    switch (r.code) {
    case kGetParamUnit:
        if (valid && r.text() != nullptr) copyText(r.text(), info().unit.c_str(), 31);
        return 0;
    case kGetParamName:
        if (valid && r.text() != nullptr) copyText(r.text(), info().name.c_str(), 31);
        return 0;
    case kGetParamDisplay:
        if (valid) {
            const std::string shown = plugin.displayText(r.index);
            if (r.text() != nullptr) copyText(r.text(), shown.c_str(), 31);
        }
        return 0;
    case kCanAutomate:
        return valid && info().automatable ? 1 : 0;
    case kTextToParam:
        if (!valid || r.text() == nullptr) return 0;
        return plugin.parseValue(r.index, r.text());
    case kGetParamProperties:
        return parameterProperties(plugin, r.index, r.ptr);
    default:
        return std::nullopt;
    }
}

Answer programsAndState(Plugin& plugin, const Request& r) {
    using namespace effectRequest;
    switch (r.code) {
    case kSetProgram:
        plugin.setProgram(low32(r.value));
        return 0;
    case kGetProgram:
        return plugin.currentProgram;
    case kGetProgramName:
        if (r.text() != nullptr) copyText(r.text(), currentProgramName(plugin), 24);
        return 0;
    case kGetProgramNameAt:
        return programNameByIndex(plugin, r.index, r.ptr);
    case kGetState: {
        if (r.ptr == nullptr) return 0;
        const std::vector<uint8_t>& block = plugin.buildStateBlock();
        *static_cast<const void**>(r.ptr) = block.data();
        return static_cast<intptr_t>(block.size());
    }
    case kSetState:
        if (r.value < 0) return 0;
        return plugin.applyStateBlock(static_cast<const uint8_t*>(r.ptr),
                                      static_cast<size_t>(r.value))
                   ? 1
                   : 0;
    default:
        return std::nullopt;
    }
}

Answer extensions(Plugin& plugin, const Request& r) {
    if (r.code != effectRequest::kVendorSpecific) return std::nullopt;
    if (r.index == kVendorMpe)
        return plugin.handleMpeSettings(low32(r.value), static_cast<MpeSettings*>(r.ptr));
    if (r.index == kVendorDescriptor) return plugin.handleDescriptorCall(low32(r.value), r.ptr);
    if (r.index == kVendorPrepareState) return plugin.prepareState();
    return 0;
}

intptr_t dispatch(Plugin& plugin, EffectRecord* effect, const Request& r) {
    if (r.code == effectRequest::kClose) {
        destroyEffect(effect);
        return 0;
    }
    // Processing first: it holds the one request of the audio thread.
    if (const Answer answer = processing(plugin, r)) return *answer;
    if (const Answer answer = identityAndTexts(plugin, r)) return *answer;
    if (const Answer answer = parameters(plugin, r)) return *answer;
    if (const Answer answer = programsAndState(plugin, r)) return *answer;
    if (const Answer answer = extensions(plugin, r)) return *answer;
    return 0;
}

} // namespace

void resume(Plugin& plugin) {
    // A pending reset stays pending: the values a host sets between this and the first block are
    // the ones that reset starts from.
    plugin.prepareForStart();
    plugin.reset();
    plugin.midiIn.count = 0;
}

intptr_t hostDispatch(EffectRecord* effect, int32_t request, int32_t index, intptr_t value,
                      void* ptr, float option) {
    if (effect == nullptr || effect->object == nullptr) return 0;
    if (request <= effectRequest::kOpen || request > effectRequest::kLastEffectRequest) return 0;
    try {
        return dispatch(*static_cast<Plugin*>(effect->object), effect,
                        Request{request, index, value, ptr, option});
    } catch (...) {
        // Out of memory while building a text, a state block or the descriptor: the request
        // fails as an unanswered one does.
        return 0;
    }
}

} // namespace rad
