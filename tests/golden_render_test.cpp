// Golden renders: every factory program and the unit scenarios, rendered through the built
// plug-in, must stay bit-identical to the recorded renders, on every target alike: the three
// builds compute the same samples, and an optimisation must not change a single one.
//
// tests/data/golden/renders.txt holds a 64-bit hash of each render. After a change that is
// meant to change the sound, record them anew with TARNWEL_GOLDEN_UPDATE=1 on the x86_64 build
// and check that the ARM builds pass unchanged.
#include "product/parameters.h"
#include "tests/plugin_fixture.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using testing_support::newInstance;

#if defined(__x86_64__)
constexpr const char* kTarget = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kTarget = "arm64";
#elif defined(__arm__)
constexpr const char* kTarget = "armhf";
#else
constexpr const char* kTarget = "other";
#endif

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 256;
constexpr int32_t kFrames = 2 * 44100;

struct Setting {
    int32_t index;
    const char* text; // as a user types it
};

struct Scenario {
    std::string name;
    int32_t program; // -1: the defaults
    std::vector<Setting> settings;
};

std::vector<Scenario> scenarios() {
    std::vector<Scenario> list;
    for (int32_t p = 0; p < 17; ++p) list.push_back({"program-" + std::to_string(p), p, {}});
    using namespace tarnwel::param;
    const std::vector<Setting> reverbOff = {{ReverbOn, "Off"}};
    list.push_back({"echo-123-wow-sat",
                    -1,
                    {{ReverbOn, "Off"},
                     {EchoOn, "On"},
                     {EchoHeads, "1+2+3"},
                     {EchoWow, "80"},
                     {EchoSaturation, "90"},
                     {EchoIntensity, "70"},
                     {EchoBass, "40"},
                     {EchoTreble, "-60"}}});
    list.push_back({"delay-pingpong-sync",
                    -1,
                    {{ReverbOn, "Off"},
                     {DelayOn, "On"},
                     {DelaySync, "Sync"},
                     {DelayDivision, "1/16D"},
                     {DelayPingPong, "On"},
                     {DelayFeedback, "70"},
                     {DelayMix, "60"}}});
    list.push_back({"reverb-hall", -1, {{ReverbType, "Hall"}, {ReverbMix, "60"}}});
    list.push_back({"reverb-shimmer",
                    -1,
                    {{ReverbType, "Shimmer"},
                     {ShimmerAmount, "80"},
                     {ShimmerPitch, "+19 st"},
                     {ReverbMix, "70"}}});
    list.push_back({"reverb-reverse",
                    -1,
                    {{ReverbType, "Reverse"}, {ReverseLength, "150"}, {ReverbMix, "100"}}});
    const std::vector<Setting> all = {{EchoOn, "On"},          {DelayOn, "On"},
                                      {ReverbType, "Shimmer"}, {EchoHeads, "1+3"},
                                      {DelayFeedback, "55"},   {Output, "4"}};
    Scenario series{"all-series-shimmer", -1, all};
    list.push_back(series);
    Scenario parallel{"all-parallel-shimmer", -1, all};
    parallel.settings.push_back({Routing, "Parallel"});
    list.push_back(parallel);
    return list;
}

// Impulses, a decaying noise burst and a sine chirp: enough to excite every path.
float inputSample(int32_t channel, int32_t i) {
    static uint32_t seed = 0;
    if (i == 0 && channel == 0) seed = 0x9E3779B9u;
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(seed)) * 4.656613e-10f;
    float x = 0.0f;
    if (i % 11025 == 0) x += 0.9f;
    if (i < 4410) x += 0.5f * noise * (1.0f - static_cast<float>(i) / 4410.0f);
    if (i >= 22050 && i < 44100) {
        // Double precision, so that every target feeds the same floats.
        const double t = static_cast<double>(i - 22050) / 44100.0;
        x += static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * (200.0 + 1500.0 * t) * t) *
                                (channel == 0 ? 1.0 : 0.7));
    }
    return x;
}

struct Render {
    std::vector<float> left, right;
};

Render render(const Scenario& s) {
    auto plugin = newInstance();
    if (s.program >= 0) plugin->dispatch(2, 0, s.program);
    for (const Setting& setting : s.settings)
        EXPECT_TRUE(plugin->setParamText(setting.index, setting.text))
            << s.name << ": " << setting.index << " = " << setting.text;
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    Render out;
    out.left.resize(kFrames);
    out.right.resize(kFrames);
    std::vector<float> inL(kBlock), inR(kBlock);
    for (int32_t start = 0; start < kFrames; start += kBlock) {
        const int32_t n = std::min(kBlock, kFrames - start);
        for (int32_t i = 0; i < n; ++i) {
            inL[static_cast<size_t>(i)] = inputSample(0, start + i);
            inR[static_cast<size_t>(i)] = inputSample(1, start + i);
        }
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {out.left.data() + start, out.right.data() + start};
        plugin->process(inputs, outputs, n);
    }
    return out;
}

uint64_t hashOf(const Render& r) {
    uint64_t h = 1469598103934665603ull;
    for (const auto* channel : {&r.left, &r.right})
        for (const float f : *channel) {
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xFFu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

std::string dataDir() { return std::string(TARNWEL_TEST_DATA_DIR) + "/golden"; }

std::map<std::string, std::string> readKeyed(const std::string& path) {
    std::map<std::string, std::string> entries;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) entries[line.substr(0, space)] = line.substr(space + 1);
    }
    return entries;
}

bool updating() {
    const char* flag = std::getenv("TARNWEL_GOLDEN_UPDATE");
    return flag != nullptr && std::string(flag) == "1";
}

TEST(GoldenRenders, BitIdenticalToTheRecordedRenders) {
    const std::string path = dataDir() + "/renders.txt";
    auto recorded = readKeyed(path);
    std::ostringstream fresh;
    for (const Scenario& s : scenarios()) {
        const Render r = render(s);
        for (const auto* channel : {&r.left, &r.right})
            for (const float f : *channel)
                ASSERT_TRUE(std::isfinite(f) && std::fabs(f) <= 0.81283f) << s.name;
        char hash[32];
        std::snprintf(hash, sizeof hash, "%016" PRIx64, hashOf(r));
        fresh << s.name << ' ' << hash << '\n';
        if (updating()) continue;
        ASSERT_TRUE(recorded.count(s.name))
            << "no recorded render for " << s.name << " in " << path;
        EXPECT_EQ(recorded[s.name], hash)
            << s.name << " no longer renders bit for bit as recorded on " << kTarget;
    }
    if (updating()) {
        std::ofstream(path) << fresh.str();
        std::printf("recorded %s on %s\n", path.c_str(), kTarget);
    }
}

} // namespace
