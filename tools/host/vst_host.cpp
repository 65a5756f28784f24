/*
 * Loads a VST 2 plug-in from a shared library, creates instances of it and plays the host's part
 * towards them. A path is first checked for the right machine and then opened; the resulting
 * library is shared by the instances made from it and unloaded when its last owner lets go. Calls
 * go down to the plug-in through its effect record, and its requests come back through one static
 * callback, which finds the instance through the record's user pointer. Both directions meet in
 * the instance's host state: setters write rate and block size there, the callback answers from it
 * and counts what the plug-in asked for. An instance is opened on creation, and start and stop
 * bracket processing.
 */
#include "tools/host/vst_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <iterator>
#include <optional>

namespace host {

namespace {

// Set while an instance is being created: the version request arrives before the record exists.
thread_local HostState* creatingState = nullptr;

// What this host does: it hands out time information, takes MIDI from the plug-in, passes MIDI
// in through the event delivery request and sends the start and stop requests around processing.
bool hostCanDo(const char* text) {
    static const char* const kCan[] = {"sendVstEvents",       "sendVstMidiEvent",
                                       "sendVstTimeInfo",     "receiveVstEvents",
                                       "receiveVstMidiEvent", "startStopProcess"};
    // The match is exact and case-sensitive, so any other spelling is answered as not supported.
    return std::any_of(std::begin(kCan), std::end(kCan),
                       [text](const char* can) { return std::strcmp(text, can) == 0; });
}

// Copies at most room - 1 characters and always terminates, so room must be at least 1: with 64, a
// text of 70 characters is cut to 63. Returns 1 when written and 0 for a null target, which the
// callback passes on as its answer.
intptr_t copyText(void* ptr, const char* text, size_t room) {
    if (ptr == nullptr) return 0;
    std::strncpy(static_cast<char*>(ptr), text, room - 1);
    static_cast<char*>(ptr)[room - 1] = '\0';
    return 1;
}

// The machine an ELF file is built for, as a user names it.
std::string machineName(unsigned machine, bool wide) {
    switch (machine) {
    case EM_X86_64:
        return "x86-64";
    case EM_386:
        return "32-bit x86";
    case EM_AARCH64:
        return "64-bit ARM";
    case EM_ARM:
        return "32-bit ARM";
    default:
        // Only machines without a name of their own need the word size: number 243 in a 64-bit
        // file reads "64-bit ELF (machine 243)".
        return std::string(wide ? "64-bit" : "32-bit") + " ELF (machine " +
               std::to_string(machine) + ")";
    }
}

#if defined(__x86_64__)
constexpr unsigned kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kOwnMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kOwnMachine = EM_ARM;
#elif defined(__i386__)
constexpr unsigned kOwnMachine = EM_386;
#else
// With no known machine to compare against, checkMachine lets every ELF file through and leaves
// the verdict to dlopen.
constexpr unsigned kOwnMachine = EM_NONE;
#endif
constexpr bool kOwnWide = sizeof(void*) == 8;

// Tells before dlopen whether a file can be this process's library at all: the loader's own
// words for another architecture ("wrong ELF class", "cannot open shared object file: No such
// file or directory" for a missing interpreter) do not say what is wrong.
bool checkMachine(const std::string& path, std::string& error) {
    // 20 bytes reach just past the machine field, which sits at offsets 18 and 19 in both 32-bit
    // and 64-bit ELF headers.
    unsigned char header[20] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return true; // dlopen says why
    const size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    if (got < sizeof header || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
        error = "cannot load plug-in '" + path + "': it is not a shared library (no ELF header)";
        return false;
    }
    const bool wide = header[EI_CLASS] == ELFCLASS64;
    // The field is stored in the file's own byte order, so it is put together by hand. An x86-64
    // library holds 3E 00 there, little-endian: 0x00 << 8 | 0x3E = 62, which is EM_X86_64.
    const unsigned machine = header[EI_DATA] == ELFDATA2MSB
                                 ? static_cast<unsigned>(header[18] << 8 | header[19])
                                 : static_cast<unsigned>(header[19] << 8 | header[18]);
    if (kOwnMachine == EM_NONE || (machine == kOwnMachine && wide == kOwnWide)) return true;
    error = "cannot load plug-in '" + path + "': it is a " + machineName(machine, wide) +
            " library; this tool runs on " + machineName(kOwnMachine, kOwnWide);
    return false;
}

} // namespace

std::shared_ptr<Library> Library::open(const std::string& path, std::string& error) {
    if (!checkMachine(path, error)) return nullptr;
    // RTLD_NOW resolves the library's functions here, so a missing symbol fails with a message now
    // and not in the middle of a later call. RTLD_LOCAL keeps its symbols from being used to
    // resolve those of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "cannot load plug-in '" + path + "': " + (why != nullptr ? why : "unknown error");
        return nullptr;
    }
    void* symbol = dlsym(handle, "VSTPluginMain");
    // Older Linux plug-ins export the same entry function under the name main only.
    if (symbol == nullptr) symbol = dlsym(handle, "main");
    if (symbol == nullptr) {
        // No Library object owns the handle yet, so it has to be released by hand on this path.
        dlclose(handle);
        error = "plug-in '" + path + "' has no entry function VSTPluginMain";
        return nullptr;
    }
    std::shared_ptr<Library> library(new Library());
    library->handle = handle;
    library->entryFunction = reinterpret_cast<Entry>(symbol);
    library->libraryPath = path;
    return library;
}

// Runs when the last shared owner is gone. Every instance holds a share, so the plug-in's code
// stays mapped as long as one of them may still call into it.
Library::~Library() {
    if (handle != nullptr) dlclose(handle);
}

namespace {

// The answers that are the same for every instance: who the host is and what it does not track.
std::optional<intptr_t> fixedAnswer(int32_t request, void* ptr) {
    // An empty result means "not answered here" and sends the callback on to the instance's state;
    // 0 cannot serve for that because it is a real answer to several requests.
    switch (request) {
    case rad::hostRequest::kCurrentId:
    case rad::hostRequest::kIdle:
    case rad::hostRequest::kGetInputLatency:
    case rad::hostRequest::kGetOutputLatency:
        return 0;
    case rad::hostRequest::kGetProcessLevel:
        return 0; // not known: the host layer does not tell its threads apart
    case rad::hostRequest::kGetAutomationState:
        return 1; // automation off
    case rad::hostRequest::kGetVendorText:
        return copyText(ptr, "Kestrum", 64);
    case rad::hostRequest::kGetProductText:
        return copyText(ptr, "Tarnwel host", 64);
    case rad::hostRequest::kGetVendorVersion:
        return 1000;
    case rad::hostRequest::kCanDo:
        return ptr != nullptr && hostCanDo(static_cast<const char*>(ptr)) ? 1 : 0;
    case rad::hostRequest::kGetLanguage:
        return 1; // English
    case rad::hostRequest::kBeginEdit:
    case rad::hostRequest::kEndEdit:
        return 1;
    default:
        return std::nullopt;
    }
}

// Keeps copies, since the plug-in's list is only borrowed for the length of the call. Null entries
// and events of other types are passed over; the caller has already ruled out a null list.
void recordMidi(HostState& state, const void* ptr) {
    const auto* list = static_cast<const rad::HostEventList*>(ptr);
    rad::HostEvent* const* events = list->events;
    for (int32_t i = 0; i < list->numEvents; ++i)
        if (events[i] != nullptr && events[i]->type == rad::kMidiEventType)
            state.midiReceived.push_back(*reinterpret_cast<const rad::HostMidiEvent*>(events[i]));
}

} // namespace

intptr_t Instance::callback(EffectRecord* effect, int32_t request, int32_t index, intptr_t,
                            void* ptr, float option) {
    // These answers need no instance, so they also work while the plug-in is still being
    // constructed.
    if (const std::optional<intptr_t> answer = fixedAnswer(request, ptr)) return *answer;
    HostState* state = nullptr;
    // During the entry call the record may be missing or its user pointer not yet set; then the
    // state that create() has published for this thread stands in. With neither, state stays null
    // and the cases below fall back to defaults: version 2400, 44100 Hz, 128 frames.
    if (effect != nullptr && effect->user != nullptr)
        state = &static_cast<Instance*>(effect->user)->hostState;
    else
        state = creatingState;
    switch (request) {
    case rad::hostRequest::kVersion:
        return state != nullptr ? state->hostVersion : 2400;
    case rad::hostRequest::kAutomate:
        if (state != nullptr) {
            ++state->automateCalls;
            state->lastAutomatedIndex = index;
            state->lastAutomatedValue = option;
        }
        return 0;
    case rad::hostRequest::kGetTime:
        if (state == nullptr) return 0;
        // The request is counted even when the host is set to withhold the time. The pointer
        // handed out leads into the instance's own state, so it is valid only while the instance
        // lives.
        ++state->timeRequests;
        return state->answerTime ? reinterpret_cast<intptr_t>(&state->time) : 0;
    case rad::hostRequest::kUpdateDisplay:
        if (state != nullptr) ++state->updateDisplayCalls;
        return 1;
    case rad::hostRequest::kGetSampleRate:
        return static_cast<intptr_t>(state != nullptr ? state->sampleRate : 44100.0);
    case rad::hostRequest::kGetBlockSize:
        return state != nullptr ? state->blockSize : 128;
    case rad::hostRequest::kProcessEvents:
        if (state != nullptr && ptr != nullptr) recordMidi(*state, ptr);
        return 1;
    default:
        return 0;
    }
}

std::unique_ptr<Instance> Instance::create(std::shared_ptr<Library> library, std::string& error,
                                           const HostState& initial) {
    std::unique_ptr<Instance> instance(new Instance());
    instance->hostState = initial;
    // The time information is set up afresh whatever the caller passed in: its rate follows the
    // host state's rate, and the flags declare only the tempo of 120 as valid.
    instance->hostState.time.sampleRate = instance->hostState.sampleRate;
    instance->hostState.time.tempo = 120.0;
    instance->hostState.time.timeSigNumerator = 4;
    instance->hostState.time.timeSigDenominator = 4;
    instance->hostState.time.flags = rad::timeFlag::kTempoValid;
    // Must surround the entry call closely: the plug-in calls back from inside it, and clearing
    // the pointer before the checks below keeps a failed creation from leaving it aimed at a
    // destroyed instance.
    creatingState = &instance->hostState;
    EffectRecord* effect = library->entry()(callback);
    creatingState = nullptr;
    if (effect == nullptr) {
        error = "plug-in '" + library->path() + "' refused to create an instance";
        return nullptr;
    }
    if (effect->magic != rad::kEffectMagic) {
        error = "plug-in '" + library->path() + "' returned a record without the effect magic";
        return nullptr;
    }
    // Set before open(), so that callbacks made while the plug-in handles the open request already
    // find this instance. The instance takes the record only after the checks, so on failure
    // close() has nothing to send.
    effect->user = instance.get();
    instance->effect = effect;
    instance->library = std::move(library);
    instance->open();
    return instance;
}

std::unique_ptr<Instance> Instance::createWithoutCallback(std::shared_ptr<Library> library) {
    // The plug-in gets a null callback, so there is no creation state to publish. The host state
    // keeps its default values, and failure is reported by the null result alone.
    EffectRecord* effect = library->entry()(nullptr);
    if (effect == nullptr) return nullptr;
    std::unique_ptr<Instance> instance(new Instance());
    effect->user = instance.get();
    instance->effect = effect;
    instance->library = std::move(library);
    instance->open();
    return instance;
}

// The body runs before the members are destroyed, so the plug-in receives its close request while
// the library is still loaded.
Instance::~Instance() { close(); }

// Rate and block size go first because a VST 2 plug-in expects them while processing is switched
// off. A running instance is not stopped here; call stop() before starting again with other
// values.
void Instance::start(double rate, int32_t frames) {
    setSampleRate(rate);
    setBlockSize(frames);
    resume();
    startProcess();
}

// Undoes start() in reverse order. The two flags make it harmless on an instance that was never
// started, was only resumed, or is already stopped.
void Instance::stop() {
    if (processing) stopProcess();
    if (resumed) suspend();
}

void Instance::close() {
    if (effect == nullptr) return;
    stop();
    effect->dispatch(effect, rad::effectRequest::kClose, 0, 0, nullptr, 0.0f);
    // The record is not used after the close request, and null marks that: a second close(), such
    // as the destructor's after an explicit one, does nothing. The calls that go through the
    // record must not be made any more.
    effect = nullptr;
}

void Instance::open() {
    if (opened) return;
    // The flag makes sure the open request is sent only once per instance.
    opened = true;
    dispatch(rad::effectRequest::kOpen);
}

void Instance::startProcess() {
    processing = true;
    dispatch(rad::effectRequest::kStartProcess);
}

void Instance::stopProcess() {
    processing = false;
    dispatch(rad::effectRequest::kStopProcess);
}

intptr_t Instance::dispatch(int32_t request, int32_t index, intptr_t value, void* ptr,
                            float option) {
    return effect->dispatch(effect, request, index, value, ptr, option);
}

void Instance::setParameter(int32_t index, float value) {
    effect->setParameter(effect, index, value);
}
float Instance::getParameter(int32_t index) { return effect->getParameter(effect, index); }
void Instance::process(float** inputs, float** outputs, int32_t frames) {
    effect->processReplacing(effect, inputs, outputs, frames);
}

std::string Instance::text(int32_t request, int32_t index, size_t room) {
    // One byte more than room, all zero: a plug-in that fills all 64 bytes of a 64-byte room still
    // leaves a terminated text, and one that writes nothing yields an empty string.
    std::vector<char> buffer(room + 1, '\0');
    dispatch(request, index, 0, buffer.data());
    buffer[room] = '\0';
    return buffer.data();
}

bool Instance::setParamText(int32_t index, const std::string& value) {
    return dispatch(rad::effectRequest::kTextToParam, index, 0, const_cast<char*>(value.c_str())) !=
           0;
}

std::string Instance::describe() {
    const char* text = nullptr;
    const intptr_t length =
        dispatch(rad::effectRequest::kVendorSpecific, rad::kVendorDescriptor, 1, &text);
    if (length <= 0 || text == nullptr) return {};
    // The reported length bounds the copy, so the text need not be terminated. No length or no
    // text gives an empty string.
    return std::string(text, static_cast<size_t>(length));
}

std::vector<uint8_t> Instance::saveState(bool program) {
    void* data = nullptr;
    // Index 1 asks for the current program's state, 0 for the whole bank. The plug-in answers with
    // a pointer to its own memory, so the bytes are copied out before returning.
    const intptr_t length = dispatch(rad::effectRequest::kGetState, program ? 1 : 0, 0, &data);
    if (length <= 0 || data == nullptr) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + length);
}

bool Instance::loadState(const std::vector<uint8_t>& block, bool program) {
    // Only an answer of exactly 1 counts as accepted. The program flag has to match the one the
    // block was saved with.
    return dispatch(rad::effectRequest::kSetState, program ? 1 : 0,
                    static_cast<intptr_t>(block.size()), const_cast<uint8_t*>(block.data())) == 1;
}

std::string Instance::paramId(int32_t index) const {
    // Reads the cache without filling it; findParameter() does that. Until then, as for an index
    // out of range, the result is empty.
    if (index < 0 || static_cast<size_t>(index) >= idCache.size()) return {};
    return idCache[static_cast<size_t>(index)];
}

int32_t Instance::findParameter(const std::string& idOrName) {
    // The descriptor is fetched on the first search and its ids are kept. If it yields none, the
    // cache stays empty, names alone decide, and the next search asks again.
    if (idCache.empty()) idCache = descriptorIds(describe());
    // All ids are tried before any name: an id matching at index 5 wins over a parameter named the
    // same at index 2.
    for (size_t i = 0; i < idCache.size(); ++i)
        if (idCache[i] == idOrName) return static_cast<int32_t>(i);
    for (int32_t i = 0; i < numParams(); ++i)
        if (paramName(i) == idOrName) return i;
    return -1;
}

void Instance::setSampleRate(double rate) {
    // Both copies of the rate change together and before the request, so a plug-in that asks for
    // rate or time while handling it sees the new value.
    hostState.sampleRate = rate;
    hostState.time.sampleRate = rate;
    dispatch(rad::effectRequest::kSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
}
void Instance::setBlockSize(int32_t frames) {
    hostState.blockSize = frames;
    dispatch(rad::effectRequest::kSetBlockSize, 0, frames);
}
void Instance::resume() {
    resumed = true;
    dispatch(rad::effectRequest::kSwitchProcessing, 0, 1);
}
void Instance::suspend() {
    resumed = false;
    dispatch(rad::effectRequest::kSwitchProcessing, 0, 0);
}

std::vector<std::string> descriptorIds(const std::string& json) {
    // The descriptor is one line of JSON written by the plug-in; each parameter object holds
    // "index":N,"id":"...". Only those pairs are needed here.
    std::vector<std::string> ids;
    const std::string key = "\"id\":\"";
    size_t at = json.find("\"params\":[");
    // Bounds the search to the parameter list, so ids that follow the start of the program list
    // are not taken for parameters. Without a parameter list the result is empty.
    const size_t end = json.find("\"programs\":[");
    while (at != std::string::npos) {
        at = json.find(key, at);
        if (at == std::string::npos || (end != std::string::npos && at > end)) break;
        at += key.size();
        std::string id;
        while (at < json.size() && json[at] != '"') {
            // The backslash is dropped and the character after it taken as it is, so an escaped
            // quote does not end the id: a\"b becomes a"b.
            if (json[at] == '\\' && at + 1 < json.size()) ++at;
            id += json[at++];
        }
        // The position in the list serves as the parameter's index in findParameter() and
        // paramId(), so this relies on the descriptor listing parameters in index order.
        ids.push_back(id);
    }
    return ids;
}

} // namespace host
