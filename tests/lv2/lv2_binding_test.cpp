// The LV2 edition through its exported lv2_descriptor, as an LV2 host drives it, against the VST 2
// edition through the project's host layer: the same settings give the same samples at any run
// length; starting values, port changes, tempo atoms, state blocks and hostile host data.
#include "tests/lv2/lv2_host.h"
#include "tests/state_mutations.h"
#include "tests/test_support.h"

#include "framework/fpu.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

namespace {

using lv2host::Instance;
using torture::bitIdentical;
using torture::Random;
using torture::Stereo;

constexpr double kRate = 48000.0;
constexpr int32_t kVstBlock = 256;

struct Setting {
    const char* name;
    std::vector<std::pair<const char*, float>> values; // plain values by id, after the program
    int32_t program;                                   // -1: none
    double tempo;                                      // 0: the host reports none
};

// A choice's port value by its label: a reverb type inserted in the table moves no case.
float reverbType(const char* label) {
    return static_cast<float>(testing_support::choice(tarnwel::param::ReverbType, label));
}

const std::vector<Setting>& settings() {
    static const std::vector<Setting> table = {
        {"plate", {{"rvtype", reverbType("Plate")}, {"rvdec", 2.5f}}, -1, 0},
        {"room", {{"rvtype", reverbType("Room")}, {"rvsize", 35}}, -1, 0},
        {"hall", {{"rvtype", reverbType("Hall")}, {"rvmix", 45}}, -1, 0},
        {"cathedral", {{"rvtype", reverbType("Cathedral")}, {"rvpre", 60}}, -1, 0},
        {"shimmer",
         {{"rvtype", reverbType("Shimmer")},
          {"shpit",
           static_cast<float>(testing_support::choice(tarnwel::param::ShimmerPitch, "+7 st"))},
          {"shamt", 70}},
         -1,
         0},
        {"reverse", {{"rvtype", reverbType("Reverse")}, {"rvrlen", 400}}, -1, 0},
        {"echo-wow",
         {{"econ", 1}, {"echeads", 6}, {"ecwow", 80}, {"ecsat", 60}, {"rvon", 0}},
         -1,
         0},
        {"synced-delay-fallback",
         {{"dlon", 1}, {"dlsync", 1}, {"dldiv", 2}, {"dlfb", 30}, {"dlmix", 60}, {"rvon", 0}},
         -1,
         0},
        {"synced-delay-90",
         {{"dlon", 1}, {"dlsync", 1}, {"dldiv", 2}, {"dlfb", 30}, {"dlmix", 60}, {"rvon", 0}},
         -1,
         90},
        {"program-dub-chamber", {}, testing_support::program("Dub Chamber"), 0},
        {"program-everything-parallel",
         {{"route", 1}, {"out", -6.5f}},
         testing_support::program("Everything"),
         0},
    };
    return table;
}

// The text a user types for a plain value, as the VST 2 edition parses it.
std::string typed(const char* id, float plain) {
    const rad::ParamInfo& info = lv2host::tables().params[Instance::index(id)];
    if (info.kind == rad::ParamKind::Choice) return info.choices[static_cast<size_t>(plain)];
    if (info.kind == rad::ParamKind::Bool) return plain >= 0.5f ? "On" : "Off";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(plain));
    return text;
}

std::unique_ptr<host::Instance> vstInstance(const Setting& s) {
    // The host layer reports 120 beats per minute unless told otherwise after creation.
    auto plugin = testing_support::newInstance();
    if (s.tempo > 0.0) plugin->state().time.tempo = s.tempo;
    if (s.program >= 0) plugin->dispatch(rad::effectRequest::kSetProgram, 0, s.program);
    for (const auto& [id, value] : s.values)
        EXPECT_TRUE(
            plugin->setParamText(static_cast<int32_t>(Instance::index(id)), typed(id, value)))
            << id;
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kVstBlock);
    plugin->resume();
    return plugin;
}

Stereo vstRender(const Setting& s, const Stereo& input) {
    auto plugin = vstInstance(s);
    return torture::render(*plugin, input, torture::constantBlocks(kVstBlock),
                           torture::Placement::Separate);
}

void setPorts(Instance& lv2, const Setting& s) {
    if (s.program >= 0) lv2.applyProgram(s.program);
    for (const auto& [id, value] : s.values) lv2.control(id) = value;
}

// Ports set before activate(); a tempo, if any, arrives at the first run's first frame.
Stereo lv2Render(const Setting& s, const Stereo& input, int32_t runLength) {
    Instance lv2(kRate);
    EXPECT_TRUE(lv2);
    setPorts(lv2, s);
    lv2.activate();
    return lv2.render(input, torture::constantBlocks(runLength), [&](int32_t run, size_t) {
        if (run == 0 && s.tempo > 0.0) lv2.addPosition(0, s.tempo);
    });
}

void expectSame(const Stereo& lv2, const Stereo& vst, const std::string& what) {
    size_t at = 0;
    EXPECT_TRUE(bitIdentical(lv2.left, vst.left, &at)) << what << ": left differs at " << at;
    EXPECT_TRUE(bitIdentical(lv2.right, vst.right, &at)) << what << ": right differs at " << at;
}

const Stereo& testSignal() {
    static const Stereo signal = torture::noiseThenSilence(4000, 12000, 0x1A2Bu, 0.7f);
    return signal;
}

TEST(Lv2Edition, RendersEqualTheVst2EditionAtAnyRunLength) {
    for (const Setting& s : settings()) {
        const Stereo vst = vstRender(s, testSignal());
        for (const int32_t runLength : {1, 7, 256, 4096})
            expectSame(lv2Render(s, testSignal(), runLength), vst,
                       std::string(s.name) + " in runs of " + std::to_string(runLength));
    }
}

// A run longer than the block frame takes at once (2^20 frames) is cut, seamlessly.
TEST(Lv2Edition, AHugeRunEqualsTheVst2Edition) {
    const Setting echo{"echo", {{"econ", 1}, {"rvon", 0}}, -1, 0};
    const Stereo input = torture::noiseThenSilence((1 << 20) + 300, (1 << 20) + 600, 0x77u, 0.5f);
    expectSame(lv2Render(echo, input, (1 << 20) + 600), vstRender(echo, input), "one huge run");
}

// Port changes between runs act as the VST 2 edition's typed values between blocks: the same
// glides from the same frames on.
TEST(Lv2Edition, PortChangesActAsTypedValuesBetweenBlocks) {
    const std::vector<std::pair<int32_t, std::pair<const char*, float>>> changes = {
        {5, {"rvdec", 6.0f}}, {12, {"out", -12.0f}}, {12, {"rvtype", reverbType("Shimmer")}},
        {20, {"dlon", 1}},    {25, {"dltime", 80}},  {30, {"route", 1}},
    };
    const Stereo input = torture::noiseThenSilence(9000, 12000, 0x99u, 0.5f);
    auto vst = vstInstance(settings()[2]);
    const Stereo expected = torture::render(
        *vst, input, torture::constantBlocks(kVstBlock), torture::Placement::Separate,
        [&](int32_t block) {
            for (const auto& [at, change] : changes)
                if (at == block)
                    vst->setParamText(static_cast<int32_t>(Instance::index(change.first)),
                                      typed(change.first, change.second));
        });
    Instance lv2(kRate);
    setPorts(lv2, settings()[2]);
    lv2.activate();
    const Stereo got =
        lv2.render(input, torture::constantBlocks(kVstBlock), [&](int32_t run, size_t) {
            for (const auto& [at, change] : changes)
                if (at == run) lv2.control(change.first) = change.second;
        });
    expectSame(got, expected, "automation");
}

// Deactivation and activation act as the VST 2 edition's suspend and resume: the values found at
// the first run after it are applied as values set before resume.
TEST(Lv2Edition, ReactivationActsAsSuspendAndResume) {
    const Setting& first = settings()[4];
    const Setting& second = settings()[6];
    auto vst = vstInstance(first);
    torture::render(*vst, testSignal(), torture::constantBlocks(kVstBlock),
                    torture::Placement::Separate);
    vst->suspend();
    for (int32_t i = 0; i < vst->numParams(); ++i) {
        const rad::ParamInfo& info = lv2host::tables().params[static_cast<size_t>(i)];
        vst->setParamText(i, typed(info.id.c_str(), info.defaultValue));
    }
    for (const auto& [id, value] : second.values)
        vst->setParamText(static_cast<int32_t>(Instance::index(id)), typed(id, value));
    vst->resume();
    const Stereo expected = torture::render(*vst, testSignal(), torture::constantBlocks(kVstBlock),
                                            torture::Placement::Separate);

    Instance lv2(kRate);
    setPorts(lv2, first);
    lv2.activate();
    lv2.render(testSignal(), torture::constantBlocks(512));
    lv2.deactivate();
    lv2.setDefaults(); // then the second setting
    setPorts(lv2, second);
    lv2.activate();
    expectSame(lv2.render(testSignal(), torture::constantBlocks(300)), expected,
               "after reactivation");
}

// Tempo atoms: each is what the VST 2 edition hears as the given host tempo (120 where the atom
// carries no usable tempo, or is no position at all).
TEST(Lv2Edition, TempoAtomsReachTheSyncedDelayAsTheVst2Tempo) {
    Setting synced = settings()[7];
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(Instance&)> send;
        double heard;
    };
    const std::vector<Case> cases = {
        {"float 90", [](Instance& i) { i.addPosition(0, 90.0); }, 90},
        {"double 97.25", [](Instance& i) { i.addPosition(0, 97.25, LV2_ATOM__Double); }, 97.25},
        {"long 140", [](Instance& i) { i.addPosition(0, 140.0, LV2_ATOM__Long); }, 140},
        {"zero", [](Instance& i) { i.addPosition(0, 0.0); }, 120},
        {"absurd", [](Instance& i) { i.addPosition(0, 5000.0); }, 120},
        {"nan", [=](Instance& i) { i.addPosition(0, nan, LV2_ATOM__Double); }, 120},
        {"infinite", [=](Instance& i) { i.addPosition(0, inf); }, 120},
        {"not an object",
         [](Instance& i) {
             const float v = 90.0f;
             i.addEvent(0, i.map.id(LV2_ATOM__Float), &v, 4);
         },
         120},
        {"another object",
         [](Instance& i) {
             const LV2_Atom_Object_Body body{0, i.map.id(LV2_ATOM__Chunk)};
             i.addEvent(0, i.map.id(LV2_ATOM__Object), &body, sizeof body);
         },
         120},
        {"event past the sequence",
         [](Instance& i) {
             i.addPosition(0, 90.0);
             i.sequence().atom.size -= 16;
         },
         120},
        {"tempo past the object",
         [](Instance& i) {
             const std::vector<uint8_t> body = i.positionBody(90.0);
             // The object's size cuts the tempo property's value.
             i.addEvent(0, i.map.id(LV2_ATOM__Object), body.data(),
                        static_cast<uint32_t>(body.size() - 8));
         },
         120},
    };
    const Stereo input = torture::noiseThenSilence(2000, 8000, 0x51u, 0.6f);
    for (const Case& c : cases) {
        synced.tempo = c.heard == 120 ? 0.0 : c.heard;
        const Stereo expected = vstRender(synced, input);
        Instance lv2(kRate);
        setPorts(lv2, synced);
        lv2.activate();
        const Stereo got =
            lv2.render(input, torture::constantBlocks(100), [&](int32_t run, size_t) {
                if (run == 0) c.send(lv2);
            });
        expectSame(got, expected, c.name);
    }
}

// A position in the middle of a run changes the tempo from its own frame on: the VST 2 edition
// hears it from the block that starts there.
TEST(Lv2Edition, APositionMidRunTakesEffectAtItsFrame) {
    const Setting& synced = settings()[7];
    const Stereo input = torture::noiseThenSilence(3000, 9000, 0x52u, 0.6f);
    auto vst = testing_support::newInstance(); // reports 120 beats per minute
    for (const auto& [id, value] : synced.values)
        vst->setParamText(static_cast<int32_t>(Instance::index(id)), typed(id, value));
    vst->setSampleRate(kRate);
    vst->setBlockSize(kVstBlock);
    vst->resume();
    const int32_t cuts[] = {256, 256, 256, 100, 156};
    int32_t cut = 0;
    const Stereo expected = torture::render(
        *vst, input, [&] { return cut < 5 ? cuts[cut++] : 256; }, torture::Placement::Separate,
        [&](int32_t block) {
            if (block == 4) vst->state().time.tempo = 75.0;
        });
    Instance lv2(kRate);
    setPorts(lv2, synced);
    lv2.activate();
    const Stereo got = lv2.render(input, torture::constantBlocks(256), [&](int32_t run, size_t) {
        if (run == 0) lv2.addPosition(0, 120.0);
        if (run == 3) lv2.addPosition(100, 75.0);
    });
    expectSame(got, expected, "tempo change at frame 868");
}

TEST(Lv2Edition, RunsWithoutUridMapWithNeitherTempoNorState) {
    Instance lv2(kRate, false);
    ASSERT_TRUE(lv2);
    const Setting& synced = settings()[7];
    setPorts(lv2, synced);
    lv2.activate();
    const Stereo got =
        lv2.render(testSignal(), torture::constantBlocks(256), [&](int32_t run, size_t) {
            if (run == 0) lv2.addPosition(0, 90.0);
        });
    expectSame(got, vstRender(synced, testSignal()), "without urid:map the tempo stays 120");
    LV2_State_Status status = LV2_STATE_SUCCESS;
    lv2.save(&status);
    EXPECT_EQ(status, LV2_STATE_ERR_NO_FEATURE);
    EXPECT_EQ(lv2.restore({1, 2, 3}), LV2_STATE_ERR_NO_FEATURE);
}

// Missing ports and hostile control values: no crash, nothing outside 0..1 in a value cell, and a
// NaN changes nothing.
TEST(Lv2Edition, MissingPortsAndHostileControlValues) {
    {
        Instance lv2(kRate);
        for (uint32_t port = 0; port <= lv2host::kEnabledPort; ++port) lv2.connect(port, nullptr);
        lv2.activate();
        lv2.run(64);
        std::vector<float> left(64, 3.0f), right(64, 3.0f);
        lv2.connect(2, left.data());
        lv2.connect(3, right.data());
        lv2.run(64);
        for (size_t i = 0; i < 64; ++i) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
        lv2.run(0);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float hostile : {inf, -inf, 1e30f, -1e30f, 1e-40f, nan}) {
        Instance lv2(kRate);
        float enabled = 1.0f;
        lv2.connect(lv2host::kEnabledPort, &enabled);
        lv2.activate();
        lv2.render(testSignal(), torture::constantBlocks(512));
        const std::vector<uint8_t> before = lv2.save();
        for (float& v : lv2.controls) v = hostile;
        enabled = hostile;
        const Stereo out = lv2.render(testSignal(), torture::constantBlocks(512));
        const std::vector<uint8_t> after = lv2.save();
        for (const float v : lv2host::blockNormalised(after))
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << hostile;
        if (std::isnan(hostile)) {
            EXPECT_EQ(after, before) << "a NaN port changed a value";
        }
        EXPECT_TRUE(torture::soundFault(out).empty())
            << hostile << ": " << torture::soundFault(out);
        EXPECT_EQ(lv2.latency, 0.0f);
    }
}

float largestStep(const std::vector<float>& v, size_t from, size_t to) {
    float step = 0.0f;
    for (size_t i = std::max(from, size_t{1}); i < to && i < v.size(); ++i)
        step = std::max(step, std::fabs(v[i] - v[i - 1]));
    return step;
}

// The enable switch (lv2:enabled). Connected and on, the output is the unswitched output bit for
// bit. Switched off mid-stream, the tape echo's repeats and the reverb ring out over the plain
// input, then the output is the input itself (the engine asleep); switched on again, the effect
// comes back. Neither switch makes a step larger than the output's own largest one plus
// -60 dBFS. The switch is read once per run.
TEST(Lv2Bypass, TrailsRingOutAndTheSwitchesAreClickFree) {
    const Setting s{"echo-and-reverb",
                    {{"econ", 1}, {"ecint", 25}, {"ecwow", 0}, {"rvdec", 0.4f}, {"rvmix", 35}},
                    -1,
                    0};
    constexpr size_t kRun = 256;
    constexpr size_t kOff = 48000 / kRun * kRun;           // about 1 s in
    constexpr size_t kOn = kOff + 5 * 48000 / kRun * kRun; // about 5 s later
    const size_t total = kOn + 48000;
    Stereo input(total);
    for (size_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / kRate;
        input.left[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 330.0 * t));
        input.right[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * t));
    }

    {
        Instance lv2(kRate);
        float on = 1.0f;
        lv2.connect(lv2host::kEnabledPort, &on);
        setPorts(lv2, s);
        lv2.activate();
        const Stereo vst = vstRender(s, testSignal());
        expectSame(lv2.render(testSignal(), torture::constantBlocks(kRun)), vst,
                   "the switch connected and on");
    }

    Instance lv2(kRate);
    float on = 1.0f;
    lv2.connect(lv2host::kEnabledPort, &on);
    setPorts(lv2, s);
    lv2.activate();
    const Stereo out =
        lv2.render(input, torture::constantBlocks(static_cast<int32_t>(kRun)),
                   [&](int32_t, size_t frame) { on = frame >= kOff && frame < kOn ? 0.0f : 1.0f; });
    const size_t fade = 720; // 15 ms
    for (const auto* channel : {&out.left, &out.right}) {
        const std::vector<float>& o = *channel;
        const std::vector<float>& in = channel == &out.left ? input.left : input.right;
        // Trails: what the plain input does not account for, in the 200 ms after the fade.
        double trail = 0.0;
        for (size_t i = kOff + fade; i < kOff + fade + 9600; ++i)
            trail = std::max(trail, std::fabs(static_cast<double>(o[i] - in[i])));
        EXPECT_GT(trail, 0.01) << "no tail after the switch went off";
        // Rung out: from some frame on, the output is the input, bit for bit, until the switch.
        size_t same = kOn;
        while (same > kOff && std::memcmp(&o[same - 1], &in[same - 1], sizeof(float)) == 0) --same;
        EXPECT_LT(same, kOn - 12000) << "the output is the input only from frame " << same;
        std::printf("rung out and asleep %.2f s after the switch went off\n",
                    static_cast<double>(same - kOff) / kRate);
        // A click is a step larger than those of the signals on either side of the switch: the
        // 200 ms before it and the 100 ms after its fade (and 10 ms more).
        const size_t settle = fade + 480;
        const auto own = [&](size_t at) {
            return std::max(largestStep(o, at - 9600, at),
                            largestStep(o, at + settle, at + settle + 4800));
        };
        const float atOff = largestStep(o, kOff, kOff + settle);
        const float atOn = largestStep(o, kOn, kOn + settle);
        std::printf("largest step at the switch off %.5f (either side %.5f), on %.5f (%.5f)\n",
                    static_cast<double>(atOff), static_cast<double>(own(kOff)),
                    static_cast<double>(atOn), static_cast<double>(own(kOn)));
        EXPECT_LE(atOff, own(kOff) + 0.001f);
        EXPECT_LE(atOn, own(kOn) + 0.001f);
        // Back on, the effect is back: the output is no longer the input.
        EXPECT_NE(std::memcmp(&o[kOn + fade], &in[kOn + fade], 4800 * sizeof(float)), 0);
        // Bypassed, the plain input and the trails add up unclipped, as a pedal's do.
        EXPECT_TRUE(std::all_of(o.begin(), o.end(), [](float v) { return std::isfinite(v); }));
    }
}

// The host's floating-point mode comes back as it was; inside run() subnormals are flushed as
// the VST 2 block frame flushes them.
TEST(Lv2Edition, KeepsFlushToZeroInsideRunOnly) {
    const Setting dry{"dry", {{"rvon", 0}}, -1, 0};
    Stereo subnormal(512);
    std::fill(subnormal.left.begin(), subnormal.left.end(), 1e-39f);
    std::fill(subnormal.right.begin(), subnormal.right.end(), -3e-39f);
    Instance lv2(kRate);
    setPorts(lv2, dry);
    lv2.activate();
    const auto before = rad::FlushToZeroScope::read();
    const Stereo got = lv2.render(subnormal, torture::constantBlocks(512));
    EXPECT_EQ(rad::FlushToZeroScope::read(), before);
    expectSame(got, vstRender(dry, subnormal), "subnormal input");
    for (const float v : got.left) ASSERT_EQ(v, 0.0f);
}

std::vector<uint8_t> randomVstState(Random& random) {
    auto plugin = testing_support::newInstance();
    for (int32_t i = 0; i < plugin->numParams(); ++i)
        if (random.below(3) != 0) plugin->setParameter(i, random.unit());
    return plugin->saveState();
}

// Blocks cross-load both ways byte for byte, and a VST 2 block restored in the LV2 edition
// sounds as in the VST 2 edition; afterwards only a port the host moves changes its value.
TEST(Lv2State, BlocksCrossLoadBetweenTheEditions) {
    Random random(testing_support::testSeed(0x1F2Eu, "LV2 cross-load"));
    for (int32_t round = 0; round < 6; ++round) {
        const std::vector<uint8_t> vstBlock = randomVstState(random);
        Instance lv2(kRate);
        ASSERT_EQ(lv2.restore(vstBlock), LV2_STATE_SUCCESS);
        EXPECT_EQ(lv2.save(), vstBlock) << "round " << round;

        Instance source(kRate);
        for (size_t i = 0; i < source.controls.size(); ++i) {
            const rad::ParamInfo& info = lv2host::tables().params[i];
            source.controls[i] = info.min + (info.max - info.min) * random.unit();
        }
        source.activate();
        source.run(0);
        const std::vector<uint8_t> lv2Block = source.save();
        auto vst = testing_support::newInstance();
        ASSERT_TRUE(vst->loadState(lv2Block));
        EXPECT_EQ(vst->saveState(), lv2Block) << "round " << round;
    }

    const std::vector<uint8_t> vstBlock = randomVstState(random);
    auto vst = testing_support::newInstance();
    ASSERT_TRUE(vst->loadState(vstBlock));
    vst->setSampleRate(kRate);
    vst->setBlockSize(kVstBlock);
    vst->resume();
    const Stereo expected = torture::render(*vst, testSignal(), torture::constantBlocks(kVstBlock),
                                            torture::Placement::Separate);
    // Restored before activation, as hosts load a project: the ports keep their defaults.
    Instance lv2(kRate);
    ASSERT_EQ(lv2.restore(vstBlock), LV2_STATE_SUCCESS);
    lv2.activate();
    expectSame(lv2.render(testSignal(), torture::constantBlocks(128)), expected,
               "a VST 2 block in the LV2 edition");
    lv2.control("out") = -3.0f;
    lv2.run(0);
    const std::vector<float> restored = lv2host::blockNormalised(vstBlock);
    const std::vector<float> now = lv2host::blockNormalised(lv2.save());
    const size_t out = Instance::index("out");
    for (size_t i = 0; i < now.size(); ++i)
        if (i != out) {
            EXPECT_EQ(now[i], restored[i]) << "parameter " << i;
        }
    EXPECT_EQ(now[out], rad::toNormalised(lv2host::tables().params[out], -3.0f));
}

// LV2 lets a host save while run() runs: the state block is built from the value cells while
// the audio thread moves them, and every block saved reads back.
TEST(Lv2State, SaveWhileRunning) {
    Instance lv2(kRate);
    std::vector<float> in(256, 0.1f), left(256), right(256);
    for (uint32_t c = 0; c < 2; ++c) lv2.connect(c, in.data());
    lv2.connect(2, left.data());
    lv2.connect(3, right.data());
    lv2.activate();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int32_t n = 0; n < 400; ++n) {
            lv2.controls[static_cast<size_t>(n % tarnwel::param::Count)] =
                static_cast<float>(n % 7);
            lv2.run(256);
        }
        done = true;
    });
    int32_t saves = 0;
    while (!done || saves < 10) {
        const std::vector<uint8_t> block = lv2.save();
        ASSERT_TRUE(state_rules::accepted(block.data(), block.size()));
        ++saves;
    }
    audio.join();
}

// A host may restore while run() runs (state:threadSafeRestore, as a pedalboard host loads a
// preset): the audio thread never waits for it, so no block of a sounding input comes out
// silent, and once the restores end the values are those of the last state restored. Parallel
// routing keeps the dry signal in every state, so a silent block can only be a drop-out.
TEST(Lv2State, RestoresWhileRunning) {
    Random random(testing_support::testSeed(0x5AFE5707u, "LV2 concurrent restore"));
    std::vector<std::vector<uint8_t>> states;
    for (int32_t k = 0; k < 8; ++k) {
        Instance source(kRate);
        for (size_t i = 0; i < source.controls.size(); ++i) {
            const rad::ParamInfo& info = lv2host::tables().params[i];
            source.controls[i] = info.min + (info.max - info.min) * random.unit();
        }
        source.control("route") = 1.0f;
        source.control("out") = 0.0f;
        source.activate();
        source.run(0);
        states.push_back(source.save());
    }
    constexpr int32_t kRestores = 1000;
    constexpr uint32_t kFrames = 64;
    Instance lv2(kRate);
    std::vector<float> in(kFrames), left(kFrames), right(kFrames);
    for (float& v : in) v = 0.5f * (2.0f * random.unit() - 1.0f);
    for (uint32_t c = 0; c < 2; ++c) lv2.connect(c, in.data());
    lv2.connect(2, left.data());
    lv2.connect(3, right.data());
    lv2.activate();
    lv2.run(kFrames);
    std::atomic<bool> done{false};
    std::atomic<int32_t> failures{0};
    std::thread host([&] {
        for (int32_t n = 0; n < kRestores; ++n)
            if (lv2.restore(states[static_cast<size_t>(n) % states.size()]) != LV2_STATE_SUCCESS)
                ++failures;
        done = true;
    });
    int32_t blocks = 0, silent = 0;
    const auto sounding = [](const std::vector<float>& out) {
        return std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; });
    };
    while (!done.load()) {
        lv2.run(kFrames);
        ++blocks;
        if (!sounding(left) || !sounding(right)) ++silent;
    }
    host.join();
    lv2.run(kFrames);
    EXPECT_TRUE(sounding(left) && sounding(right));
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(silent, 0) << "of " << blocks << " blocks";
    EXPECT_EQ(lv2.save(), states[static_cast<size_t>(kRestores - 1) % states.size()]);
}

// The VST 2 state tests' hostile blocks through the LV2 restore: accepted exactly when request
// 24 accepts them; a refused block changes nothing; every value stays a number in 0..1.
TEST(Lv2State, MalformedAndMutatedBlocks) {
    Random random(testing_support::testSeed(0x0BADB10Cu, "LV2 state mutations"));
    Instance lv2(kRate);
    lv2.activate();
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t> magicOnly = {'M', 'P', 'C', 'P'};
    for (const auto* block : {&empty, &magicOnly}) {
        const std::vector<uint8_t> before = lv2.save();
        EXPECT_EQ(lv2.restore(*block), LV2_STATE_ERR_UNKNOWN);
        EXPECT_EQ(lv2.save(), before);
    }
    const std::vector<uint8_t> good = randomVstState(random);
    const std::vector<uint8_t> before = lv2.save();
    EXPECT_EQ(lv2.restore(good, LV2_ATOM__String), LV2_STATE_ERR_BAD_TYPE);
    EXPECT_EQ(lv2.restore(good, LV2_ATOM__Chunk, false), LV2_STATE_ERR_NO_PROPERTY);
    EXPECT_EQ(lv2.save(), before);

    std::vector<std::vector<uint8_t>> valid;
    for (int32_t i = 0; i < 4; ++i) valid.push_back(randomVstState(random));
    const int32_t mutations = torture::scaled(2000, 300);
    int32_t accepted = 0;
    for (int32_t m = 0; m < mutations; ++m) {
        const std::vector<uint8_t> block = torture::mutatedBlock(valid, random);
        const bool expected = state_rules::accepted(block.data(), block.size());
        accepted += expected ? 1 : 0;
        const std::vector<uint8_t> prior = lv2.save();
        ASSERT_EQ(lv2.restore(block) == LV2_STATE_SUCCESS, expected) << "mutation " << m;
        const std::vector<uint8_t> now = lv2.save();
        if (!expected) {
            ASSERT_EQ(now, prior) << "a refused block changed values, mutation " << m;
        }
        for (const float v : lv2host::blockNormalised(now))
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "mutation " << m;
    }
    EXPECT_GT(accepted, mutations / 20);
    EXPECT_LT(accepted, mutations - mutations / 20);
    const Stereo out = lv2.render(testSignal(), torture::constantBlocks(512));
    EXPECT_TRUE(torture::soundFault(out).empty()) << torture::soundFault(out);
}

} // namespace
