// The module's exports: plain C functions on numbers and addresses in the module's memory, so
// that a worklet or a script calls them with nothing but WebAssembly's own interface. Texts are
// NUL-terminated UTF-8; an address handed back stays valid until the next call on the same
// instance that hands one back.
//
// No call traps for a null or foreign-sized argument: an instance address of 0 (a failed
// create), an index out of range or a missing text is answered with 0, "" or nothing done.
#include "framework/web/binding.h"

#include <cstdlib>

#define RAD_EXPORT(name) extern "C" __attribute__((used, export_name(#name)))

using rad::web::Instance;

namespace {

int32_t answer(bool yes) { return yes ? 1 : 0; }

} // namespace

RAD_EXPORT(rad_create) Instance* radCreate(double sampleRate, int32_t maxBlock) {
    return Instance::create(rad::web::product(), sampleRate, maxBlock);
}

RAD_EXPORT(rad_destroy) void radDestroy(Instance* instance) { delete instance; }

RAD_EXPORT(rad_error) const char* radError() { return rad::web::lastError(); }

// Memory for texts and state blocks the caller hands in. [not while audio runs]
RAD_EXPORT(rad_alloc) void* radAlloc(size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
RAD_EXPORT(rad_free) void radFree(void* memory) { std::free(memory); }

RAD_EXPORT(rad_inputs) int32_t radInputs(Instance* instance) {
    return instance == nullptr ? 0 : instance->plugin().numInputs;
}
RAD_EXPORT(rad_outputs) int32_t radOutputs(Instance* instance) {
    return instance == nullptr ? 0 : instance->plugin().numOutputs;
}
RAD_EXPORT(rad_input) float* radInput(Instance* instance, int32_t channel) {
    return instance == nullptr ? nullptr : instance->input(channel);
}
RAD_EXPORT(rad_output) float* radOutput(Instance* instance, int32_t channel) {
    return instance == nullptr ? nullptr : instance->output(channel);
}
RAD_EXPORT(rad_max_block) int32_t radMaxBlock(Instance* instance) {
    return instance == nullptr ? 0 : instance->maxBlock();
}

RAD_EXPORT(rad_process) int32_t radProcess(Instance* instance, int32_t frames) {
    return instance == nullptr ? 0 : instance->process(frames);
}

RAD_EXPORT(rad_set_tempo) void radSetTempo(Instance* instance, double bpm, int32_t playing) {
    if (instance != nullptr) instance->setTempo(bpm, playing != 0);
}

RAD_EXPORT(rad_tail_samples) int32_t radTailSamples(Instance* instance) {
    return instance == nullptr ? 0 : instance->plugin().tailLength();
}

RAD_EXPORT(rad_param_count) int32_t radParamCount(Instance* instance) {
    return instance == nullptr ? 0 : instance->plugin().numParameters();
}

// The value in the parameter's unit (a choice's index, 0 or 1 for a switch); clamped to its
// range, a NaN ignored, as a typed value from any host.
RAD_EXPORT(rad_param_set) void radParamSet(Instance* instance, int32_t index, float plain) {
    if (instance != nullptr && instance->plugin().validParameter(index))
        instance->plugin().setPlainValue(index, plain);
}

RAD_EXPORT(rad_param_get) float radParamGet(Instance* instance, int32_t index) {
    if (instance == nullptr || !instance->plugin().validParameter(index)) return 0.0f;
    return instance->plugin().plainValue(index);
}

// The value as a host's control moves it, 0 to 1 along the parameter's own curve.
RAD_EXPORT(rad_param_set_normalised)
void radParamSetNormalised(Instance* instance, int32_t index, float normalised) {
    if (instance != nullptr && instance->plugin().validParameter(index))
        instance->plugin().setNormalised(index, normalised);
}

RAD_EXPORT(rad_param_get_normalised)
float radParamGetNormalised(Instance* instance, int32_t index) {
    if (instance == nullptr || !instance->plugin().validParameter(index)) return 0.0f;
    return instance->plugin().normalisedValue(index);
}

// A value as a user types it, read by the plug-in as a VST 2 host's text request is; 1 when
// taken.
RAD_EXPORT(rad_param_set_text)
int32_t radParamSetText(Instance* instance, int32_t index, const char* text) {
    if (instance == nullptr || text == nullptr) return 0;
    return answer(instance->plugin().parseValue(index, text) != 0);
}

// The value as the plug-in displays it, without its unit (the descriptor names the unit).
RAD_EXPORT(rad_param_display) const char* radParamDisplay(Instance* instance, int32_t index) {
    if (instance == nullptr || !instance->plugin().validParameter(index)) return "";
    return instance->keep(instance->plugin().displayText(index));
}

// The plug-in's description as one line of JSON: identity, every parameter with its id, name,
// unit, kind, range and choices, and the programs with their values.
RAD_EXPORT(rad_describe) const char* radDescribe(Instance* instance) {
    if (instance == nullptr) return "";
    return instance->keep(instance->plugin().describe());
}

RAD_EXPORT(rad_program_set) void radProgramSet(Instance* instance, int32_t number) {
    if (instance != nullptr) instance->plugin().setProgram(number);
}
RAD_EXPORT(rad_program_current) int32_t radProgramCurrent(Instance* instance) {
    return instance == nullptr ? 0 : instance->plugin().currentProgram;
}

// The state block a VST 2 host would store (the chunk of an .fxp); its size in rad_state_size.
RAD_EXPORT(rad_state_save) const uint8_t* radStateSave(Instance* instance) {
    return instance == nullptr ? nullptr : instance->saveState();
}
RAD_EXPORT(rad_state_size) int32_t radStateSize(Instance* instance) {
    return instance == nullptr ? 0 : static_cast<int32_t>(instance->savedSize());
}

// Applies a state block; a block the plug-in would refuse changes nothing. 1 when applied.
RAD_EXPORT(rad_state_load)
int32_t radStateLoad(Instance* instance, const uint8_t* data, int32_t size) {
    if (instance == nullptr || data == nullptr || size < 0) return 0;
    const auto length = static_cast<size_t>(size);
    if (!rad::Plugin::stateBlockReadable(data, length)) return 0;
    return answer(instance->plugin().applyStateBlock(data, length));
}
