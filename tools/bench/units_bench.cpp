// Cost of the tape echo and the digital delay per stereo frame: each unit alone, and the whole
// engine with both on (reverb off), at 44.1 and 96 kHz.
//
//   tarnwel-unit-bench --benchmark_filter='Echo|Delay|EchoAndDelay'
//
// The echo runs its most expensive settings (three heads, wow, saturation, both shelves); the
// delay runs synced ping-pong at full feedback. The rate is the benchmark's argument.
#include "dsp/digital_delay.h"
#include "dsp/tape_echo.h"
#include "tools/bench/bench_support.h"

namespace {

using namespace tarnwel;

constexpr std::initializer_list<bench::Setting> kEchoSettings = {
    {param::EchoOn, 1.0f},         {param::EchoHeads, 6.0f},   {param::EchoRate, 180.0f},
    {param::EchoIntensity, 70.0f}, {param::EchoVolume, 60.0f}, {param::EchoBass, 30.0f},
    {param::EchoTreble, -20.0f},   {param::EchoWow, 60.0f},    {param::EchoSaturation, 50.0f}};

constexpr std::initializer_list<bench::Setting> kDelaySettings = {
    {param::DelayOn, 1.0f},         {param::DelaySync, 1.0f},     {param::DelayDivision, 9.0f},
    {param::DelayFeedback, 100.0f}, {param::DelayPingPong, 1.0f}, {param::DelayLowCut, 120.0f},
    {param::DelayHighCut, 7000.0f}, {param::DelayMix, 40.0f}};

void Echo(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    auto store = bench::makeEngine(rate, kEchoSettings);
    dsp::TapeEcho echo;
    echo.prepare(rate);
    bench::runUnit(state, echo, [&](dsp::TapeEcho& unit) { unit.updateParameters(*store); });
}

void Delay(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    auto store = bench::makeEngine(rate, kDelaySettings);
    dsp::DigitalDelay delay;
    delay.prepare(rate);
    bench::runUnit(state, delay,
                   [&](dsp::DigitalDelay& unit) { unit.updateParameters(*store, 120.0); });
}

void EchoAndDelay(benchmark::State& state) {
    auto engine = bench::makeEngine(static_cast<double>(state.range(0)), kEchoSettings);
    for (const bench::Setting& s : kDelaySettings) engine->setPlainValue(s.first, s.second);
    bench::runEngine(state, *engine);
}

BENCHMARK(Echo)->Arg(44100)->Arg(96000);
BENCHMARK(Delay)->Arg(44100)->Arg(96000);
BENCHMARK(EchoAndDelay)->Arg(44100)->Arg(96000);

} // namespace
