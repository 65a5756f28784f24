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

dsp::TapeEchoSettings echoSettings() {
    dsp::TapeEchoSettings s;
    s.on = true;
    s.heads = 6;
    s.rateMs = 180.0f;
    s.intensity = 70.0f;
    s.volume = 60.0f;
    s.bass = 30.0f;
    s.treble = -20.0f;
    s.wow = 60.0f;
    s.saturation = 50.0f;
    return s;
}

dsp::DigitalDelaySettings delaySettings() {
    dsp::DigitalDelaySettings s;
    s.on = true;
    s.synced = true;
    s.syncBeats = 0.75f; // 1/8 dotted
    s.feedback = 100.0f;
    s.pingPong = true;
    s.lowCutHz = 120.0f;
    s.highCutHz = 7000.0f;
    s.mix = 40.0f;
    return s;
}

// The same settings for the whole engine.
constexpr std::initializer_list<bench::Setting> kEngineSettings = {
    {param::EchoOn, 1.0f},
    {param::EchoHeads, bench::choiceValue(param::EchoHeads, "1+2+3")},
    {param::EchoRate, 180.0f},
    {param::EchoIntensity, 70.0f},
    {param::EchoVolume, 60.0f},
    {param::EchoBass, 30.0f},
    {param::EchoTreble, -20.0f},
    {param::EchoWow, 60.0f},
    {param::EchoSaturation, 50.0f},
    {param::DelayOn, 1.0f},
    {param::DelaySync, bench::choiceValue(param::DelaySync, "Sync")},
    {param::DelayDivision, bench::choiceValue(param::DelayDivision, "1/8D")},
    {param::DelayFeedback, 100.0f},
    {param::DelayPingPong, 1.0f},
    {param::DelayLowCut, 120.0f},
    {param::DelayHighCut, 7000.0f},
    {param::DelayMix, 40.0f}};

void Echo(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    const dsp::TapeEchoSettings settings = echoSettings();
    dsp::TapeEcho echo;
    echo.prepare(rate);
    bench::runUnit(state, echo, [&](dsp::TapeEcho& unit) { unit.updateParameters(settings); });
}

void Delay(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    const dsp::DigitalDelaySettings settings = delaySettings();
    dsp::DigitalDelay delay;
    delay.prepare(rate);
    bench::runUnit(state, delay, [&](dsp::DigitalDelay& unit) { unit.updateParameters(settings); });
}

void EchoAndDelay(benchmark::State& state) {
    auto engine = bench::makeEngine(static_cast<double>(state.range(0)), kEngineSettings);
    bench::runEngine(state, *engine);
}

BENCHMARK(Echo)->Arg(44100)->Arg(96000);
BENCHMARK(Delay)->Arg(44100)->Arg(96000);
BENCHMARK(EchoAndDelay)->Arg(44100)->Arg(96000);

} // namespace
