#include "tools/render/demo_signal.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Note {
    double start;     // s
    double end;       // s; a 0.3 s raised-cosine release ends on it
    double frequency; // Hz
    double amplitude;
    double decay; // 1/s for the fundamental; harmonic h decays h times faster
    double pan;   // -1 left .. 1 right
};

// Four plucks of an A major arpeggio, then a C major ninth chord.
constexpr Note kNotes[] = {
    {0.00, 2.2, 220.00, 0.30, 3.0, -0.5}, {0.45, 2.2, 277.18, 0.30, 3.0, -0.2},
    {0.90, 2.2, 329.63, 0.30, 3.0, 0.2},  {1.35, 2.2, 440.00, 0.30, 3.0, 0.5},
    {2.20, 4.0, 261.63, 0.11, 0.9, -0.6}, {2.20, 4.0, 329.63, 0.11, 0.9, -0.3},
    {2.20, 4.0, 392.00, 0.11, 0.9, 0.0},  {2.20, 4.0, 493.88, 0.11, 0.9, 0.3},
    {2.20, 4.0, 587.33, 0.11, 0.9, 0.6},
};

constexpr double kHitStart = 4.2;
constexpr double kHitEnd = 5.0;

double noteValue(const Note& note, double t) {
    const double local = t - note.start;
    double sum = 0.0;
    for (int h = 1; h <= 6; ++h)
        sum +=
            std::exp(-local * note.decay * h) * std::sin(kTwoPi * note.frequency * h * local) / h;
    const double attack = std::min(1.0, local / 0.002);
    const double releaseStart = note.end - 0.3;
    const double release =
        t < releaseStart ? 1.0 : 0.5 + 0.5 * std::cos(3.141592653589793 * (t - releaseStart) / 0.3);
    return note.amplitude * attack * release * sum;
}

} // namespace

DemoSignal::DemoSignal(int sampleRate)
    : rate(sampleRate), totalFrames(static_cast<int64_t>(std::llround(kSeconds * sampleRate))) {}

int32_t DemoSignal::read(float* interleaved, int32_t frames) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(frames, totalFrames - position));
    for (int32_t i = 0; i < count; ++i, ++position) {
        const double t = static_cast<double>(position) / rate;
        double left = 0.0;
        double right = 0.0;
        for (const Note& note : kNotes) {
            if (t < note.start || t >= note.end) continue;
            const double v = noteValue(note, t);
            left += v * (1.0 - note.pan) * 0.5;
            right += v * (1.0 + note.pan) * 0.5;
        }
        if (t >= kHitStart && t < kHitEnd) {
            // The generator advances once per frame of the hit, so the noise does not depend on
            // how the frames are split into blocks.
            noiseState = noiseState * 1664525u + 1013904223u;
            const double noise = static_cast<double>(noiseState >> 8) / 8388608.0 - 1.0;
            const double local = t - kHitStart;
            const double phase =
                kTwoPi * (50.0 * local + 110.0 * 0.03 * (1.0 - std::exp(-local / 0.03)));
            const double hit = 0.35 * noise * std::exp(-local / 0.04) +
                               0.6 * std::sin(phase) * std::exp(-local / 0.12);
            const double fadeIn = std::min(1.0, local / 0.0005);
            left += hit * fadeIn;
            right += hit * fadeIn;
        }
        interleaved[2 * i] = static_cast<float>(left);
        interleaved[2 * i + 1] = static_cast<float>(right);
    }
    return count;
}

} // namespace render
