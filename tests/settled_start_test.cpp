// Right from the first sample, through the built plug-in: a fresh instance sounds as it does
// seconds later, and a glide ends exactly on its target.
//
// Settled start: an impulse shortly after the start must get the response the same impulse gets
// two seconds later, up to what the 15 ms fade-in has left. The parameter smoothers used to start
// at 0 and glide toward their first targets, so the first second of a reverb came with the wrong
// size, decay, pre-delay and mix, and the first repeats of the echo and the delay with too little
// level and feedback.
//
// Glide ends: an instance whose setting glided from one value to another must render what an
// instance started at the second value renders, bit for bit, once both have had the time to
// settle. In float a one-pole glide stalls short of its target unless its step lands on it.
#include "tests/plugin_fixture.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace param = tarnwel::param;
using testing_support::kOutputScale;

using Setting = testing_support::TextSetting;

constexpr int32_t kBlock = 128;
constexpr float kImpulse = 0.5f;

std::unique_ptr<host::Instance> started(double rate, const std::vector<Setting>& settings) {
    auto plugin = testing_support::newInstance();
    for (const Setting& s : settings)
        EXPECT_TRUE(plugin->setParamText(s.index, s.text)) << s.index << " = " << s.text;
    plugin->start(rate, kBlock);
    return plugin;
}

// Runs frames of input (silence where input is shorter) and returns the left output.
std::vector<float> run(host::Instance& plugin, int32_t frames,
                       const std::vector<float>& input = {}) {
    std::vector<float> out(static_cast<size_t>(frames));
    std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
    for (int32_t start = 0; start < frames; start += kBlock) {
        const int32_t n = std::min(kBlock, frames - start);
        for (int32_t i = 0; i < n; ++i) {
            const auto at = static_cast<size_t>(start + i);
            l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] =
                at < input.size() ? input[at] : 0.0f;
        }
        float* ins[2] = {l.data(), r.data()};
        float* outs[2] = {ol.data(), orr.data()};
        plugin.process(ins, outs, n);
        std::copy(ol.begin(), ol.begin() + n, out.begin() + start);
    }
    return out;
}

// The response to an impulse at frame `at` of a run, `length` frames from the impulse on.
std::vector<float> impulseResponse(host::Instance& plugin, int32_t at, int32_t length) {
    std::vector<float> input(static_cast<size_t>(at) + 1, 0.0f);
    input.back() = kImpulse;
    const std::vector<float> out = run(plugin, at + length, input);
    return {out.begin() + at, out.end()};
}

double energyOf(const std::vector<float>& x, size_t from) {
    double e = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        e += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return e;
}

struct StartCase {
    const char* name;
    double rate;
    std::vector<Setting> settings;
    double early;   // seconds from the start to the first impulse
    double wetAt;   // seconds from the start to the first wet sound, which the fade scales
    double seconds; // of response compared
    bool newRate;   // the instance ran at another rate first and was prepared again
};

// The reverb types with modulation 0 (so that the network is the same at any moment) at 100 %
// mix, the echo without wow and the delay, each alone.
std::vector<StartCase> startCases() {
    std::vector<StartCase> cases;
    for (const char* type : {"Plate", "Room", "Hall", "Cathedral"})
        cases.push_back(
            {type,
             44100.0,
             {{param::ReverbType, type}, {param::ReverbMix, "100"}, {param::ReverbMod, "0"}},
             0.1,
             0.1,
             1.0,
             false});
    cases.push_back(
        {"Hall after a new rate",
         48000.0,
         {{param::ReverbType, "Hall"}, {param::ReverbMix, "100"}, {param::ReverbMod, "0"}},
         0.1,
         0.1,
         1.0,
         true});
    // The echo's and the delay's input enters their lines without the fade: an impulse at the
    // first frame, whose first repeat 100 ms later meets a fade 0.13 % short of 1.
    cases.push_back({"Tape echo",
                     44100.0,
                     {{param::ReverbOn, "Off"},
                      {param::EchoOn, "On"},
                      {param::EchoWow, "0"},
                      {param::EchoRate, "100"}},
                     0.0,
                     0.1,
                     0.6,
                     false});
    cases.push_back({"Digital delay",
                     44100.0,
                     {{param::ReverbOn, "Off"}, {param::DelayOn, "On"}, {param::DelayTime, "100"}},
                     0.0,
                     0.1,
                     0.6,
                     false});
    return cases;
}

TEST(SettledStart, AnImpulseAfterTheStartSoundsAsOneSecondsLater) {
    for (const StartCase& c : startCases()) {
        const auto length = static_cast<int32_t>(c.seconds * c.rate);
        const auto early = static_cast<int32_t>(c.early * c.rate);
        const auto late = static_cast<int32_t>(2.0 * c.rate);
        const auto response = [&](int32_t at) {
            auto plugin = started(c.newRate ? 44100.0 : c.rate, c.settings);
            if (c.newRate) {
                run(*plugin, 22050, std::vector<float>(4410, 0.25f));
                plugin->stop();
                plugin->start(c.rate, kBlock);
            }
            return impulseResponse(*plugin, at, length);
        };
        const std::vector<float> first = response(early);
        const std::vector<float> later = response(late);

        float peak = 0.0f, gap = 0.0f;
        for (size_t i = 1; i < later.size(); ++i) {
            peak = std::max(peak, std::fabs(later[i]));
            gap = std::max(gap, std::fabs(first[i] - later[i]));
        }
        const double tailDb = 10.0 * std::log10(energyOf(first, 1) / energyOf(later, 1));
        const double leak = static_cast<double>((first[0] - later[0]) / (kImpulse * kOutputScale));
        std::printf(
            "%-22s tail %+.2f dB, dry leak %.2f %%, largest difference %.3f %% of the peak\n",
            c.name, tailDb, 100.0 * leak, 100.0 * static_cast<double>(gap / peak));
        // The fade-in leaves exp(-t / 15 ms) of the wet share unreached: 0.13 % at 0.1 s.
        const double remnant = std::exp(-c.wetAt / 0.015);
        EXPECT_LE(static_cast<double>(gap), 1.5 * remnant * static_cast<double>(peak)) << c.name;
        EXPECT_LE(std::fabs(leak), 1.5 * remnant) << c.name;
        EXPECT_NEAR(tailDb, 0.0, 0.02) << c.name;
    }
}

struct GlideCase {
    const char* name;
    double rate;
    std::vector<Setting> common;
    Setting from, to;
    double seconds; // of response compared
};

TEST(GlideEnd, AGlidedSettingRendersAsOneSetFromTheStart) {
    const std::vector<Setting> delayAlone = {{param::ReverbOn, "Off"},
                                             {param::DelayOn, "On"},
                                             {param::DelayPingPong, "Off"},
                                             {param::DelayMix, "100"}};
    const std::vector<Setting> echoAlone = {
        {param::ReverbOn, "Off"}, {param::EchoOn, "On"}, {param::EchoWow, "0"}};
    const std::vector<Setting> dry = {{param::ReverbOn, "Off"}};
    const std::vector<GlideCase> cases = {
        {"Dly Time 350 -> 500 ms",
         48000.0,
         delayAlone,
         {param::DelayTime, "350"},
         {param::DelayTime, "500"},
         0.6},
        {"Dly Time 10 -> 2000 ms",
         48000.0,
         delayAlone,
         {param::DelayTime, "10"},
         {param::DelayTime, "2000"},
         2.1},
        {"Echo Rate 40 -> 400 ms",
         44100.0,
         echoAlone,
         {param::EchoRate, "40"},
         {param::EchoRate, "400"},
         0.9},
        {"Output -24 -> 7 dB", 44100.0, dry, {param::Output, "-24"}, {param::Output, "7"}, 0.01},
    };
    for (const GlideCase& c : cases) {
        const auto at = static_cast<int32_t>(4.0 * c.rate);
        const auto length = static_cast<int32_t>(c.seconds * c.rate);
        std::vector<Setting> from = c.common, to = c.common;
        from.push_back(c.from);
        to.push_back(c.to);
        auto glided = started(c.rate, from);
        run(*glided, kBlock * 10);
        ASSERT_TRUE(glided->setParamText(c.to.index, c.to.text));
        const std::vector<float> a = impulseResponse(*glided, at - kBlock * 10, length);
        auto direct = started(c.rate, to);
        const std::vector<float> b = impulseResponse(*direct, at, length);
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i)
            differing += testing_support::floatBits(a[i]) != testing_support::floatBits(b[i]);
        EXPECT_EQ(differing, 0u) << c.name;
    }
}

} // namespace
