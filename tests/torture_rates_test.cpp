// Sample rates a host may send, and rates it should never send but might.
//
// Every unit runs (the "Everything" program with each reverb type, and a setting with every
// feedback and gain at its top) through one second of loud noise and one second of silence at
// each rate; every sample the host receives must be finite, within the output bound and not
// subnormal, and the tail must still sound after the noise stops.
#include "tests/torture_support.h"

#include <limits>

namespace {

using namespace torture;

struct Setting {
    const char* name;
    std::vector<std::pair<int32_t, float>> values; // parameter index, normalised value
};

// "Everything" with each reverb type (the reverse type at its shortest segments, so that it
// sounds within a short render), the reverse type at its longest segments, and the shimmer type
// with every feedback, level and gain at its top.
std::vector<Setting> settings() {
    std::vector<Setting> list;
    for (const char* type : {"Plate", "Room", "Hall", "Cathedral", "Shimmer", "Reverse"})
        list.push_back({type, {{param::ReverbType, normalised(param::ReverbType, type)}}});
    list[5].values.push_back({param::ReverseLength, 0.0f});
    list.push_back({"Reverse at its longest",
                    {{param::ReverbType, normalised(param::ReverbType, "Reverse")},
                     {param::ReverseLength, 1.0f},
                     {param::ReverbMix, 1.0f}}});
    list.push_back({"Shimmer at every maximum",
                    {{param::ReverbType, normalised(param::ReverbType, "Shimmer")},
                     {param::EchoIntensity, 1.0f}, // 110 %
                     {param::EchoVolume, 1.0f},
                     {param::EchoSaturation, 1.0f},
                     {param::DelayFeedback, 1.0f},
                     {param::DelayMix, 1.0f},
                     {param::ReverbMix, 1.0f},
                     {param::ReverbDecay, 1.0f}, // 30 s
                     {param::ReverbSize, 1.0f},
                     {param::ShimmerAmount, 1.0f},
                     {param::Output, 1.0f}}}); // +12 dB
    return list;
}

// The emulated and thread-sanitized runs take the two most demanding settings, with 150 ms of
// noise and of silence; the native runs take every setting with a second of each.
std::vector<Setting> settingsForThisRun() {
    std::vector<Setting> all = settings();
    if (workScale() >= 0.5) return all;
    return {all[5], all[7]};
}

double secondsOfEach() { return workScale() >= 0.5 ? workScale() : 0.15; }

std::unique_ptr<host::Instance> preparedAt(double rate, const Setting& setting) {
    auto plugin = testing_support::newInstance();
    if (!plugin) return plugin;
    plugin->setSampleRate(rate);
    plugin->setBlockSize(512);
    plugin->dispatch(kSetProgram, 0, program("Everything"));
    for (const auto& [index, value] : setting.values) plugin->setParameter(index, value);
    plugin->resume();
    return plugin;
}

class EveryRate : public ::testing::TestWithParam<double> {};

TEST_P(EveryRate, NoiseThenSilenceStaysFiniteBoundedAndNormal) {
    const double rate = GetParam();
    // At the lowest rates the reverse type starts its first audible segment 1000 samples in.
    const int32_t half =
        std::max(static_cast<int32_t>(rate * std::min(1.0, secondsOfEach())), 2500);
    const Stereo input = noiseThenSilence(half, 2 * half, 0xA5A5u);
    // At its longest the reverse type, fully wet, sounds its first segment 1.25 s in: until then
    // the output is silent (nothing of the dry signal is left at 100 % mix).
    const Stereo longer =
        noiseThenSilence(half, std::max(2 * half, static_cast<int32_t>(1.3 * rate)), 0xA5A5u);
    for (const Setting& setting : settingsForThisRun()) {
        SCOPED_TRACE(std::string(setting.name) + " at " + std::to_string(rate) + " Hz");
        auto plugin = preparedAt(rate, setting);
        ASSERT_TRUE(plugin);
        const bool lateSegment = std::string(setting.name) == "Reverse at its longest";
        const Stereo out =
            render(*plugin, lateSegment ? longer : input, constantBlocks(512), Placement::Separate);
        const std::string fault = soundFault(out);
        EXPECT_TRUE(fault.empty()) << fault;
        // The tail after the noise: a silent output would pass every bound above.
        const auto from = static_cast<size_t>(half);
        EXPECT_GT(energy(out.left, from, out.size()) + energy(out.right, from, out.size()), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EveryRate,
                         ::testing::Values(8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0,
                                           48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0,
                                           768000.0, 1234.5678));

// Rates no host should send. The engine runs a rate that is not a positive finite number, or is
// too small to be a normal float, at 44100 Hz and anything above 768000 Hz at 768000 Hz, so the
// output is bit for bit that of an instance at the stand-in rate; the other very small positive
// rates must merely stay safe.
struct HostileRate {
    const char* name;
    float rate;   // what the host sends with request 10
    float runsAs; // the rate whose output it must equal; 0 when it only has to stay safe
};

const HostileRate kHostileRates[] = {
    {"zero", 0.0f, 44100.0f},
    {"negative", -44100.0f, 44100.0f},
    {"negative zero", -0.0f, 44100.0f},
    {"not a number", std::numeric_limits<float>::quiet_NaN(), 44100.0f},
    {"plus infinity", std::numeric_limits<float>::infinity(), 44100.0f},
    {"minus infinity", -std::numeric_limits<float>::infinity(), 44100.0f},
    {"1e12", 1e12f, 768000.0f},
    {"largest float", std::numeric_limits<float>::max(), 768000.0f},
    {"768001", 768001.0f, 768000.0f},
    {"subnormal", 1e-40f, 44100.0f},
    {"smallest normal float", 1.17549435e-38f, 0.0f},
    {"1e-30", 1e-30f, 0.0f},
    {"half a hertz", 0.5f, 0.0f},
    {"one hertz", 1.0f, 0.0f},
    {"100 Hz", 100.0f, 0.0f},
};

TEST(HostileRates, RunSafelyAsTheirStandInRate) {
    const int32_t frames = scaled(8192, 2048);
    const Stereo input = noiseThenSilence(frames / 2, frames, 0x1234u);
    const Setting everything = settings()[4]; // "Everything" itself
    for (const HostileRate& hostile : kHostileRates) {
        SCOPED_TRACE(hostile.name);
        // Both ways a host can bring the rate in: a resume, or straight into a block.
        for (const bool resumeFirst : {true, false}) {
            auto plugin = testing_support::newInstance();
            ASSERT_TRUE(plugin);
            plugin->dispatch(kSetSampleRate, 0, 0, nullptr, hostile.rate);
            plugin->dispatch(kSetProgram, 0, program("Everything"));
            if (resumeFirst) plugin->resume();
            const Stereo out = render(*plugin, input, constantBlocks(256), Placement::Separate);
            const std::string fault = soundFault(out);
            EXPECT_TRUE(fault.empty()) << fault;
            if (hostile.runsAs > 0.0f) {
                auto reference = preparedAt(hostile.runsAs, everything);
                ASSERT_TRUE(reference);
                const Stereo expected =
                    render(*reference, input, constantBlocks(256), Placement::Separate);
                size_t at = 0;
                EXPECT_TRUE(bitIdentical(out.left, expected.left, &at))
                    << "first difference " << at;
                EXPECT_TRUE(bitIdentical(out.right, expected.right, &at))
                    << "first difference " << at;
            }
            // The instance still takes a real rate afterwards.
            plugin->setSampleRate(48000.0);
            plugin->resume();
            const Stereo after = render(*plugin, input, constantBlocks(256), Placement::Separate);
            const std::string faultAfter = soundFault(after);
            EXPECT_TRUE(faultAfter.empty()) << faultAfter;
        }
    }
}

} // namespace
