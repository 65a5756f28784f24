// DigitalDelay: stereo delay, free or tempo-synced (placeholder until the unit is built).
#pragma once

#include "dsp/blocks.h"
#include "framework/plugin.h"

namespace dsp {

class DigitalDelay {
public:
    void prepare(float fs) { sampleRate = fs; }
    void reset() {}
    void updateParameters(const rad::Plugin&, double /*tempo*/) {}
    void processSample(float& left, float& right, bool wetOnly) {
        if (wetOnly) left = right = 0.0f;
    }

private:
    float sampleRate = 44100.0f;
};

} // namespace dsp
