// Cost of subnormal input against normal input through the whole engine (the "Everything"
// program: echo, delay and shimmer reverb in series), in ns per stereo frame.
//
// The engine runs inside rad::FlushToZeroScope, as the block frame runs it: subnormal operands
// then count as zero and the ratio of the two figures should stay near 1. The third case runs the
// same subnormal input without the scope, to show what the flush protects against.
//
//   tarnwel-unit-bench --benchmark_filter=Denormal
#include "framework/fpu.h"
#include "product/tarnwel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 44100.0;

enum class Feed { Normal, Subnormal };

// Noise at -6 dBFS, or noise made only of subnormal floats (biased exponent 0, random mantissa).
std::vector<float> makeInput(Feed feed, size_t n, uint32_t seed) {
    std::vector<float> v(n);
    uint32_t s = seed;
    for (float& x : v) {
        s = dsp::xorshift32(s);
        if (feed == Feed::Normal) {
            x = 0.5f * (static_cast<float>(s >> 8) * (2.0f / 16777216.0f) - 1.0f);
        } else {
            const uint32_t bits = (s & 0x80000000u) | ((s >> 9) | 1u); // sign, mantissa, exponent 0
            std::memcpy(&x, &bits, sizeof x);
        }
    }
    return v;
}

struct Engine {
    std::unique_ptr<tarnwel::Tarnwel> plugin = std::make_unique<tarnwel::Tarnwel>();
    std::vector<float> inL, inR, outL, outR;

    explicit Engine(Feed feed) {
        plugin->setProgram(16); // "Everything"
        plugin->prepare(kRate, kBlock);
        inL = makeInput(feed, kBlock, 0x1234u);
        inR = makeInput(feed, kBlock, 0x4321u);
        outL.assign(kBlock, 0.0f);
        outR.assign(kBlock, 0.0f);
        // A second of normal sound first, so that every unit is warm and its lines are full.
        std::vector<float> warmL = makeInput(Feed::Normal, kBlock, 7u), warmR = warmL;
        const rad::FlushToZeroScope flush;
        for (int32_t b = 0; b < static_cast<int32_t>(kRate) / kBlock; ++b) run(warmL, warmR);
    }

    void run(std::vector<float>& l, std::vector<float>& r) {
        float* ins[2] = {l.data(), r.data()};
        float* outs[2] = {outL.data(), outR.data()};
        rad::ProcessBlock block;
        block.inputs = ins;
        block.outputs = outs;
        block.numInputs = 2;
        block.numOutputs = 2;
        block.numFrames = kBlock;
        block.sampleRate = kRate;
        plugin->process(block);
    }
};

void timeEngine(benchmark::State& state, Feed feed, bool flushToZero) {
    Engine engine(feed);
    std::unique_ptr<rad::FlushToZeroScope> flush;
    if (flushToZero) flush = std::make_unique<rad::FlushToZeroScope>();
    for (auto _ : state) {
        engine.run(engine.inL, engine.inR);
        benchmark::DoNotOptimize(engine.outL.data());
        benchmark::ClobberMemory();
    }
    // Seconds per stereo frame (printed with an SI suffix: 45.2n is 45.2 ns).
    state.counters["per_frame"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DenormalEngineNormalInput(benchmark::State& state) {
    timeEngine(state, Feed::Normal, true);
}
void BM_DenormalEngineSubnormalInput(benchmark::State& state) {
    timeEngine(state, Feed::Subnormal, true);
}
void BM_DenormalEngineSubnormalInputNoFlush(benchmark::State& state) {
    timeEngine(state, Feed::Subnormal, false);
}

} // namespace

BENCHMARK(BM_DenormalEngineNormalInput)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DenormalEngineSubnormalInput)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DenormalEngineSubnormalInputNoFlush)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
