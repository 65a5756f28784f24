// The host's request function: every request that is not a parameter value or an audio block.
//
// [any thread] Requests come from the host's main thread, except event delivery (25), which comes
// from its audio thread. Nothing here takes a lock; nothing lets an exception reach the host.
#include "framework/plugin.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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
    pin->flags = (index % 2 == 0 && index + 1 < count) ? 3 : 1;
    return 1;
}

intptr_t parameterProperties(const Plugin& plugin, int32_t index, void* ptr) {
    if (!plugin.validParameter(index) || ptr == nullptr) return 0;
    const ParamInfo& info = plugin.params[static_cast<size_t>(index)];
    auto* props = static_cast<ParameterProperties*>(ptr);
    std::memset(props, 0, sizeof(ParameterProperties));
    copyText(props->label, info.name.c_str(), 63);
    copyText(props->shortLabel, info.name.c_str(), 7);
    if (info.kind == ParamKind::Bool) {
        props->flags = 1;
    } else if (info.kind == ParamKind::Int || info.kind == ParamKind::Choice) {
        props->flags = 0x0A;
        props->minInteger = truncToInt(info.min);
        props->maxInteger = truncToInt(info.max);
        props->stepInteger = 1;
        props->largeStepInteger = 1;
    }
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

intptr_t dispatch(Plugin& plugin, EffectRecord* effect, int32_t request, int32_t index,
                  intptr_t value, void* ptr, float option) {
    char* text = static_cast<char*>(ptr);
    switch (request) {
    case 1:
        destroyEffect(effect);
        return 0;
    case 2:
        plugin.setProgram(low32(value));
        return 0;
    case 3:
        return plugin.currentProgram;
    case 5:
        if (text != nullptr) copyText(text, currentProgramName(plugin), 24);
        return 0;
    case 6:
        if (plugin.validParameter(index) && text != nullptr)
            copyText(text, plugin.params[static_cast<size_t>(index)].unit.c_str(), 31);
        return 0;
    case 7:
        if (plugin.validParameter(index)) {
            const std::string shown = plugin.displayText(index);
            if (text != nullptr) copyText(text, shown.c_str(), 31);
        }
        return 0;
    case 8:
        if (plugin.validParameter(index) && text != nullptr)
            copyText(text, plugin.params[static_cast<size_t>(index)].name.c_str(), 31);
        return 0;
    case 10:
        plugin.sampleRate = static_cast<double>(option);
        plugin.prepared = false;
        return 0;
    case 11:
        plugin.blockSize = low32(value);
        plugin.prepared = false;
        return 0;
    case 12:
        if (value != 0) resume(plugin);
        return 0;
    case 23: {
        if (ptr == nullptr) return 0;
        const std::vector<uint8_t>& block = plugin.buildStateBlock();
        *static_cast<const void**>(ptr) = block.data();
        return static_cast<intptr_t>(block.size());
    }
    case 24:
        if (value < 0) return 0;
        return plugin.applyStateBlock(static_cast<const uint8_t*>(ptr), static_cast<size_t>(value))
                   ? 1
                   : 0;
    case 25:
        queueMidi(plugin, static_cast<const HostEventList*>(ptr));
        return 1;
    case 26:
        return plugin.validParameter(index) && plugin.params[static_cast<size_t>(index)].automatable
                   ? 1
                   : 0;
    case 27:
        if (!plugin.validParameter(index) || text == nullptr) return 0;
        return plugin.parseValue(index, text);
    case 29:
        return programNameByIndex(plugin, index, ptr);
    case 33:
        return pinProperties(index, plugin.numInputs, ptr, "In");
    case 34:
        return pinProperties(index, plugin.numOutputs, ptr, "Out");
    case 35:
        return plugin.isInstrument ? 2 : 1;
    case 45:
        if (text != nullptr) copyText(text, plugin.name, 32);
        return 1;
    case 47:
        if (text != nullptr) copyText(text, plugin.vendor, 64);
        return 1;
    case 48:
        if (text != nullptr) copyText(text, plugin.name, 64);
        return 1;
    case 49:
        return plugin.version;
    case 50:
        if (index == kVendorMpe)
            return plugin.handleMpeSettings(low32(value), static_cast<MpeSettings*>(ptr));
        if (index == kVendorDescriptor) return plugin.handleDescriptorCall(low32(value), ptr);
        return 0;
    case 51:
        return canDo(plugin, text);
    case 52:
        return plugin.tailSamples;
    case 56:
        return parameterProperties(plugin, index, ptr);
    case 58:
        return kInterfaceVersion;
    case 77:
        return value == 0 ? 1 : 0;
    case 78:
        return plugin.isInstrument || plugin.receivesMidi ? 16 : 0;
    case 79:
        return plugin.sendsMidi ? 16 : 0;
    default:
        return 0;
    }
}

} // namespace

void resume(Plugin& plugin) {
    if (!plugin.prepared) {
        plugin.prepare(plugin.sampleRate, plugin.blockSize);
        plugin.prepared = true;
    }
    plugin.reset();
    plugin.midiIn.count = 0;
}

intptr_t hostDispatch(EffectRecord* effect, int32_t request, int32_t index, intptr_t value,
                      void* ptr, float option) {
    if (effect == nullptr || effect->object == nullptr) return 0;
    if (request < 1 || request > 79) return 0;
    try {
        return dispatch(*static_cast<Plugin*>(effect->object), effect, request, index, value, ptr,
                        option);
    } catch (...) {
        // Out of memory while building a text, a state block or the descriptor: the request
        // fails as an unanswered one does.
        return 0;
    }
}

} // namespace rad
