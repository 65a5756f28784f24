// A small VST 2 host: loads a plug-in library with dlopen, creates instances through its entry
// function and drives them through the effect record, as a DAW does. Used by the render tool and
// by the tests, so that both exercise the real binary interface of the built library.
#pragma once

#include "framework/host_abi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

using rad::EffectRecord;

// A loaded library. Instances keep it loaded; it is closed after the last one.
class Library {
public:
    // Returns null and fills error when the file cannot be loaded or has no entry function.
    static std::shared_ptr<Library> open(const std::string& path, std::string& error);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    using Entry = EffectRecord* (*)(rad::HostCallback);
    Entry entry() const { return entryFunction; }
    const std::string& path() const { return libraryPath; }

private:
    Library() = default;
    void* handle = nullptr;
    Entry entryFunction = nullptr;
    std::string libraryPath;
};

// What the host answers and records for one instance.
struct HostState {
    int32_t hostVersion = 2400; // answer to the version request; 0 refuses the instance
    bool answerTime = true;     // false: the time request is answered with null
    rad::HostTimeInfo time{};   // the record handed out on the time request
    int32_t automateCalls = 0;  // request 0 received
    int32_t lastAutomatedIndex = -1;
    float lastAutomatedValue = 0.0f;
    int32_t updateDisplayCalls = 0; // request 42 received
    int32_t timeRequests = 0;
    std::vector<rad::HostMidiEvent> midiReceived; // request 8
    // Answers to the questions other plug-ins ask their host (sample rate 16, block size 17);
    // setSampleRate and setBlockSize keep them in step with what the instance was told.
    double sampleRate = 44100.0;
    int32_t blockSize = 128;
};

// The start-up and shut-down sequence is the one VST 2 hosts run, and plug-ins built on the common
// frameworks depend on it (without the open request some never leave silence):
//   create       entry function, then open (0)
//   start        sample rate (10), block size (11), resume (12, 1), start processing (71)
//   stop         stop processing (72), suspend (12, 0)
//   close        whatever of stop is still due, then close (1); the destructor closes too
// The single steps stay public for the tests that take them out of order.
class Instance {
public:
    // Creates and opens an instance; null with error filled when the entry refuses or is missing.
    static std::unique_ptr<Instance> create(std::shared_ptr<Library> library, std::string& error,
                                            const HostState& initial = HostState{});
    // Creates an instance with a null host callback.
    static std::unique_ptr<Instance> createWithoutCallback(std::shared_ptr<Library> library);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    EffectRecord* record() const { return effect; }
    HostState& state() { return hostState; }

    intptr_t dispatch(int32_t request, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float option = 0.0f);
    void setParameter(int32_t index, float value);
    float getParameter(int32_t index);
    void process(float** inputs, float** outputs, int32_t frames);

    int32_t numParams() const { return effect->numParams; }
    int32_t numPrograms() const { return effect->numPrograms; }
    std::string text(int32_t request, int32_t index = 0, size_t room = 256);
    std::string paramId(int32_t index) const;
    std::string paramName(int32_t index) { return text(rad::effectRequest::kGetParamName, index); }
    std::string paramDisplay(int32_t index) {
        return text(rad::effectRequest::kGetParamDisplay, index);
    }
    std::string paramUnit(int32_t index) { return text(rad::effectRequest::kGetParamUnit, index); }
    std::string programName(int32_t index) {
        return text(rad::effectRequest::kGetProgramNameAt, index);
    }
    bool setParamText(int32_t index, const std::string& value);
    // The plug-in's descriptor JSON through the 'MPcs' call; empty when it has none.
    std::string describe();
    // Requests 23 and 24; `program` asks for the current program's chunk instead of the bank's,
    // as hosts do for a program file.
    std::vector<uint8_t> saveState(bool program = false);
    bool loadState(const std::vector<uint8_t>& block, bool program = false);
    // Index of a parameter by id, through the descriptor when the plug-in has one, else by name.
    int32_t findParameter(const std::string& idOrName);

    void start(double rate, int32_t frames);
    void stop();
    void close();

    void setSampleRate(double rate);
    void setBlockSize(int32_t frames);
    void resume();
    void suspend();
    void open(); // sent once: create has sent it already
    void startProcess();
    void stopProcess();

private:
    Instance() = default;
    static intptr_t callback(EffectRecord* effect, int32_t request, int32_t index, intptr_t value,
                             void* ptr, float option);
    std::shared_ptr<Library> library;
    EffectRecord* effect = nullptr;
    HostState hostState;
    std::vector<std::string> idCache;
    bool opened = false;
    bool resumed = false;
    bool processing = false;
};

// Reads the JSON descriptor's parameter ids, in index order (a minimal reader for the known shape).
std::vector<std::string> descriptorIds(const std::string& json);

} // namespace host
