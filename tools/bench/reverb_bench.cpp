// Cost of the reverb per stereo frame: the unit alone for "Hall", "Shimmer" and "Reverse", the
// whole engine with all three units on, and the silent tail after a loud input against the cost
// during the sound.
//
//   tarnwel-unit-bench --benchmark_filter='Reverb'
//
// Arguments: type index (Hall, Shimmer, Reverse) and sample rate. The tail cases play one
// second of full-scale noise, then silence, and time the silence once the tail is the given number
// of seconds old; the flush-to-zero scope is on as in the plug-in's block frame, except in
// ReverbTailNoFlush, which shows what the flush (and the tank's own 1e-20 flush) protect against.
#include "dsp/reverb.h"
#include "tools/bench/bench_support.h"

#include <memory>

namespace {

using namespace tarnwel;

constexpr auto kHall = static_cast<int64_t>(bench::choiceValue(param::ReverbType, "Hall"));
constexpr auto kShimmer = static_cast<int64_t>(bench::choiceValue(param::ReverbType, "Shimmer"));
constexpr auto kReverse = static_cast<int64_t>(bench::choiceValue(param::ReverbType, "Reverse"));

dsp::ReverbSettings reverbSettings(int64_t type) {
    dsp::ReverbSettings s;
    s.on = true;
    s.type = static_cast<int32_t>(type);
    s.mix = 40.0f;
    s.shimmer = 60.0f;
    s.reverseMs = 700.0f;
    return s;
}

void Reverb(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(1));
    const dsp::ReverbSettings settings = reverbSettings(state.range(0));
    dsp::Reverb reverb;
    reverb.prepare(rate);
    bench::runUnit(state, reverb, [&](dsp::Reverb& unit) { unit.updateParameters(settings); });
}

void ReverbAllUnits(benchmark::State& state) {
    auto engine =
        bench::makeEngine(static_cast<double>(state.range(1)),
                          {{param::ReverbOn, 1.0f},
                           {param::ReverbType, static_cast<float>(state.range(0))},
                           {param::ReverbMix, 40.0f},
                           {param::ShimmerAmount, 60.0f},
                           {param::ReverseLength, 700.0f},
                           {param::EchoOn, 1.0f},
                           {param::EchoHeads, bench::choiceValue(param::EchoHeads, "1+2+3")},
                           {param::EchoWow, 60.0f},
                           {param::DelayOn, 1.0f},
                           {param::DelayFeedback, 80.0f},
                           {param::DelayPingPong, 1.0f}});
    bench::runEngine(state, *engine);
}

// state.range(0): tail age in seconds, or -1 for the cost during the sound.
void tail(benchmark::State& state, bool flushToZero) {
    constexpr float kRate = 44100.0f;
    const dsp::ReverbSettings settings = reverbSettings(kHall);
    dsp::Reverb reverb;
    reverb.prepare(kRate);
    const std::vector<float> loudL = bench::noise(bench::kBlock, 0x2545f491u);
    const std::vector<float> loudR = bench::noise(bench::kBlock, 0x9e3779b9u);
    std::vector<float> l(bench::kBlock), r(bench::kBlock);
    auto run = [&](bool sound) {
        reverb.updateParameters(settings);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = sound ? 2.0f * loudL[i] : 0.0f;
            r[i] = sound ? 2.0f * loudR[i] : 0.0f;
        }
        reverb.processBlock(l.data(), r.data(), bench::kBlock, false);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    };
    const bool duringSound = state.range(0) < 0;
    const auto blocksPerSecond = static_cast<int64_t>(kRate) / bench::kBlock;
    {
        std::unique_ptr<rad::FlushToZeroScope> flush;
        if (flushToZero) flush = std::make_unique<rad::FlushToZeroScope>();
        for (int64_t b = 0; b < blocksPerSecond; ++b) run(true);
        if (!duringSound)
            for (int64_t b = 0; b < state.range(0) * blocksPerSecond; ++b) run(false);
    }
    std::unique_ptr<rad::FlushToZeroScope> flush;
    if (flushToZero) flush = std::make_unique<rad::FlushToZeroScope>();
    for (auto _ : state) run(duringSound);
    bench::reportFrames(state, bench::kBlock);
}

void ReverbTail(benchmark::State& state) { tail(state, true); }
void ReverbTailNoFlush(benchmark::State& state) { tail(state, false); }

BENCHMARK(Reverb)->ArgsProduct({{kHall, kShimmer, kReverse}, {44100, 96000}});
BENCHMARK(ReverbAllUnits)->ArgsProduct({{kHall, kShimmer}, {44100, 96000}});
BENCHMARK(ReverbTail)->Arg(-1)->Arg(2)->Arg(10)->Arg(30);
BENCHMARK(ReverbTailNoFlush)->Arg(-1)->Arg(2)->Arg(10)->Arg(30);

} // namespace
