// DigitalDelay: a stereo delay of up to 4 seconds, set in milliseconds or as a note division of
// the host tempo.
//
// Per channel, with tap = line.read(time) taken before either line is written:
//
//   y    = cubicClip(highCutLowPass(lowCutHighPass(tap)))
//   line <- in + feedback * y                         plain
//   left <- (inL + inR) / 2 + feedback * yR,          ping-pong: the input enters the left line
//   right <- feedback * yL                            and every pass crosses to the other side
//   out  = in + fade * mix * y
//
// The filtered, clipped signal is both what is heard and what recirculates, so each repeat is one
// pass darker and thinner than the last. cubicClip bounds a repeat to +-1 and the feedback gain
// stays below 1 (0.98 at the top), so the loop cannot run away.
//
// Limits: delays are held to 4 samples .. 4 s, the lines hold 4.1 s. A tap that turns non-finite
// (a NaN or infinite input, or a huge one whose interpolation overflows) is dropped and that
// channel's filters are cleared, so the loop forgets it instead of carrying it for ever.
#pragma once

#include "dsp/blocks.h"
#include "framework/plugin.h"

#include <cmath>
#include <cstdint>

namespace dsp {

// The loop's soft clipper: x - (4/27) x^3, meeting +-1 with zero slope at +-1.5.
inline float cubicClip(float x) {
    if (x >= 1.5f) return 1.0f;
    if (x <= -1.5f) return -1.0f;
    return x - (4.0f / 27.0f) * (x * x * x);
}

class DigitalDelay {
public:
    void prepare(float fs); // allocates the lines
    void reset();           // clears lines and filter states
    // Once per block, before any sample; tempo in beats per minute as the host reports it.
    void updateParameters(const rad::Plugin& plugin, double tempo);
    inline void processSample(float& left, float& right, bool wetOnly);

    // Delay in samples for a setting: free milliseconds, or a division of the tempo when synced.
    static float delaySamples(bool synced, float ms, int32_t division, double tempo, float fs);

private:
    void clearHistory();
    inline float filterTap(float tap, int channel);

    float sampleRate = 44100.0f;
    Smoother fade;
    bool cold = true;
    DelayLine lines[2];
    OnePole lowCut[2];
    OnePole highCut[2];
    Smoother time;
    Smoother feedback;
    Smoother mix;
    bool pingPong = true;
    bool enabled = false;
};

inline float DigitalDelay::filterTap(float tap, int channel) {
    const float y = cubicClip(highCut[channel].lowPass(lowCut[channel].highPass(tap)));
    // cubicClip keeps every finite value within +-1; anything else is a NaN that would stay in
    // the filters and circulate for ever.
    if (!(std::fabs(y) <= 1.0f)) {
        lowCut[channel].state = 0.0f;
        highCut[channel].state = 0.0f;
        return 0.0f;
    }
    return y;
}

inline void DigitalDelay::processSample(float& left, float& right, bool wetOnly) {
    fade.step();
    if (cold) {
        if (wetOnly) left = right = 0.0f;
        return;
    }
    time.step();
    feedback.step();
    mix.step();

    const float tl = lines[0].read(time.value);
    const float tr = lines[1].read(time.value);
    const float yl = filterTap(tl, 0);
    const float yr = filterTap(tr, 1);

    const float inL = left;
    const float inR = right;
    const float f = feedback.value;
    if (pingPong) {
        lines[0].write(0.5f * (inL + inR) + f * yr);
        lines[1].write(f * yl);
    } else {
        lines[0].write(inL + f * yl);
        lines[1].write(inR + f * yr);
    }

    const float w = fade.value * mix.value;
    if (wetOnly) {
        left = w * yl;
        right = w * yr;
    } else {
        left = inL + w * yl;
        right = inR + w * yr;
    }
}

} // namespace dsp
