// Tarnwel's engine slots: preparation, reset and the per-block frame that routes the three
// units in series or in parallel and ends in the smoothed output gain and the soft clipper.
#include "product/tarnwel.h"

#include <cmath>
#include <limits>
#include <new>

namespace tarnwel {

namespace {

// Highest rate the engine sizes its lines for. Beyond it a host's rate is not a real rate (the
// largest in use are 768 kHz), and sizing lines for it would take unbounded memory.
constexpr double kMaxEngineRate = 768000.0;

float outputGainFor(float db) { return std::pow(10.0f, 0.05f * db); }

} // namespace

float Tarnwel::engineSampleRate(double hostRate) {
    // A rate that is not a positive finite number cannot size a line or a coefficient; the
    // engine then runs at 44100 Hz, the rate a host assumes before it sends one. So does a rate
    // below the smallest normal float: under flush-to-zero it reads as 0, and every coefficient
    // divided by it would turn the whole engine, dry path included, into silence. Rates above
    // the largest real one are run at that rate.
    const auto smallestNormal = static_cast<double>(std::numeric_limits<float>::min());
    if (!(hostRate >= smallestNormal) || std::isinf(hostRate)) return 44100.0f;
    if (hostRate > kMaxEngineRate) return static_cast<float>(kMaxEngineRate);
    return static_cast<float>(hostRate);
}

void Tarnwel::prepare(double rate, int32_t /*maxBlock*/) {
    sampleRate = engineSampleRate(rate);
    engineReady = false;
    try {
        echo.prepare(sampleRate);
        delay.prepare(sampleRate);
        reverb.prepare(sampleRate);
    } catch (const std::bad_alloc&) {
        // The units' lines may be half sized: they are never touched until a prepare succeeds.
        return;
    }
    outputGain.setTimeConstant(0.02f, sampleRate);
    outputGain.jumpTo(outputGainFor(plainValue(param::Output)));
    engineReady = true;
    reset();
}

void Tarnwel::reset() {
    if (!engineReady) return;
    echo.reset();
    delay.reset();
    reverb.reset();
    outputGain.jumpTo(outputGainFor(plainValue(param::Output)));
}

void Tarnwel::process(rad::ProcessBlock& block) {
    // While prepare could not allocate the lines there is no engine to run: silence.
    if (engineReady) {
        echo.updateParameters(*this);
        delay.updateParameters(*this, block.tempo);
        reverb.updateParameters(*this);
        outputGain.target = outputGainFor(plainValue(param::Output));
    }
    // A block without buffers, or without a first channel, has nowhere to read or write the
    // stereo frame: the parameter updates above still take effect (a unit's first switch-on
    // included), every output channel that exists gets silence and the units stand still.
    const bool haveInputs =
        block.inputs != nullptr && block.numInputs >= 1 && block.inputs[0] != nullptr;
    const bool haveOutputs =
        block.outputs != nullptr && block.numOutputs >= 1 && block.outputs[0] != nullptr;
    if (!engineReady || !haveInputs || !haveOutputs) {
        if (block.outputs != nullptr)
            for (int32_t c = 0; c < block.numOutputs; ++c)
                if (float* out = block.outputs[c])
                    for (int32_t i = 0; i < block.numFrames; ++i) out[i] = 0.0f;
        return;
    }

    const float* inL = block.inputs[0];
    const float* inR = block.numInputs >= 2 && block.inputs[1] != nullptr ? block.inputs[1] : inL;
    float* outL = block.outputs[0];
    float* outR = block.numOutputs >= 2 && block.outputs[1] != nullptr ? block.outputs[1] : outL;
    const bool parallel = rad::roundToInt(plainValue(param::Routing)) == 1;

    for (int32_t i = 0; i < block.numFrames; ++i) {
        float l = inL[i];
        float r = inR[i];
        if (parallel) {
            float l1 = l, r1 = r, l2 = l, r2 = r, l3 = l, r3 = r;
            echo.processSample(l1, r1, true);
            delay.processSample(l2, r2, true);
            reverb.processSample(l3, r3, true);
            l = l + l1 + l2 + l3;
            r = r + r1 + r2 + r3;
        } else {
            echo.processSample(l, r, false);
            delay.processSample(l, r, false);
            reverb.processSample(l, r, false);
        }
        outputGain.step();
        const float g = outputGain.value;
        float v = l * g;
        if (!std::isfinite(v)) v = 0.0f;
        outL[i] = softClip(v);
        if (outR != outL) {
            v = r * g;
            if (!std::isfinite(v)) v = 0.0f;
            outR[i] = softClip(v);
        }
    }
}

} // namespace tarnwel
