// Transport and tempo from a host that cannot be trusted: time records with tempos that are not
// numbers, negative, zero, huge, random flag bits, or no record at all, on every block. Nothing
// crashes, the output stays finite and bounded, and the synchronised delay keeps its time within
// its limits: a tempo it cannot use counts as 120 beats per minute, and no delay exceeds 4 s.
#include "tests/torture_support.h"

#include <limits>

namespace {

using namespace torture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the digital delay sounds: synchronised, no feedback, no ping-pong, the widest filters and
// full mix, so the impulse response is the dry impulse and one echo at the synchronised time.
std::unique_ptr<host::Instance> syncedDelay(int32_t division, const host::HostState& state) {
    auto plugin = testing_support::newInstance(state);
    if (!plugin) return plugin;
    plugin->setSampleRate(44100.0);
    plugin->setBlockSize(512);
    plugin->setParameter(param::ReverbOn, 0.0f);
    plugin->setParameter(param::DelayOn, 1.0f);
    plugin->setParameter(param::DelaySync, normalised(param::DelaySync, "Sync"));
    plugin->setParameter(param::DelayDivision,
                         normalised(param::DelayDivision, static_cast<float>(division)));
    plugin->setParameter(param::DelayFeedback, 0.0f);
    plugin->setParameter(param::DelayPingPong, 0.0f);
    plugin->setParameter(param::DelayLowCut, 0.0f);  // 20 Hz
    plugin->setParameter(param::DelayHighCut, 1.0f); // 18000 Hz
    plugin->setParameter(param::DelayMix, 1.0f);
    plugin->resume();
    return plugin;
}

// Frame of the loudest output sample after the dry impulse at frame 0.
size_t echoPosition(const Stereo& out) {
    size_t best = 1;
    for (size_t i = 1; i < out.size(); ++i)
        if (std::fabs(out.left[i]) > std::fabs(out.left[best])) best = i;
    return best;
}

struct TempoCase {
    const char* name;
    bool answer;   // the host answers the time request at all
    int32_t flags; // flags of the time record
    double tempo;
    int32_t division;      // "Dly Division" choice
    double expectedFrames; // where the echo must be, at 44100 Hz
};

constexpr int32_t kTempoValid = rad::timeFlag::kTempoValid;
constexpr int32_t kQuarter = 10;
constexpr int32_t kTwoBars = 16;

const TempoCase kTempoCases[] = {
    {"120 bpm", true, kTempoValid, 120.0, kQuarter, 22050.0},
    {"60 bpm", true, kTempoValid, 60.0, kQuarter, 44100.0},
    {"998 bpm", true, kTempoValid, 998.0, kQuarter, 44100.0 * 60.0 / 998.0},
    {"not a number", true, kTempoValid, kNaN, kQuarter, 22050.0},
    {"negative", true, kTempoValid, -120.0, kQuarter, 22050.0},
    {"zero", true, kTempoValid, 0.0, kQuarter, 22050.0},
    {"exactly 1", true, kTempoValid, 1.0, kQuarter, 22050.0},
    {"999", true, kTempoValid, 999.0, kQuarter, 22050.0},
    {"1e9", true, kTempoValid, 1e9, kQuarter, 22050.0},
    {"plus infinity", true, kTempoValid, kInf, kQuarter, 22050.0},
    {"minus infinity", true, kTempoValid, -kInf, kQuarter, 22050.0},
    {"tempo bit clear", true, 0, 90.0, kQuarter, 22050.0},
    {"every flag bit", true, -1, 90.0, kQuarter, 44100.0 * 60.0 / 90.0},
    {"no record", false, kTempoValid, 90.0, kQuarter, 22050.0},
    // 2/1 at 60 bpm asks for 8 s; the delay holds 4 s at most.
    {"two bars at 60 bpm", true, kTempoValid, 60.0, kTwoBars, 4.0 * 44100.0},
    {"two bars at 1.5 bpm", true, kTempoValid, 1.5, kTwoBars, 4.0 * 44100.0},
};

TEST(Transport, SynchronisedDelayTimeStaysWithinItsLimits) {
    for (const TempoCase& c : kTempoCases) {
        SCOPED_TRACE(c.name);
        host::HostState state;
        state.answerTime = c.answer;
        auto plugin = syncedDelay(c.division, state);
        ASSERT_TRUE(plugin);
        plugin->state().time.flags = c.flags;
        plugin->state().time.tempo = c.tempo;
        const auto frames = static_cast<int32_t>(c.expectedFrames) + 2000;
        Stereo input = noiseThenSilence(0, frames, 1u);
        input.left[0] = input.right[0] = 0.5f;
        const Stereo out = render(*plugin, input, constantBlocks(512), Placement::Separate);
        ASSERT_TRUE(soundFault(out).empty()) << soundFault(out);
        // The echo is one sample wide at the two widest filter settings; a time between two
        // samples puts the loudest at either neighbour.
        EXPECT_NEAR(static_cast<double>(echoPosition(out)), c.expectedFrames, 1.0);
        EXPECT_GT(std::fabs(out.left[echoPosition(out)]), 0.1f);
    }
}

double hostileDouble(Random& random) {
    static const double kValues[] = {kNaN,  kInf,   -kInf,    0.0, -0.0,  1e9,  -1e9,
                                     1e300, -1e300, 4.9e-324, 1.0, 999.0, 120.0};
    if (random.below(3) == 0) return 2000.0 * static_cast<double>(random.bipolar());
    return kValues[random.below(13)];
}

int32_t hostileInt(Random& random) {
    static const int32_t kValues[] = {
        0, -1, 1, 4, 7, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    return random.below(2) == 0 ? static_cast<int32_t>(random.next()) : kValues[random.below(7)];
}

// Every unit on with the delay synchronised, and a new nonsense time record before every block.
TEST(Transport, RandomTimeRecordsOnEveryBlock) {
    const uint32_t seedValue = testSeed(0x71AEu, "transport");
    Random random(seedValue);
    auto plugin = testing_support::newInstance();
    ASSERT_TRUE(plugin);
    plugin->setSampleRate(44100.0);
    plugin->dispatch(kSetProgram, 0, program("Everything"));
    plugin->setParameter(param::DelaySync, normalised(param::DelaySync, "Sync"));
    plugin->resume();
    const int32_t frames = scaled(44100 * 4, 44100);
    const Stereo input = noiseThenSilence(frames / 2, frames, 0x99u);
    const Stereo out = render(
        *plugin, input, [&] { return 1 + random.below(700); }, Placement::Separate,
        [&](int32_t) {
            host::HostState& s = plugin->state();
            s.answerTime = random.below(8) != 0;
            rad::HostTimeInfo& t = s.time;
            t.samplePos = hostileDouble(random);
            t.sampleRate = hostileDouble(random);
            t.nanoSeconds = hostileDouble(random);
            t.ppqPos = hostileDouble(random);
            t.tempo = hostileDouble(random);
            t.barStartPos = hostileDouble(random);
            t.cycleStartPos = hostileDouble(random);
            t.cycleEndPos = hostileDouble(random);
            t.timeSigNumerator = hostileInt(random);
            t.timeSigDenominator = hostileInt(random);
            t.smpteOffset = hostileInt(random);
            t.smpteFrameRate = hostileInt(random);
            t.samplesToNextClock = hostileInt(random);
            t.flags = static_cast<int32_t>(random.next());
        });
    const std::string fault = soundFault(out);
    EXPECT_TRUE(fault.empty()) << fault;
    EXPECT_GT(plugin->state().timeRequests, 0);
}

} // namespace
