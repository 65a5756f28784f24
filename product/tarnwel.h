// Tarnwel: tape echo, digital delay and reverb in series or in parallel.
#pragma once

#include "dsp/blocks.h"
#include "dsp/digital_delay.h"
#include "dsp/reverb.h"
#include "dsp/tape_echo.h"
#include "framework/plugin.h"
#include "product/parameters.h"

namespace tarnwel {

// Fixed output scale of about -1.8 dB after the soft clipper.
constexpr float kOutputScale = 0.81283f;

class Tarnwel final : public rad::Plugin {
public:
    Tarnwel();
    ~Tarnwel() override;

    void prepare(double sampleRate, int32_t maxBlock) override; // [audio or main, not processing]
    void reset() override;                                      // [audio or main, not processing]
    void process(rad::ProcessBlock& block) override;            // [audio thread]
    float outputScale() override { return kOutputScale; }       // [audio thread]

    // The engine's sample rate: the host's rate, or a safe stand-in for a rate no engine can run.
    static float engineSampleRate(double hostRate);

private:
    float sampleRate = 44100.0f;
    dsp::Smoother outputGain;
    dsp::TapeEcho echo;
    dsp::DigitalDelay delay;
    dsp::Reverb reverb;
    // False when prepare could not allocate the lines: the engine then writes silence.
    bool engineReady = false;
};

// Continuous soft clip: identity up to 0.9, then a tanh knee toward 1.
inline float softClip(float v) {
    const float a = std::fabs(v);
    if (a <= 0.9f) return v;
    const float t = dsp::portableTanh(10.0f * (a - 0.9f));
    const float y = 0.9f + 0.1f * t;
    return v < 0.0f ? -y : y;
}

} // namespace tarnwel
