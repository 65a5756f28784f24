// Shared pieces of the host torture suite: renders through the built plug-in with any block
// cutting, and the checks every rendered sample must pass.
//
// The suite drives the real tarnwel.so through its record, as a strict host would. Work is scaled
// down on the emulated ARM targets and under the thread sanitizer (a factor below 1 shortens
// renders and loops; every rate, block size and case still runs). TARNWEL_TORTURE_SCALE overrides
// the factor, e.g. 0.1 for a quick local run.
#pragma once

#include "tests/plugin_fixture.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace torture {

inline double workScale() {
    if (const char* text = std::getenv("TARNWEL_TORTURE_SCALE")) {
        const double v = std::atof(text);
        if (v > 0.0) return v;
    }
#if defined(__arm__) || defined(__aarch64__)
    return 0.12;
#elif defined(__SANITIZE_THREAD__)
    return 0.1;
#elif defined(__SANITIZE_ADDRESS__)
    return 0.5;
#else
    return 1.0;
#endif
}

inline int32_t scaled(int32_t full, int32_t minimum = 1) {
    const auto n = static_cast<int32_t>(static_cast<double>(full) * workScale());
    return n < minimum ? minimum : n;
}

using namespace rad::effectRequest;
namespace param = tarnwel::param;
using testing_support::energy;
using testing_support::kOutputBound;
using testing_support::normalised;
using testing_support::numPrograms;
using testing_support::program;
using testing_support::Random;
using testing_support::Stereo;
using testing_support::testSeed;

// Noise at the given peak for the first noiseFrames, then silence.
inline Stereo noiseThenSilence(int32_t noiseFrames, int32_t totalFrames, uint32_t seedValue,
                               float peak = 0.9f) {
    Stereo s(static_cast<size_t>(totalFrames));
    Random random(seedValue);
    for (int32_t i = 0; i < noiseFrames && i < totalFrames; ++i) {
        s.left[static_cast<size_t>(i)] = peak * random.bipolar();
        s.right[static_cast<size_t>(i)] = peak * random.bipolar();
    }
    return s;
}

enum class Placement {
    Separate, // outputs are buffers of their own
    InPlace,  // output c is input c
    Crossed,  // output 0 is input 1 and output 1 is input 0
    Shared,   // both outputs are one buffer of their own: it receives the left channel
};

// Renders input through the instance, cutting it into blocks whose lengths nextBlock() gives.
// Each block is copied into host buffers that carry guard samples; a write past the block end
// fails the test.
inline Stereo render(host::Instance& plugin, const Stereo& input,
                     const std::function<int32_t()>& nextBlock, Placement placement,
                     const std::function<void(int32_t)>& beforeBlock = {}) {
    constexpr size_t kGuard = 8;
    constexpr float kGuardValue = -7777.0f;
    const size_t total = input.size();
    Stereo output(total);
    std::vector<float> a, b, c, d;
    size_t at = 0;
    int32_t blockNumber = 0;
    while (at < total) {
        size_t n = static_cast<size_t>(nextBlock());
        if (n > total - at) n = total - at;
        for (auto* v : {&a, &b, &c, &d}) v->assign(n + kGuard, kGuardValue);
        std::copy(input.left.begin() + static_cast<ptrdiff_t>(at),
                  input.left.begin() + static_cast<ptrdiff_t>(at + n), a.begin());
        std::copy(input.right.begin() + static_cast<ptrdiff_t>(at),
                  input.right.begin() + static_cast<ptrdiff_t>(at + n), b.begin());
        float* ins[2] = {a.data(), b.data()};
        float* outs[2] = {c.data(), d.data()};
        if (placement == Placement::InPlace) {
            outs[0] = a.data();
            outs[1] = b.data();
        } else if (placement == Placement::Crossed) {
            outs[0] = b.data();
            outs[1] = a.data();
        } else if (placement == Placement::Shared) {
            outs[1] = c.data();
        }
        if (beforeBlock) beforeBlock(blockNumber);
        plugin.process(ins, outs, static_cast<int32_t>(n));
        for (const auto* v : {&a, &b, &c, &d})
            for (size_t i = n; i < v->size(); ++i)
                if ((*v)[i] != kGuardValue) {
                    ADD_FAILURE() << "block of " << n << " frames wrote past its end";
                    return output;
                }
        std::copy(outs[0], outs[0] + n, output.left.begin() + static_cast<ptrdiff_t>(at));
        std::copy(outs[1], outs[1] + n, output.right.begin() + static_cast<ptrdiff_t>(at));
        at += n;
        ++blockNumber;
    }
    return output;
}

inline std::function<int32_t()> constantBlocks(int32_t n) {
    return [n] { return n; };
}

// What every sample the host receives must be: finite, within the output bound, not subnormal.
// Returns an empty text when all samples pass, otherwise the first offender.
inline std::string soundFault(const std::vector<float>& samples, size_t from = 0) {
    for (size_t i = from; i < samples.size(); ++i) {
        const float x = samples[i];
        const char* why = nullptr;
        if (!std::isfinite(x))
            why = "not finite";
        else if (std::fabs(x) > kOutputBound)
            why = "beyond the output bound";
        else if (std::fpclassify(x) == FP_SUBNORMAL)
            why = "subnormal";
        if (why != nullptr)
            return "sample " + std::to_string(i) + " = " + std::to_string(x) + " is " + why;
    }
    return {};
}

inline std::string soundFault(const Stereo& s) {
    std::string fault = soundFault(s.left);
    if (!fault.empty()) return "left " + fault;
    fault = soundFault(s.right);
    if (!fault.empty()) return "right " + fault;
    return {};
}

// Every value cell the host can read back is a number within 0..1.
inline std::string cellFault(host::Instance& plugin) {
    for (int32_t i = 0; i < plugin.numParams(); ++i) {
        const float v = plugin.getParameter(i);
        if (!(v >= 0.0f && v <= 1.0f))
            return "parameter " + std::to_string(i) + " holds " + std::to_string(v);
    }
    return {};
}

inline bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b,
                         size_t* firstDifference = nullptr) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            if (firstDifference != nullptr) *firstDifference = i;
            return false;
        }
    return true;
}

} // namespace torture
