// rad::Plugin, the base class of a VST 2 product.
//
// The framework owns everything a host talks to: identity, parameter descriptions and their value
// cells, programs, the state block, the descriptor text and the MIDI queues. A product derives
// from it, declares itself in its constructor and overrides the engine slots.
//
// The lifecycle is the framework's, the same for every binding: a binding sets the rate and block
// size, calls ensurePrepared where it may allocate (before a block, or at its host's activation),
// and before each block runs the product's reset when takePendingReset says one was asked for (a
// program, a state block, a whole set of values).
//
// Threads: the host calls requests and parameter functions from any thread and blocks from its
// audio thread. The only values shared between them are the value cells (relaxed atomics, read
// and written whole) and the pending reset (release on request, acquire-release exchange on
// take).
#pragma once

#include "framework/host_abi.h"
#include "framework/params.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rad {

struct MidiEvent {
    int32_t frameOffset;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t length;
};

constexpr int32_t kMidiQueueSize = 1024;

struct MidiQueue {
    MidiEvent events[kMidiQueueSize];
    int32_t count = 0;
};

// Room to hand queued MIDI output to the host without allocating on the audio thread.
struct MidiOutStorage {
    HostMidiEvent records[kMidiQueueSize];
    HostEventListN<kMidiQueueSize> list;
};

struct ProcessBlock {
    float** inputs = nullptr;
    float** outputs = nullptr;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t numFrames = 0;
    const MidiEvent* events = nullptr;
    int32_t numEvents = 0;
    double sampleRate = 44100.0;
    bool hasTransport = false;
    bool playing = false;
    bool recording = false;
    bool cycleActive = false;
    bool tempoValid = false;
    bool ppqValid = false;
    double tempo = 120.0;
    double ppqPosition = 0.0;
    double barStartPosition = 0.0;
    double cycleStart = 0.0;
    double cycleEnd = 0.0;
    double samplePosition = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    // Set by a product whose process has written every output sample already multiplied by
    // outputScale() (the same product the block frame would form): the frame then skips its pass.
    bool outputsScaled = false;
    // The host's enable switch (LV2's lv2:enabled port); false asks a product that honours it
    // to bypass. The VST 2 binding, whose hosts bypass by themselves, leaves it true.
    bool enabled = true;
};

struct Program {
    std::string name;
    std::vector<float> values;
};

struct ProgramOverride {
    int32_t index;
    float value;
};

// One line on standard error, prefixed "[plugin] ".
void logDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Plugin {
public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Virtual slots: what a product overrides.
    virtual ~Plugin();                                         // [main thread, not processing]
    virtual void prepare(double sampleRate, int32_t maxBlock); // [audio or main, not processing]
    virtual void reset();                                      // [audio or main, not processing]
    virtual void process(ProcessBlock& block) = 0;             // [audio thread]
    virtual float outputScale();                               // [audio thread]
    virtual void saveExtraState(std::vector<uint8_t>& out);    // [main thread]
    virtual void loadExtraState(const uint8_t* data, uint32_t length);              // [main thread]
    virtual bool formatParameterText(int32_t index, std::string& out, float plain); // [any thread]
    // Seconds of output after the input falls silent, for the current settings. [main thread]
    virtual double tailTime() const;

    // Parameter store. [any thread]
    int32_t addParameter(const ParamInfo& info); // [constructor only]
    int32_t numParameters() const { return static_cast<int32_t>(params.size()); }
    bool validParameter(int32_t index) const { return index >= 0 && index < numParameters(); }
    float normalisedValue(int32_t index) const;
    void setNormalised(int32_t index, float value);
    // The engine's read of a parameter: no bounds check, the product passes its own indices.
    float plainValue(int32_t index) const {
        return toPlain(params[static_cast<size_t>(index)],
                       cell(index).load(std::memory_order_relaxed));
    }
    void setPlainValue(int32_t index, float plain);
    std::string displayText(int32_t index);
    int32_t parseValue(int32_t index, const char* text);
    int32_t findParameter(const char* id, size_t length) const;
    int32_t findParameter(const std::string& id) const {
        return findParameter(id.data(), id.size());
    }

    // Programs. [main thread]
    void addProgram(const std::string& programName, const std::vector<ProgramOverride>& overrides);
    void setProgram(int32_t number);
    int32_t numProgramsReported() const {
        return programs.empty() ? 1 : static_cast<int32_t>(programs.size());
    }

    // State block. [main thread]
    const std::vector<uint8_t>& buildStateBlock();
    // Applies entries as it reads them: a block that ends inside an entry is refused with the
    // entries before it applied, as request 24 has always answered.
    bool applyStateBlock(const uint8_t* data, size_t size);
    // Whether applyStateBlock would accept the bytes; reads them only.
    static bool stateBlockReadable(const uint8_t* data, size_t size);

    // Vendor-specific calls. [main thread]
    int32_t handleDescriptorCall(int32_t subCommand, void* ptr);
    const std::string& describe();
    int32_t setAllValues(const void* record);
    int32_t getAllValues(float* values) const;
    int32_t handleMpeSettings(int32_t subCommand, MpeSettings* record);
    struct MpeState {
        bool enabled;
        bool upperZone;
        int32_t memberCount;
        int32_t bendRange;
    };
    MpeState readMpeSettings() const;
    void applyMpeSettings(bool enabled, bool upperZone, int32_t memberCount, int32_t bendRange);
    void writeMpeSettings(MpeSettings& record) const;
    void takeMpeSettings(const MpeSettings& record);
    void setBoundParameter(int32_t index, float plain);

    // The tail length reported to the host, in samples at the current rate: tailTime(), or
    // tailSamples when that is not positive. [main thread]
    int32_t tailLength() const;
    // What the kVendorPrepareState call answers. [main thread]
    int32_t prepareState() const { return !prepared ? 0 : prepareFailed ? -1 : 1; }

    // Lifecycle. A new rate or block size takes effect at the next ensurePrepared. [main thread,
    // not processing]
    void setSampleRate(double rate);
    void setBlockSize(int32_t frames);
    double hostSampleRate() const { return sampleRate; }
    int32_t hostBlockSize() const { return blockSize; }
    // Calls prepare once after creation and after each change of rate or block size; without a
    // block size from the host the frames at hand stand in for it, and a larger block than the
    // host announced becomes the block size of the next prepare. [audio or main thread, not
    // processing]
    void ensurePrepared(int32_t framesAtHand = 0);
    // Where a host switches the plug-in on (resume, activation): ensurePrepared, and prepare once
    // more when the last preparation failed. The block frame never does that: allocating on the
    // audio thread block after block would stall the host. [main thread, not processing]
    void prepareForStart();
    bool isPrepared() const { return prepared; }
    // A reset for the next block, asked for by whatever replaced the values. [any thread]
    void requestReset() { resetPending.store(true, std::memory_order_release); }
    // Whether a reset was asked for since the last take; each request is taken once. [audio
    // thread]
    bool takePendingReset() { return resetPending.exchange(false, std::memory_order_acq_rel); }

    // Host calls; skipped without a callback or a record.
    intptr_t callHost(int32_t request, int32_t index, intptr_t value, void* ptr,
                      float option) const;

    // Parameters whose values a program selection or a state block leaves alone.
    uint8_t lockMask() const;
    bool isLocked(int32_t index, uint8_t mask) const;

    // Stores a normalised value (finite, clamped to 0..1); the engine reads it at its next block.
    // Returns false, storing nothing, for a value that is not a number: a NaN in a cell would
    // reach the engine.
    bool storeNormalised(int32_t index, float normalised);
    std::atomic<float>& cell(int32_t index) { return *valueCells[static_cast<size_t>(index)]; }
    const std::atomic<float>& cell(int32_t index) const {
        return *valueCells[static_cast<size_t>(index)];
    }

    EffectRecord* effect = nullptr;
    HostCallback host = nullptr;
    const char* name = nullptr;
    const char* vendor = nullptr;
    int32_t uniqueId = 0;
    int32_t version = 0;
    bool isInstrument = false;
    int32_t numInputs = 2;
    int32_t numOutputs = 2;
    bool receivesMidi = false;
    bool sendsMidi = false;
    int32_t latency = 0;
    int32_t tailSamples = 0;
    // A tail given as a time follows the sample rate; when set, it wins over tailSamples.
    double tailSeconds = 0.0;
    std::vector<ParamInfo> params;
    std::vector<std::unique_ptr<std::atomic<float>>> valueCells;
    std::vector<Program> programs;
    int32_t lockParamA = -1;
    int32_t mpeEnabledParam = -1;
    int32_t mpeZoneParam = -1;
    int32_t mpeChannelsParam = -1;
    int32_t mpeBendRangeParam = -1;
    int32_t lockParamB = -1;
    std::vector<uint8_t> lockGroups;
    int32_t currentProgram = 0;

protected:
    // Called by a product's prepare that could not get what it needs (memory for its lines); the
    // product then stays silent until prepareForStart prepares it again. [audio or main thread,
    // not processing]
    void reportPrepareFailure() { prepareFailed = true; }
    // MIDI out from the product's process, handed to the host after the block; false when the
    // queue is full. [audio thread]
    bool queueMidiOut(const MidiEvent& event);

private:
    // The VST 2 block frame: it fills the MIDI queues and sends what the product queued.
    friend void runBlock(Plugin& plugin, float** inputs, float** outputs, int32_t frames);
    friend void queueMidi(Plugin& plugin, const HostEventList* list);
    friend void resume(Plugin& plugin);

    double sampleRate = 44100.0;
    int32_t blockSize = 128;
    bool prepared = false;
    bool prepareFailed = false; // the last prepare reported a failure

    std::atomic<bool> resetPending{false};
    std::vector<uint8_t> stateBuffer;
    std::string descriptorText;
    MidiQueue midiIn;
    MidiQueue midiOut;
    MidiOutStorage midiOutStorage;
};

// Record functions handed to the host.
intptr_t hostDispatch(EffectRecord* effect, int32_t request, int32_t index, intptr_t value,
                      void* ptr, float option);
void hostSetParameter(EffectRecord* effect, int32_t index, float value);
float hostGetParameter(EffectRecord* effect, int32_t index);
void hostProcess(EffectRecord* effect, float** inputs, float** outputs, int32_t frames);

void runBlock(Plugin& plugin, float** inputs, float** outputs, int32_t frames);
// What every binding's block shares, inside its flush-to-zero scope: silence in each output that
// is not also an input, the product's process, then the output scale. [audio thread]
void runFrame(Plugin& plugin, ProcessBlock& block);
void queueMidi(Plugin& plugin, const HostEventList* list);
void resume(Plugin& plugin);

// Builds the record for a product; the product's factory is the only product-specific piece of
// the entry function.
EffectRecord* createEffect(HostCallback host, Plugin* (*factory)());

} // namespace rad
