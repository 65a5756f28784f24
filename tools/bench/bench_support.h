// Shared setup for the engine benchmarks: a Tarnwel that owns the parameter store, a noise
// input, and the ns-per-stereo-frame counter.
//
// Units are driven the way the engine frame drives them: one parameter update per block, then
// one call per frame, inside rad::FlushToZeroScope as the block frame runs them.
#pragma once

#include "framework/fpu.h"
#include "product/tarnwel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace bench {

// A choice's plain value by its label, as the factory programs write it; a label the table does
// not have fails to compile where the result is a constant.
constexpr float choiceValue(int32_t index, const char* label) {
    const int32_t k = tarnwel::choiceIndex(tarnwel::kParameters[index].choices, label);
    return k < 0 ? throw "no such choice" : static_cast<float>(k);
}

constexpr int32_t kBlock = 256;

// A parameter index and its plain value.
using Setting = std::pair<int32_t, float>;

// A Tarnwel with every reverb off and the given plain values set; prepared at the rate.
inline std::unique_ptr<tarnwel::Tarnwel> makeEngine(double rate,
                                                    std::initializer_list<Setting> settings) {
    auto engine = std::make_unique<tarnwel::Tarnwel>();
    engine->setPlainValue(tarnwel::param::ReverbOn, 0.0f);
    for (const Setting& s : settings) engine->setPlainValue(s.first, s.second);
    engine->prepare(rate, kBlock);
    return engine;
}

// Xorshift noise at about -6 dBFS, the same for every run.
inline std::vector<float> noise(size_t frames, uint32_t seed) {
    std::vector<float> v(frames);
    uint32_t s = seed;
    for (float& x : v) {
        s = dsp::xorshift32(s);
        x = 0.5f * (static_cast<float>(s >> 8) * (2.0f / 16777216.0f) - 1.0f);
    }
    return v;
}

// Reports the time per stereo frame ("frame_time", shown with its unit, e.g. 31.2ns) and frames
// per second as items.
inline void reportFrames(benchmark::State& state, int64_t framesPerIteration) {
    const int64_t frames = framesPerIteration * static_cast<int64_t>(state.iterations());
    state.counters["frame_time"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(frames);
}

// Runs one unit alone as the engine runs it: update(unit) once per block, then its block path
// in place on a copy of the same noise.
template <typename Unit, typename Update>
void runUnit(benchmark::State& state, Unit& unit, Update update) {
    const std::vector<float> left = noise(kBlock, 0x2545f491u);
    const std::vector<float> right = noise(kBlock, 0x9e3779b9u);
    std::vector<float> l(kBlock), r(kBlock);
    rad::FlushToZeroScope flush;
    for (auto _ : state) {
        update(unit);
        std::copy(left.begin(), left.end(), l.begin());
        std::copy(right.begin(), right.end(), r.begin());
        unit.processBlock(l.data(), r.data(), kBlock, false);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    reportFrames(state, kBlock);
}

// Runs the whole engine's process on stereo blocks.
inline void runEngine(benchmark::State& state, tarnwel::Tarnwel& engine) {
    std::vector<float> inL = noise(kBlock, 0x2545f491u), inR = noise(kBlock, 0x9e3779b9u);
    std::vector<float> outL(kBlock), outR(kBlock);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    rad::ProcessBlock block;
    block.inputs = inputs;
    block.outputs = outputs;
    block.numInputs = 2;
    block.numOutputs = 2;
    block.numFrames = kBlock;
    block.tempo = 120.0;
    rad::FlushToZeroScope flush;
    for (auto _ : state) {
        engine.process(block);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    reportFrames(state, kBlock);
}

} // namespace bench
