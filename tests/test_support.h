// What the tests share: stereo signals and host buffers, RMS, the output bound, the seed of every
// randomised case, and Tarnwel's parameters and programs by the names in its own table.
//
// Nothing here loads the plug-in (tests/plugin_fixture.h does) or needs GoogleTest, so unit
// tests and the fuzz targets use it as well.
//
// Randomised cases: each prints its seed; TARNWEL_TEST_SEED=N replays a failure with seed N (for
// every randomised case of the run, so pick the failing one with --gtest_filter).
#pragma once

#include "dsp/lanes.h"
#include "framework/params.h"
#include "product/parameters.h"
#include "product/tarnwel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

// The largest magnitude the host may ever receive: the soft clipper's bound of 1 times the
// product's fixed output scale.
constexpr float kOutputScale = tarnwel::kOutputScale;
constexpr float kOutputBound = 1.0f * kOutputScale;

// A stereo signal, one vector per channel.
struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t frames = 0) : left(frames, 0.0f), right(frames, 0.0f) {}
    size_t size() const { return left.size(); }
};

// Stereo buffers a host hands to the process function, with guard samples after each channel
// that must stay untouched.
struct StereoBuffers {
    static constexpr size_t kGuard = 16;
    static constexpr float kGuardValue = 12345.0f;

    explicit StereoBuffers(int32_t frameCount)
        : frames(frameCount),
          storage(4, std::vector<float>(static_cast<size_t>(frameCount) + kGuard, kGuardValue)) {
        for (auto& channel : storage)
            std::fill(channel.begin(), channel.begin() + frameCount, 0.0f);
        in[0] = storage[0].data();
        in[1] = storage[1].data();
        out[0] = storage[2].data();
        out[1] = storage[3].data();
    }
    float* inL() { return in[0]; }
    float* inR() { return in[1]; }
    float* outL() { return out[0]; }
    float* outR() { return out[1]; }
    bool guardsIntact() const {
        for (const auto& channel : storage)
            for (size_t i = static_cast<size_t>(frames); i < channel.size(); ++i)
                if (channel[i] != kGuardValue) return false;
        return true;
    }

    int32_t frames;
    std::vector<std::vector<float>> storage;
    float* in[2];
    float* out[2];
};

// Sum of squares of x[from, to), in double.
inline double energy(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return sum;
}

// Root mean square of x[from, to); 0 for an empty range.
inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, x.size());
    return to > from ? std::sqrt(energy(x, from, to) / static_cast<double>(to - from)) : 0.0;
}

// The engine's own xorshift32 step: the same sequence on every build, so a failing seed replays
// anywhere.
class Random {
public:
    explicit Random(uint32_t seed) : state(seed == 0 ? 0x9E3779B9u : seed) {}
    uint32_t next() { return state = dsp::xorshift32(state); }
    // Uniform in [0, 1).
    float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
    // Uniform in [-1, 1).
    float bipolar() { return 2.0f * unit() - 1.0f; }
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }

private:
    uint32_t state;
};

// The seed of a randomised case: its fixed one unless TARNWEL_TEST_SEED names another. Printed
// either way, so that a failure in a log can be replayed.
inline uint32_t testSeed(uint32_t fallback, const char* what) {
    uint32_t seed = fallback;
    if (const char* text = std::getenv("TARNWEL_TEST_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("[   seed   ] %s: %u (TARNWEL_TEST_SEED=%u replays it)\n", what, seed, seed);
    std::fflush(stdout);
    return seed;
}

// Tarnwel's parameters at their defaults in index order, as the host's value-text request shows
// them.
constexpr const char* kDefaultTexts[tarnwel::param::Count] = {
    "Off",    "1+2",    "140", "40",  "50", "0",  "0",   "25",   "35",       // echo
    "Off",    "Free",   "350", "1/8", "40", "On", "100", "6000", "30",       // delay
    "On",     "Hall",   "30",  "3.0", "60", "20", "50",  "80",   "30", "70", // reverb
    "50",     "+12 st", "60",  "700",                                        // shimmer, reverse
    "Series", "0.0"};                                                        // frame

// Tarnwel's own table, read from a product object built in the test process.
inline const tarnwel::Tarnwel& product() {
    static const tarnwel::Tarnwel table;
    return table;
}

inline const rad::ParamInfo& paramInfo(int32_t index) {
    return product().params[static_cast<size_t>(index)];
}

[[noreturn]] inline void unknownName(const char* kind, const char* name) {
    std::fprintf(stderr, "the test names %s \"%s\", which Tarnwel does not have\n", kind, name);
    std::abort();
}

// The number of the factory program of that name.
inline int32_t program(const char* name) {
    const auto& programs = product().programs;
    for (size_t p = 0; p < programs.size(); ++p)
        if (programs[p].name == name) return static_cast<int32_t>(p);
    unknownName("the program", name);
}

inline int32_t numPrograms() { return static_cast<int32_t>(product().programs.size()); }

// The position of a choice of a choice parameter, e.g. choice(param::ReverbType, "Hall").
inline int32_t choice(int32_t index, const char* text) {
    const auto& choices = paramInfo(index).choices;
    for (size_t k = 0; k < choices.size(); ++k)
        if (choices[k] == text) return static_cast<int32_t>(k);
    unknownName("the choice", text);
}

inline int32_t numChoices(int32_t index) {
    return static_cast<int32_t>(paramInfo(index).choices.size());
}

// The normalised value a host sends for a plain value, by the product's own mapping.
inline float normalised(int32_t index, float plain) {
    return rad::toNormalised(paramInfo(index), plain);
}
inline float normalised(int32_t index, const char* choiceText) {
    return normalised(index, static_cast<float>(choice(index, choiceText)));
}

// A parameter set by the text a user types for it (request 27, as a host's text entry).
struct TextSetting {
    int32_t index;
    const char* text;
};

inline uint32_t floatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

inline float bitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace testing_support
