// The tape echo and the digital delay inside the built plug-in: how the frame chains them in
// series and in parallel, recovery after extreme settings with non-finite input, and one fixed
// render whose samples every build must reproduce.
#include "product/parameters.h"
#include "tests/plugin_fixture.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

using namespace rad::effectRequest;
using namespace tarnwel;
using testing_support::kOutputBound;
using testing_support::kOutputScale;
using testing_support::newInstance;
using testing_support::program;
using testing_support::StereoBuffers;

constexpr int32_t kBlock = 512;

std::unique_ptr<host::Instance> preparedInstance() {
    auto plugin = newInstance();
    plugin->setSampleRate(44100.0);
    plugin->setBlockSize(kBlock);
    plugin->setParameter(param::ReverbOn, 0.0f);
    return plugin;
}

void setText(host::Instance& plugin, int32_t index, const char* text) {
    ASSERT_TRUE(plugin.setParamText(index, text)) << index << " " << text;
}

// Renders in blocks; input(i, left, right) fills frame i.
template <typename Input>
std::vector<float> render(host::Instance& plugin, size_t frames, Input input,
                          std::vector<float>* right = nullptr) {
    std::vector<float> left(frames);
    if (right) right->assign(frames, 0.0f);
    StereoBuffers buffers(kBlock);
    for (size_t start = 0; start < frames; start += kBlock) {
        for (int32_t i = 0; i < kBlock; ++i)
            input(start + static_cast<size_t>(i), buffers.inL()[i], buffers.inR()[i]);
        plugin.process(buffers.in, buffers.out, kBlock);
        for (size_t i = 0; i < kBlock && start + i < frames; ++i) {
            left[start + i] = buffers.outL()[i];
            if (right) (*right)[start + i] = buffers.outR()[i];
        }
    }
    return left;
}

// Echo at 50 ms and delay at 100 ms, one clean repeat each. In series the delay also repeats the
// echo (at 150 ms); in parallel each unit hears only the dry input.
TEST(UnitsInTheFrame, SeriesChainsTheUnitsParallelSumsThem) {
    for (const bool parallel : {false, true}) {
        auto plugin = preparedInstance();
        setText(*plugin, param::EchoOn, "1");
        setText(*plugin, param::EchoHeads, "1");
        setText(*plugin, param::EchoRate, "50");
        setText(*plugin, param::EchoIntensity, "0");
        setText(*plugin, param::EchoVolume, "50");
        setText(*plugin, param::EchoWow, "0");
        setText(*plugin, param::DelayOn, "1");
        setText(*plugin, param::DelayTime, "100");
        setText(*plugin, param::DelayFeedback, "0");
        setText(*plugin, param::DelayPingPong, "0");
        setText(*plugin, param::DelayLowCut, "20");
        setText(*plugin, param::DelayHighCut, "18000");
        setText(*plugin, param::DelayMix, "50");
        plugin->setParameter(param::Routing, parallel ? 1.0f : 0.0f);
        plugin->resume();
        render(*plugin, 44100, [](size_t, float& l, float& r) { l = r = 0.0f; });
        const std::vector<float> out = render(
            *plugin, 8000, [](size_t i, float& l, float& r) { l = r = i == 0 ? 0.1f : 0.0f; });

        const auto near = [&](size_t at) {
            float peak = 0.0f;
            for (size_t i = at - 3; i < at + 20; ++i) peak = std::max(peak, std::fabs(out[i]));
            return peak / kOutputScale;
        };
        // The echo's volume is 0.69; the delay's repeat passes its filters and the clipper at mix
        // 0.5. Tolerance 0.5 %: the clipper's cubic term and the smoothers' last ULPs.
        const float pi = 3.14159265f;
        const float filters = std::exp(-2.0f * pi * 20.0f / 44100.0f) *
                              (1.0f - std::exp(-2.0f * pi * 18000.0f / 44100.0f));
        const float echo = 0.1f * 50.0f * 0.0138f;
        const float repeat = 0.1f * 0.5f * filters;
        EXPECT_NEAR(near(2205), echo, 5e-3f * echo) << "parallel " << parallel;
        EXPECT_NEAR(near(4410), repeat, 5e-3f * repeat) << "parallel " << parallel;
        if (parallel)
            EXPECT_LT(near(6615), 1e-3f * repeat);
        else
            EXPECT_NEAR(near(6615), echo * 0.5f * filters, 5e-3f * echo);
    }
}

// Every echo and delay parameter at one extreme or the other, changed every block, a host tempo
// that is no tempo, and input samples that are not numbers, infinite or huge: the output stays
// finite and within the output stage's bound, and once settings and input are ordinary again
// the plug-in sounds like a fresh instance.
TEST(UnitsInTheFrame, RecoverFromExtremesAndNonFiniteInput) {
    const float kBad[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.0e38f, -1.0e30f};
    const double kTempos[] = {0.0, -60.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1e9};
    host::HostState state;
    state.time.flags = rad::timeFlag::kTempoValid;
    auto plugin = newInstance(state);
    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(kBlock);
    plugin->setParameter(param::ReverbOn, 0.0f);
    plugin->resume();
    StereoBuffers buffers(kBlock);
    for (int block = 0; block < 200; ++block) {
        for (int32_t p = param::EchoOn; p <= param::DelayMix; ++p)
            plugin->setParameter(p, ((block + p) / (1 + block % 3)) % 2 == 0 ? 0.0f : 1.0f);
        plugin->setParameter(param::EchoOn, 1.0f);
        plugin->setParameter(param::DelayOn, 1.0f);
        plugin->setParameter(param::Routing, block % 2 == 0 ? 0.0f : 1.0f);
        plugin->state().time.tempo = kTempos[block % 5];
        for (int32_t i = 0; i < kBlock; ++i) {
            const float bad = kBad[(block + i) % 5];
            buffers.inL()[i] = i % 7 == 0 ? bad : 0.9f;
            buffers.inR()[i] = i % 11 == 0 ? bad : -0.9f;
        }
        plugin->process(buffers.in, buffers.out, kBlock);
        for (int32_t i = 0; i < kBlock; ++i) {
            ASSERT_TRUE(std::fabs(buffers.outL()[i]) <= kOutputBound) << block << " " << i;
            ASSERT_TRUE(std::fabs(buffers.outR()[i]) <= kOutputBound) << block << " " << i;
        }
    }

    // Ordinary again: defaults with both units on, a steady tone; no wow, whose phase the two
    // instances would not share.
    auto fresh = newInstance(state);
    fresh->setSampleRate(48000.0);
    fresh->setBlockSize(kBlock);
    for (host::Instance* instance : {plugin.get(), fresh.get()}) {
        instance->state().time.tempo = 120.0;
        // "Plate" moves reverb settings only, and the reverb goes off next.
        instance->dispatch(kSetProgram, 0, program("Plate"));
        instance->setParameter(param::ReverbOn, 0.0f);
        instance->setParameter(param::EchoOn, 1.0f);
        instance->setParameter(param::DelayOn, 1.0f);
        instance->setParameter(param::EchoWow, 0.0f);
    }
    fresh->resume();
    const auto tone = [](size_t i, float& l, float& r) {
        l = r = 0.3f * std::sin(0.02f * static_cast<float>(i));
    };
    const std::vector<float> recovered = render(*plugin, 4 * 48000, tone);
    const std::vector<float> reference = render(*fresh, 4 * 48000, tone);
    double a = 0.0, b = 0.0;
    for (size_t i = recovered.size() - 48000; i < recovered.size(); ++i) {
        a += static_cast<double>(recovered[i]) * static_cast<double>(recovered[i]);
        b += static_cast<double>(reference[i]) * static_cast<double>(reference[i]);
    }
    EXPECT_GT(b, 0.0);
    EXPECT_NEAR(std::sqrt(a / b), 1.0, 0.05) << "RMS of the last second against a fresh instance";
}

// A fixed render with both units on, wow and flutter, saturation, shelves, a synced ping-pong
// delay and both routings. Every build (x86_64, armhf, arm64) must give these samples bit for bit
// (the tanh and every other formula are computed alike on each); they were taken from the x86_64
// build, printed so that they read back exactly. On a mismatch the message lists this build's
// values in the table's layout.
TEST(UnitsInTheFrame, FixedRenderIsTheSameOnEveryBuild) {
    const size_t kPicks[] = {1000,  5000,  9000,  13000, 17000, 21000, 25000, 29000,
                             33000, 37000, 41000, 45000, 49000, 53000, 57000, 61000};
    const float kExpected[2][17][2] = {
        {{0.0244000796f, -0.112209678f},
         {0.322293609f, 0.053465113f},
         {-0.630150139f, -0.134380624f},
         {-0.277818292f, -0.164269552f},
         {0.297673732f, -0.139851645f},
         {-0.416296631f, -0.0458443761f},
         {0.168117389f, 0.0804802105f},
         {0.0113002099f, 0.0269589387f},
         {-0.237753272f, -0.00681157364f},
         {-0.0422800183f, -0.0179421399f},
         {0.0491158739f, -0.0085566137f},
         {-0.0153381648f, 0.000721023534f},
         {0.0268828832f, 0.00468828948f},
         {-0.0263784621f, 0.00203335262f},
         {0.0117437355f, -0.000699110853f},
         {-0.00068286591f, -0.000558562228f},
         {0.221720323f, 0.0633453131f}},
        {{0.0244000796f, -0.112209678f},
         {0.322293609f, 0.053465113f},
         {-0.630150139f, -0.134380624f},
         {-0.277818292f, -0.164269552f},
         {0.27492407f, -0.139851645f},
         {-0.392508358f, -0.0458443761f},
         {0.183051571f, 0.0855999514f},
         {-0.0169460438f, 0.0230319984f},
         {-0.227333322f, -0.0126114497f},
         {-0.0423239879f, -0.0123796659f},
         {0.0555441938f, -0.00432582526f},
         {-0.0187755525f, 0.0022958247f},
         {0.0304884948f, 0.00211126427f},
         {-0.0266193394f, 0.00263063121f},
         {0.0143395197f, -0.00184095104f},
         {-0.0013195842f, -0.000663749175f},
         {0.218879029f, 0.0632677674f}},
    };
    for (int routing = 0; routing < 2; ++routing) {
        host::HostState state;
        state.time.flags = rad::timeFlag::kTempoValid;
        state.time.tempo = 100.0;
        auto plugin = newInstance(state);
        plugin->setSampleRate(44100.0);
        plugin->setBlockSize(kBlock);
        plugin->dispatch(kSetProgram, 0, program("Everything"));
        plugin->setParameter(param::ReverbOn, 0.0f);
        setText(*plugin, param::EchoBass, "40");
        setText(*plugin, param::EchoTreble, "-30");
        setText(*plugin, param::EchoWow, "80");
        setText(*plugin, param::DelaySync, "Sync");
        setText(*plugin, param::DelayDivision, "1/8T");
        setText(*plugin, param::DelayPingPong, "1");
        plugin->setParameter(param::Routing, static_cast<float>(routing));
        plugin->resume();
        std::vector<float> right;
        uint32_t seed = 2024u;
        const std::vector<float> left = render(
            *plugin, 62000,
            [&seed](size_t i, float& l, float& r) {
                seed = seed * 1664525u + 1013904223u;
                const float noise = static_cast<float>(static_cast<int32_t>(seed)) * 1e-10f;
                l = i < 20000 ? 0.4f * std::sin(0.013f * static_cast<float>(i)) + noise : 0.0f;
                r = i < 20000 ? noise : 0.0f;
            },
            &right);
        // Sixteen samples, then the RMS of each channel over the whole render.
        double sumL = 0.0, sumR = 0.0;
        for (size_t i = 0; i < left.size(); ++i) {
            sumL += static_cast<double>(left[i]) * static_cast<double>(left[i]);
            sumR += static_cast<double>(right[i]) * static_cast<double>(right[i]);
        }
        const auto count = static_cast<double>(left.size());
        std::string actual;
        bool same = true;
        for (size_t k = 0; k < 17; ++k) {
            const float l = k < 16 ? left[kPicks[k]] : static_cast<float>(std::sqrt(sumL / count));
            const float r = k < 16 ? right[kPicks[k]] : static_cast<float>(std::sqrt(sumR / count));
            char line[96];
            std::snprintf(line, sizeof line, "{%.9gf, %.9gf},\n", static_cast<double>(l),
                          static_cast<double>(r));
            actual += line;
            same = same && l == kExpected[routing][k][0] && r == kExpected[routing][k][1];
        }
        EXPECT_TRUE(same) << "routing " << routing << ", this build renders:\n" << actual;
    }
}

} // namespace
