// Golden renders: every factory program and the unit scenarios, rendered through the built
// plug-in, must stay bit-identical to the recorded renders, on every target alike: the three
// builds compute the same samples, and an optimisation must not change a single one.
//
// tests/data/golden/renders.txt holds a 64-bit hash of each render, segments.txt one for each
// stretch of kSegment frames. After a change that is meant to change the sound, record both anew
// with TARNWEL_GOLDEN_UPDATE=1 on the x86_64 build and check that the ARM builds pass unchanged.
//
// A mismatch is reported with its first differing frame and its largest difference. For that the
// test keeps a copy of the last plug-in that rendered every scenario as recorded (in the build
// directory) and renders the differing scenario with it again. Without that copy (a fresh build
// directory) the segment hashes still say where the first difference lies.
#include "framework/fpu.h"
#include "tests/plugin_fixture.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace rad::effectRequest;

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
constexpr int32_t kSegment = 4096;

using Setting = testing_support::TextSetting;

struct Scenario {
    std::string name;
    int32_t program; // -1: the defaults
    std::vector<Setting> settings;
};

std::vector<Scenario> scenarios() {
    std::vector<Scenario> list;
    const auto programs = static_cast<int32_t>(testing_support::product().programs.size());
    for (int32_t p = 0; p < programs; ++p) list.push_back({"program-" + std::to_string(p), p, {}});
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

// The golden input in blocks of kBlock through process(inputs, outputs, frames).
template <typename Process> Render renderBlocks(Process process) {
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
        process(inputs, outputs, n);
    }
    return out;
}

Render render(const std::shared_ptr<host::Library>& library, const Scenario& s) {
    std::string error;
    auto plugin = host::Instance::create(library, error);
    if (!plugin) {
        ADD_FAILURE() << error;
        return {};
    }
    if (s.program >= 0) plugin->dispatch(kSetProgram, 0, s.program);
    for (const Setting& setting : s.settings)
        EXPECT_TRUE(plugin->setParamText(setting.index, setting.text))
            << s.name << ": " << setting.index << " = " << setting.text;
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    return renderBlocks(
        [&](float** inputs, float** outputs, int32_t n) { plugin->process(inputs, outputs, n); });
}

// The same render in this process through the block frame's shared part (rad::runFrame), without
// the frame's flush-to-zero scope: the processor's mode stays as the test process starts, off.
Render renderWithoutFlushToZero(const Scenario& s) {
    tarnwel::Tarnwel product;
    rad::Plugin& plugin = product;
    if (s.program >= 0) plugin.setProgram(s.program);
    for (const Setting& setting : s.settings)
        EXPECT_EQ(plugin.parseValue(setting.index, setting.text), 1) << s.name;
    plugin.setSampleRate(kRate);
    plugin.setBlockSize(kBlock);
    rad::resume(plugin);
    return renderBlocks([&](float** inputs, float** outputs, int32_t n) {
        if (plugin.takePendingReset()) plugin.reset();
        rad::ProcessBlock block;
        block.inputs = inputs;
        block.outputs = outputs;
        block.numInputs = 2;
        block.numOutputs = 2;
        block.numFrames = n;
        block.sampleRate = kRate;
        rad::runFrame(plugin, block);
    });
}

// FNV-1a over the bytes of the samples of both channels in [from, to).
uint64_t hashOf(const Render& r, size_t from = 0, size_t to = SIZE_MAX) {
    uint64_t h = 1469598103934665603ull;
    for (const auto* channel : {&r.left, &r.right}) {
        const float* samples = channel->data();
        const size_t end = std::min(to, channel->size());
        for (size_t i = from; i < end; ++i) {
            const uint32_t bits = testing_support::floatBits(samples[i]);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xFFu;
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

std::string hex(uint64_t h) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

std::string segmentHashes(const Render& r) {
    std::string line;
    for (size_t from = 0; from < r.left.size(); from += kSegment)
        line += (from == 0 ? "" : " ") + hex(hashOf(r, from, from + kSegment));
    return line;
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

const std::string kKeptPlugin = std::string(TARNWEL_GOLDEN_KEEP_DIR) + "/tarnwel.so";

// Keeps the plug-in under test as the reference for later mismatches; renamed into place, so a
// half-written copy is never loaded.
void keepAsReference() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(TARNWEL_GOLDEN_KEEP_DIR, error);
    const std::string partial = kKeptPlugin + ".partial";
    fs::copy_file(testing_support::pluginPath(), partial, fs::copy_options::overwrite_existing,
                  error);
    if (!error) fs::rename(partial, kKeptPlugin, error);
    if (error) std::printf("could not keep the reference plug-in: %s\n", error.message().c_str());
}

// Where and by how much a render differs from the kept reference's render of the same scenario.
std::string differenceFromReference(const Scenario& s, const Render& fresh,
                                    const std::string& recordedHash) {
    std::string error;
    if (!std::filesystem::exists(kKeptPlugin)) return {};
    const auto library = host::Library::open(kKeptPlugin, error);
    if (!library) return {};
    const Render reference = render(library, s);
    if (hex(hashOf(reference)) != recordedHash)
        return "the kept reference plug-in no longer renders the recording either";
    struct Sample {
        size_t frame = SIZE_MAX;
        const char* channel = "";
        float was = 0.0f, now = 0.0f;
    };
    Sample first, largest;
    double largestDifference = -1.0;
    size_t differing = 0;
    const char* const names[2] = {"left", "right"};
    const std::vector<float>* const was[2] = {&reference.left, &reference.right};
    const std::vector<float>* const now[2] = {&fresh.left, &fresh.right};
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < was[c]->size(); ++i) {
            const float a = (*was[c])[i], b = (*now[c])[i];
            if (testing_support::floatBits(a) == testing_support::floatBits(b)) continue;
            ++differing;
            const Sample here{i, names[c], a, b};
            if (i < first.frame) first = here;
            const double difference = std::fabs(static_cast<double>(b) - static_cast<double>(a));
            if (difference > largestDifference) {
                largestDifference = difference;
                largest = here;
            }
        }
    const auto describe = [](const Sample& x) {
        std::ostringstream text;
        text.precision(9);
        text << "frame " << x.frame << " " << x.channel << " (" << x.was << " before, " << x.now
             << " now)";
        return text.str();
    };
    std::ostringstream out;
    out.precision(9);
    out << differing << " samples differ from the kept reference; the first at " << describe(first)
        << "; the largest by " << largestDifference << " at " << describe(largest);
    return out.str();
}

// Without a reference: the first stretch of frames whose recorded hash differs.
std::string differingSegment(const std::string& recorded, const Render& fresh) {
    std::istringstream was(recorded), now(segmentHashes(fresh));
    std::string a, b;
    for (size_t from = 0; was >> a && now >> b; from += kSegment)
        if (a != b)
            return "the first difference lies in frames " + std::to_string(from) + " to " +
                   std::to_string(std::min<size_t>(from + kSegment, fresh.left.size()) - 1);
    return "no segment hash tells where";
}

TEST(GoldenRenders, BitIdenticalToTheRecordedRenders) {
    const std::string path = dataDir() + "/renders.txt";
    const std::string segmentPath = dataDir() + "/segments.txt";
    auto recorded = readKeyed(path);
    auto recordedSegments = readKeyed(segmentPath);
    std::ostringstream fresh, freshSegments;
    bool allMatch = true;
    for (const Scenario& s : scenarios()) {
        const Render r = render(testing_support::pluginLibrary(), s);
        for (const auto* channel : {&r.left, &r.right})
            for (const float f : *channel)
                ASSERT_TRUE(std::isfinite(f) && std::fabs(f) <= testing_support::kOutputBound)
                    << s.name;
        const std::string hash = hex(hashOf(r));
        fresh << s.name << ' ' << hash << '\n';
        freshSegments << s.name << ' ' << segmentHashes(r) << '\n';
        if (updating()) continue;
        ASSERT_TRUE(recorded.count(s.name))
            << "no recorded render for " << s.name << " in " << path;
        if (recorded[s.name] == hash) continue;
        allMatch = false;
        std::string where = differenceFromReference(s, r, recorded[s.name]);
        if (where.empty())
            where = differingSegment(recordedSegments[s.name], r) +
                    " (run this test once on a build that passes to keep it as the reference, "
                    "then again on this one for the first differing frame)";
        ADD_FAILURE() << s.name << " no longer renders bit for bit as recorded on " << kTarget
                      << ": " << where;
    }
    if (updating()) {
        std::ofstream(path) << fresh.str();
        std::ofstream(segmentPath) << freshSegments.str();
        std::printf("recorded %s and %s on %s\n", path.c_str(), segmentPath.c_str(), kTarget);
    }
    if (updating() || allMatch) keepAsReference();
}

// Flush-to-zero on or off, the same samples: every state that decays toward zero is set to 0
// before it could reach the subnormal range, where the two modes would part. This is what lets a
// build for a processor without a flush-to-zero mode compute the samples of the others.
TEST(GoldenRenders, TheSameWithoutFlushToZero) {
    ASSERT_EQ(rad::FlushToZeroScope::read() & rad::FlushToZeroScope::kBits, 0u);
    for (const Scenario& s : scenarios()) {
        const Render flushed = render(testing_support::pluginLibrary(), s);
        const Render plain = renderWithoutFlushToZero(s);
        size_t first = SIZE_MAX, differing = 0;
        for (size_t i = 0; i < flushed.left.size(); ++i)
            if (testing_support::floatBits(flushed.left[i]) !=
                    testing_support::floatBits(plain.left[i]) ||
                testing_support::floatBits(flushed.right[i]) !=
                    testing_support::floatBits(plain.right[i])) {
                first = std::min(first, i);
                ++differing;
            }
        EXPECT_EQ(differing, 0u) << s.name << ": from frame " << first;
    }
}

} // namespace
