// The web instance: buffers in the module's memory, the block frame the other bindings run, and
// the memory check that lets a module refuse an instance rather than fail inside the engine.
#include "framework/web/binding.h"

#include "framework/fpu.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace rad::web {

namespace {

std::string errorText;

// What a module needs besides the product's own: the buffers, texts and state blocks, and room
// for the C library's bookkeeping.
constexpr size_t kMargin = size_t{1} << 20;

// Where the probe's address goes: a compiler may drop an allocation nobody uses and take it as
// successful, which would make the check always pass.
void* volatile probeAddress = nullptr;

bool memoryAvailable(size_t bytes) {
    // The allocator takes the memory from the end of its heap and gives it back there, so what
    // this finds stays available for the allocations that follow.
    probeAddress = std::malloc(bytes);
    void* probe = probeAddress;
    probeAddress = nullptr;
    if (probe == nullptr) return false;
    std::free(probe);
    return true;
}

} // namespace

const char* lastError() { return errorText.c_str(); }

Instance* Instance::create(const Product& product, double sampleRate, int32_t maxBlock) {
    errorText.clear();
    if (!std::isfinite(sampleRate) || sampleRate < 1.0 || sampleRate > 1e6) {
        errorText = "the sample rate must be a number of hertz from 1 to 1000000";
        return nullptr;
    }
    if (maxBlock < 1 || maxBlock > kLargestBlock) {
        errorText =
            "the largest block must be from 1 to " + std::to_string(kLargestBlock) + " frames";
        return nullptr;
    }
    const size_t need = product.memoryNeed(sampleRate) + kMargin +
                        sizeof(float) * 8u * static_cast<size_t>(maxBlock);
    if (!memoryAvailable(need)) {
        errorText = "not enough memory for an instance at " +
                    std::to_string(static_cast<long>(std::lround(sampleRate))) + " Hz (" +
                    std::to_string((need + (size_t{1} << 20) - 1) >> 20) + " MB needed)";
        return nullptr;
    }
    std::unique_ptr<Instance> instance(new Instance);
    instance->object.reset(product.factory());
    if (!instance->object) {
        errorText = "the product could not be made";
        return nullptr;
    }
    Plugin& plugin = *instance->object;
    instance->largest = maxBlock;
    const auto block = static_cast<size_t>(maxBlock);
    instance->inputs.assign(static_cast<size_t>(plugin.numInputs), std::vector<float>(block));
    instance->outputs.assign(static_cast<size_t>(plugin.numOutputs), std::vector<float>(block));
    for (auto& buffer : instance->inputs) instance->inputPointers.push_back(buffer.data());
    for (auto& buffer : instance->outputs) instance->outputPointers.push_back(buffer.data());
    // As the LV2 binding's activate: prepared once, here, where allocating is allowed; the first
    // block starts the engine with the values set by then.
    plugin.setSampleRate(sampleRate);
    plugin.setBlockSize(maxBlock);
    plugin.ensurePrepared();
    return instance.release();
}

float* Instance::input(int32_t channel) {
    if (channel < 0 || static_cast<size_t>(channel) >= inputPointers.size()) return nullptr;
    return inputPointers[static_cast<size_t>(channel)];
}

float* Instance::output(int32_t channel) {
    if (channel < 0 || static_cast<size_t>(channel) >= outputPointers.size()) return nullptr;
    return outputPointers[static_cast<size_t>(channel)];
}

void Instance::setTempo(double beatsPerMinute, bool isPlaying) {
    transport = true;
    playing = isPlaying;
    tempoKnown = beatsPerMinute > 0.0;
    if (tempoKnown) tempo = beatsPerMinute;
}

int32_t Instance::process(int32_t frames) {
    if (frames < 1) return 0;
    if (frames > largest) frames = largest;
    const FlushToZeroScope flushToZero;
    Plugin& plugin = *object;
    const bool resetAsked = plugin.takePendingReset();
    if (startPending || resetAsked) plugin.reset();
    startPending = false;
    ProcessBlock block;
    block.inputs = inputPointers.data();
    block.outputs = outputPointers.data();
    block.numInputs = plugin.numInputs;
    block.numOutputs = plugin.numOutputs;
    block.numFrames = frames;
    block.sampleRate = plugin.hostSampleRate();
    block.hasTransport = transport;
    block.playing = playing;
    block.tempoValid = tempoKnown;
    if (tempoKnown) block.tempo = tempo;
    runFrame(plugin, block);
    return frames;
}

const uint8_t* Instance::saveState() {
    const std::vector<uint8_t>& block = object->buildStateBlock();
    stateSize = block.size();
    return block.data();
}

const char* Instance::keep(std::string value) {
    text = std::move(value);
    return text.c_str();
}

} // namespace rad::web
