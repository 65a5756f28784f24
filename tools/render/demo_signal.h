// The built-in demo signal: four plucked notes, a held chord and a percussive hit over five
// seconds, then one second of silence, so that a listener hears each effect on short and long
// sounds and then its tail alone.
//
// Each plucked or chord note is a sum of six harmonics, harmonic h at amplitude 1/h decaying as
// exp(-t * d * h), so the attack is bright and the decay darkens as in a plucked string. The hit
// is noise from a fixed-seed linear congruential generator under a 40 ms decay over a sine whose
// pitch falls from 160 to 50 Hz. Everything is a function of the frame number and the sample
// rate alone: the same rate gives the same samples on every run.
#pragma once

#include <cstdint>

namespace render {

class DemoSignal {
public:
    static constexpr double kSeconds = 6.0;

    explicit DemoSignal(int rate);
    int64_t frames() const { return totalFrames; }
    // Writes the next `frames` stereo frames, interleaved; returns how many were left to give.
    int32_t read(float* interleaved, int32_t frames);

private:
    int rate;
    int64_t totalFrames;
    int64_t position = 0;
    uint32_t noiseState = 22222u;
};

} // namespace render
