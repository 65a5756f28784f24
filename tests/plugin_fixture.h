// Loads the built plug-in through its entry function, as a host does.
#pragma once

#include "tools/host/vst_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace testing_support {

inline std::shared_ptr<host::Library> pluginLibrary() {
    static std::shared_ptr<host::Library> library = [] {
        std::string error;
        auto lib = host::Library::open(TARNWEL_PLUGIN_PATH, error);
        if (!lib) ADD_FAILURE() << error;
        return lib;
    }();
    return library;
}

inline std::unique_ptr<host::Instance>
newInstance(const host::HostState& state = host::HostState{}) {
    std::string error;
    auto instance = host::Instance::create(pluginLibrary(), error, state);
    if (!instance) ADD_FAILURE() << error;
    return instance;
}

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

} // namespace testing_support
