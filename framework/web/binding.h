// rad::web, the WebAssembly binding: the same product and engine as the VST 2 and LV2 bindings,
// behind a small C API that a page's AudioWorklet or a script under node calls directly, with no
// runtime of the compiler's in between (framework/web/exports.cpp holds the exported functions).
//
// An instance is made for one sample rate and a largest block. Everything it will need is
// allocated then: the product, its prepared engine and one buffer per audio input and output of
// the largest block, which the caller fills and reads in the module's memory. A block after that
// allocates nothing, so the memory never grows while audio runs.
//
// Making an instance first asks for the memory the product says it needs at that rate (plus a
// margin) and gives it back: a module whose memory cannot grow that far refuses the instance
// with an error text instead of failing inside the engine, where the module has no way to
// recover (it is built without exception support, and a failed allocation there would stop it).
//
// Threads: a module instance runs on one thread (a worklet's or node's); calls are never
// concurrent. Control calls made between blocks take effect at the next block, as a VST 2 host's
// calls between two process calls do.
#pragma once

#include "framework/plugin.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rad::web {

struct Product {
    Plugin* (*factory)();
    // Bytes an instance at this rate may take, product and prepared engine together.
    size_t (*memoryNeed)(double sampleRate);
};

// The product the module was built for; product/web_entry.cpp defines it.
const Product& product();

// The largest block an instance may be made for.
constexpr int32_t kLargestBlock = 65536;

class Instance {
public:
    // Null with error() set when the rate or block is out of range or the memory is not there.
    static Instance* create(const Product& product, double sampleRate, int32_t maxBlock);

    Plugin& plugin() { return *object; }
    int32_t maxBlock() const { return largest; }
    float* input(int32_t channel);
    float* output(int32_t channel);

    // The host's tempo from the next block on; a tempo of 0 or less withdraws it.
    void setTempo(double beatsPerMinute, bool playing);

    // Processes the first `frames` samples of the buffers, at most maxBlock(). Before the first
    // block the engine starts afresh with the values set by then, as it does when a VST 2 host
    // switches processing on; after a program change or a state load it does so again, as in
    // every binding. Returns the frames processed.
    int32_t process(int32_t frames); // [audio thread]

    // A text this instance keeps until its next call that returns one.
    const char* keep(std::string text);
    // The state block, kept by the product until the next save; its size in savedSize().
    const uint8_t* saveState();
    size_t savedSize() const { return stateSize; }

private:
    Instance() = default;
    std::unique_ptr<Plugin> object;
    int32_t largest = 0;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    bool startPending = true;
    bool transport = false;
    bool playing = false;
    bool tempoKnown = false;
    double tempo = 120.0;
    std::string text;
    size_t stateSize = 0;
};

// The last error of create(), or "" (one text for the module: calls are never concurrent).
const char* lastError();

} // namespace rad::web
