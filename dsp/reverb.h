// Reverb: eight-line feedback delay network (placeholder until the unit is built).
#pragma once

#include "dsp/blocks.h"
#include "framework/plugin.h"

namespace dsp {

class Reverb {
public:
    void prepare(float fs) { sampleRate = fs; }
    void reset() {}
    void updateParameters(const rad::Plugin&) {}
    void processSample(float& left, float& right, bool wetOnly) {
        if (wetOnly) left = right = 0.0f;
    }

private:
    float sampleRate = 44100.0f;
};

} // namespace dsp
