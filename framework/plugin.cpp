/*
 * Holds a plug-in's parameter values and programs, and decides when its engine must be prepared
 * again. Parameters are added first, then programs, whose value lists are sized by the parameters
 * known at that moment. Values live as normalised floats in atomic cells, and every write in this
 * code after a cell is created goes through storeNormalised; plain values and texts are converted
 * on the way in and out. setProgram reports the values it changes to the host, whereas
 * setNormalised, setPlainValue and parseValue store silently.
 */
#include "framework/plugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace rad {

void logDiagnostic(const char* format, ...) {
    std::fputs("[plugin] ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

Plugin::~Plugin() = default;
void Plugin::prepare(double, int32_t) {}
void Plugin::reset() {}
float Plugin::outputScale() { return 1.0f; }
void Plugin::saveExtraState(std::vector<uint8_t>&) {}
void Plugin::loadExtraState(const uint8_t*, uint32_t) {}
// Returning false makes displayText fall back to formatValue.
bool Plugin::formatParameterText(int32_t, std::string&, float) { return false; }
double Plugin::tailTime() const { return tailSeconds; }

int32_t Plugin::tailLength() const {
    const double seconds = tailTime();
    // The negated test also sends a NaN to tailSamples. Otherwise 2.5 seconds at 48000 Hz gives
    // 120000 samples.
    if (!(seconds > 0.0)) return tailSamples;
    // Before the host sends a usable rate it is taken to be 44100 Hz, as the engine takes it.
    const double rate = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 44100.0;
    const double samples = std::round(seconds * rate);
    // The limit is tested in double before the cast, because converting a double that does not fit
    // int32_t is undefined.
    return samples < 2147483647.0 ? static_cast<int32_t>(samples) : INT32_MAX;
}

// Only marks the engine as out of date; the work waits for ensurePrepared, so changing the rate
// and the block size in a row costs one prepare.
void Plugin::setSampleRate(double rate) {
    sampleRate = rate;
    prepared = false;
}

void Plugin::setBlockSize(int32_t frames) {
    blockSize = frames;
    prepared = false;
}

// Until a block size is set, the frames at hand stand in for it. prepared becomes true whatever
// prepare did, so a raised prepareFailed does not bring a new attempt on each call;
// prepareForStart is what clears the way for one.
void Plugin::ensurePrepared(int32_t framesAtHand) {
    if (!prepared) {
        prepareFailed = false;
        prepare(sampleRate, blockSize > 0 ? blockSize : framesAtHand);
        prepared = true;
    }
    if (framesAtHand > blockSize) blockSize = framesAtHand;
}

void Plugin::prepareForStart() {
    if (prepareFailed) prepared = false;
    ensurePrepared();
}

bool Plugin::queueMidiOut(const MidiEvent& event) {
    // A full queue refuses the new event and keeps those already waiting.
    if (midiOut.count >= kMidiQueueSize) return false;
    midiOut.events[midiOut.count++] = event;
    return true;
}

// params and valueCells grow together, so one index serves both and is the value returned. The
// cells sit behind pointers because an atomic can be neither copied nor moved, which a growing
// vector would require.
int32_t Plugin::addParameter(const ParamInfo& info) {
    params.push_back(info);
    valueCells.push_back(
        std::make_unique<std::atomic<float>>(toNormalised(info, info.defaultValue)));
    return numParameters() - 1;
}

float Plugin::normalisedValue(int32_t index) const {
    if (!validParameter(index)) return 0.0f;
    return cell(index).load(std::memory_order_relaxed);
}

// The index is not checked here, so callers must have validated it. NaN is refused first because
// it would pass both range tests below and be stored; false tells the caller that the old value
// still stands.
bool Plugin::storeNormalised(int32_t index, float normalised) {
    if (std::isnan(normalised)) return false;
    if (normalised < 0.0f) normalised = 0.0f;
    if (normalised > 1.0f) normalised = 1.0f;
    cell(index).store(normalised, std::memory_order_relaxed);
    return true;
}

void Plugin::setNormalised(int32_t index, float value) {
    if (!validParameter(index)) return;
    storeNormalised(index, value);
}

void Plugin::setPlainValue(int32_t index, float plain) {
    if (!validParameter(index)) return;
    storeNormalised(index, toNormalised(params[static_cast<size_t>(index)], plain));
}

std::string Plugin::displayText(int32_t index) {
    if (!validParameter(index)) return {};
    const float plain = plainValue(index);
    std::string text;
    if (formatParameterText(index, text, plain)) return text;
    return formatValue(params[static_cast<size_t>(index)], plain);
}

namespace {

// The plain value a text names for a parameter: a choice's label, "On" or "Off" for a switch, or
// a number; none for anything else.
std::optional<float> plainOfText(const ParamInfo& info, const char* text) {
    if (info.kind == ParamKind::Choice) {
        // Choices match by exact text only, so a label such as "1/8" is never read as the number
        // 1.
        for (size_t k = 0; k < info.choices.size(); ++k)
            if (info.choices[k] == text) return static_cast<float>(k);
        return std::nullopt;
    }
    const std::string exact = text;
    if (info.kind == ParamKind::Bool && (exact == "on" || exact == "On")) return 1.0f;
    if (info.kind == ParamKind::Bool && (exact == "Off" || exact == "off")) return 0.0f;
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so "12.5 Hz" gives 12.5; only a text with
    // no leading number leaves end at the start.
    const double number = std::strtod(text, &end);
    if (end == text) return std::nullopt;
    // "nan" reads as a number; it names no value, so it is refused like any other text.
    if (std::isnan(number)) return std::nullopt;
    return static_cast<float>(number);
}

} // namespace

int32_t Plugin::parseValue(int32_t index, const char* text) {
    if (!validParameter(index) || text == nullptr) return 0;
    const ParamInfo& info = params[static_cast<size_t>(index)];
    const std::optional<float> value = plainOfText(info, text);
    if (!value) return 0;
    return storeNormalised(index, toNormalised(info, *value)) ? 1 : 0;
}

int32_t Plugin::findParameter(const char* id, size_t length) const {
    for (int32_t i = 0; i < numParameters(); ++i) {
        const std::string& candidate = params[static_cast<size_t>(i)].id;
        // Comparing sizes first stops a prefix from matching, and the explicit length means id
        // needs no terminator. With duplicate ids the lowest index wins.
        if (candidate.size() == length && candidate.compare(0, length, id, length) == 0) return i;
    }
    return -1;
}

intptr_t Plugin::callHost(int32_t request, int32_t index, intptr_t value, void* ptr,
                          float option) const {
    // Without a host or effect a request quietly yields 0, so values can be set before either
    // exists.
    if (host == nullptr || effect == nullptr) return 0;
    return host(effect, request, index, value, ptr, option);
}

// Bit 1 stands for lockParamA and bit 2 for lockParamB; a product without a bound MPE switch has
// no locks at all.
uint8_t Plugin::lockMask() const {
    if (mpeEnabledParam < 0) return 0;
    uint8_t mask = 0;
    if (validParameter(lockParamA) && plainValue(lockParamA) >= 0.5f) mask |= 1;
    if (validParameter(lockParamB) && plainValue(lockParamB) >= 0.5f) mask |= 2;
    return mask;
}

// lockGroups may be shorter than the parameter list; a parameter beyond its end counts as
// unlocked.
bool Plugin::isLocked(int32_t index, uint8_t mask) const {
    return mask != 0 && index >= 0 && static_cast<size_t>(index) < lockGroups.size() &&
           (lockGroups[static_cast<size_t>(index)] & mask) != 0;
}

void Plugin::addProgram(const std::string& programName,
                        const std::vector<ProgramOverride>& overrides) {
    Program program;
    program.name = programName;
    program.values.reserve(params.size());
    // Each program starts from the defaults, so overrides need to name only what differs.
    // Overrides with an unknown index are skipped, and a later one for the same index wins.
    for (const ParamInfo& info : params) program.values.push_back(info.defaultValue);
    for (const ProgramOverride& o : overrides)
        if (o.index >= 0 && static_cast<size_t>(o.index) < program.values.size())
            program.values[static_cast<size_t>(o.index)] = o.value;
    programs.push_back(std::move(program));
}

void Plugin::setProgram(int32_t number) {
    if (number < 0 || programs.empty() || number >= static_cast<int32_t>(programs.size())) return;
    currentProgram = number;
    // The mask is taken once, before any value changes, so a program that alters a lock parameter
    // cannot change which values are held back halfway through.
    const uint8_t mask = lockMask();
    const Program& program = programs[static_cast<size_t>(number)];
    const auto count = static_cast<int32_t>(program.values.size());
    // A parameter added after this program has no value in it and keeps its current one.
    for (int32_t k = 0; k < numParameters() && k < count; ++k) {
        if (isLocked(k, mask)) continue;
        const float before = cell(k).load(std::memory_order_relaxed);
        const float target =
            toNormalised(params[static_cast<size_t>(k)], program.values[static_cast<size_t>(k)]);
        if (!storeNormalised(k, target)) continue;
        const float after = cell(k).load(std::memory_order_relaxed);
        // Stored values are compared, after clamping, so the host hears only of parameters that
        // really moved.
        if (after != before) callHost(hostRequest::kAutomate, k, 0, nullptr, after);
    }
    requestReset();
    callHost(hostRequest::kUpdateDisplay, 0, 0, nullptr, 0.0f);
}

} // namespace rad
