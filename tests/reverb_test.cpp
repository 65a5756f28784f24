// The reverb unit: cold state, buffer sizing, tank delays and gains measured from the impulse
// response, decay time from the energy decay curve, the reverse player, the on/off lifecycle,
// bad input, the engine's routing of the unit, and renders pinned across builds.
#include "product/tarnwel.h"
#include "tests/plugin_fixture.h"
#include "tests/reverb_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using namespace reverb_rig;

constexpr float kRate = 44100.0f;
constexpr double kRateD = 44100.0;

// Runs the unit warm on silence until its parameter glides have settled (the size glide takes
// the longest, 250 ms; 2 s leave it within its float resolution).
Rig& settle(Rig& rig) {
    rig.silence(static_cast<size_t>(2.0f * rig.sampleRate));
    return rig;
}

TEST(Reverb, ColdUnitPassesSeriesUntouchedAndGivesSilenceInParallel) {
    Rig rig(kRate, with([](Settings& s) { s.on = false; }));
    Noise noise(7);
    Stereo in(4096);
    for (size_t i = 0; i < in.size(); ++i) {
        in.left[i] = noise.next();
        in.right[i] = noise.next() * 1e-40f; // subnormals must pass bit for bit as well
    }
    in.left[100] = std::numeric_limits<float>::quiet_NaN();
    in.right[200] = std::numeric_limits<float>::infinity();

    const Stereo series = rig.run(in, false);
    EXPECT_EQ(0, std::memcmp(series.left.data(), in.left.data(), in.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(series.right.data(), in.right.data(), in.size() * sizeof(float)));

    const Stereo parallel = rig.run(in, true);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(0.0f, parallel.left[i]) << i;
        ASSERT_EQ(0.0f, parallel.right[i]) << i;
    }
    EXPECT_TRUE(rig.reverb.isCold());
}

TEST(Reverb, BuffersAreSizedForTheRate) {
    struct Case {
        float rate;
        int32_t tankSize, tankMax, preSize, preMax, diffSize, diffMax, shimSize, shimMax, reverse;
        float grain;
    };
    const Case cases[] = {
        {44100.0f, 16384, 8820, 16384, 11907, 2048, 1323, 4096, 2874, 119134, 2866.5f},
        {48000.0f, 16384, 9600, 16384, 12960, 2048, 1440, 4096, 3128, 129664, 3120.0f},
        {96000.0f, 32768, 19200, 32768, 25920, 4096, 2880, 8192, 6248, 259264, 6240.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        dsp::Reverb reverb;
        reverb.prepare(c.rate);
        EXPECT_EQ(c.tankSize, reverb.tankLines().size());
        EXPECT_EQ(c.tankMax, reverb.tankLines().maxDelaySamples());
        EXPECT_EQ(c.preSize, reverb.preDelayLine().size());
        EXPECT_EQ(c.preMax, reverb.preDelayLine().maxDelaySamples());
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(c.diffSize, reverb.diffuserLine(k).size());
            EXPECT_EQ(c.diffMax, reverb.diffuserLine(k).maxDelaySamples());
        }
        EXPECT_EQ(c.shimSize, reverb.shifter().buffer().size());
        EXPECT_EQ(c.shimMax, reverb.shifter().buffer().maxDelaySamples());
        EXPECT_NEAR(c.grain, reverb.shifter().grainSamples(), 0.001f);
        EXPECT_EQ(c.reverse, reverb.reverseBufferCapacity());
    }
}

// The coefficient functions against the figures the design is built on.
TEST(Reverb, SizeDelayGainAndLevelCurves) {
    const float hall60 = dsp::reverbSizeTarget(1.0f, 60.0f);
    EXPECT_NEAR(0.8874f, hall60, 5e-5f);
    EXPECT_NEAR(0.35f, dsp::reverbSizeTarget(1.0f, 0.0f), 1e-5f);
    EXPECT_NEAR(1.65f, dsp::reverbSizeTarget(1.0f, 100.0f), 1e-4f);
    EXPECT_NEAR(2.31f, dsp::reverbSizeTarget(1.4f, 100.0f),
                2e-4f); // largest: the 2.5 cap never binds

    EXPECT_NEAR(1240.6f, dsp::tankNominalDelay(hall60, 0, kRate), 0.05f);
    EXPECT_NEAR(2868.5f, dsp::tankNominalDelay(hall60, 7, kRate), 0.05f);
    EXPECT_NEAR(0.9418f, dsp::tankLineGain(dsp::tankNominalDelay(hall60, 0, kRate), 3.0f, kRate),
                5e-5f);
    EXPECT_NEAR(0.8705f, dsp::tankLineGain(dsp::tankNominalDelay(hall60, 7, kRate), 3.0f, kRate),
                5e-5f);

    const struct {
        float decay, level;
    } levels[] = {{0.2f, 2.61f}, {0.42f, 2.61f}, {3.0f, 1.45f}, {16.5f, 0.87f}, {30.0f, 0.87f}};
    for (const auto& l : levels)
        EXPECT_NEAR(l.level, dsp::reverbOutputLevel(l.decay), 2e-3f) << l.decay;

    const struct {
        float ms, rate;
        int32_t length;
    } segments[] = {{700.0f, 44100.0f, 30870},
                    {150.0f, 44100.0f, 6615},
                    {2500.0f, 96000.0f, 240000},
                    {150.0f, 8000.0f, 2000}}; // below 2000 samples the floor takes over
    for (const auto& s : segments) {
        dsp::Reverb reverb;
        reverb.prepare(s.rate);
        EXPECT_EQ(s.length, dsp::reverseSegmentLength(s.ms, s.rate, reverb.reverseBufferCapacity()))
            << s.ms << " ms at " << s.rate;
    }
}

// An impulse through "Hall" at 60 % with damping, diffusion and modulation at their minimum: each
// tank line shows up once, at pre-delay + the four diffuser delays + its own nominal delay, with
// the area 0.42 (injection) * (1 - g^2)^4 (the diffusers' main path) * a(i) * G. Lines 0..5 arrive
// before the first second pass (2 x line 0), so each is seen alone; all arrive with a + sign.
TEST(Reverb, ImpulseResponseShowsEachTankLineAtItsDelayAndGain) {
    const float preDelaysMs[] = {0.0f, 20.0f};
    for (float preMs : preDelaysMs) {
        SCOPED_TRACE(preMs);
        Rig rig(kRate, with([&](Settings& s) {
                    s.type = kind("Hall");
                    s.size = 60.0f;
                    s.decaySeconds = 3.0f;
                    s.damping = 0.0f;
                    s.diffusion = 0.0f;
                    s.modulation = 0.0f;
                    s.lowCutHz = 20.0f;
                    s.mix = 100.0f;
                    s.preDelayMs = preMs;
                }));
        settle(rig);
        Stereo in(6000);
        in.left[0] = in.right[0] = 1.0f;
        const Stereo out = rig.run(in, true);

        const float size = dsp::reverbSizeTarget(1.0f, 60.0f);
        const float spread = 0.6f + 0.4f * size;
        const float g = 0.15f;
        // "Pre-Delay" 0 reads 2 samples back: the interpolator's reach.
        const double pre = preMs == 0.0f ? 2.0 : static_cast<double>(preMs * 0.001f * kRate);
        for (int32_t line = 0; line < 6; ++line) {
            const bool left = line % 2 == 0;
            const std::vector<float>& y = left ? out.left : out.right;
            double expected = pre;
            for (float ms : dsp::kDiffuserDelayMs)
                expected += static_cast<double>(spread * ms * 0.001f * kRate *
                                                (left ? 1.0f : dsp::kRightDiffuserStretch));
            const float nominal = dsp::tankNominalDelay(size, line, kRate);
            expected += static_cast<double>(nominal);

            // The arrival's cluster (interpolator and damping spread it over a few samples),
            // over the level just before it: the 20 Hz low cut leaves a slow undershoot behind
            // every earlier arrival.
            const auto centre = static_cast<size_t>(std::lround(expected));
            double baseline = 0.0;
            for (size_t i = centre - 20; i < centre - 8; ++i)
                baseline += static_cast<double>(y[i]) / 12.0;
            double area = 0.0, moment = 0.0;
            for (size_t i = centre - 4; i <= centre + 3; ++i) {
                area += static_cast<double>(y[i]) - baseline;
                moment += (static_cast<double>(y[i]) - baseline) * static_cast<double>(i);
            }
            const double expectedArea =
                0.42 * std::pow(1.0 - static_cast<double>(g * g), 4.0) *
                static_cast<double>(dsp::tankLineGain(nominal, 3.0f, kRate) *
                                    dsp::reverbOutputLevel(3.0f));
            // The settled size smoother rests 0.04 % below its target (float resolution of the
            // glide), which moves each arrival early by that share of its tank delay; the damping
            // filter at 16 kHz delays it by 0.1 sample.
            EXPECT_NEAR(expected, moment / area, 0.0005 * static_cast<double>(nominal) + 0.3)
                << "line " << line;
            // The low cut's own undershoot takes 1 to 2 % within the window. Line 5 lands 3 samples
            // from a secondary diffuser echo, so its area is not measured.
            if (line < 5) {
                EXPECT_NEAR(expectedArea, area, 0.03 * expectedArea) << "line " << line;
            }
        }
    }
}

// The unit keeps what it derives from the smoothed size and decay while those stay bit for bit
// the same; a new rate must not inherit it. Glides settled at 44.1 kHz stay settled at the higher
// rates (their smaller steps round away too), so only a fresh derivation moves the first echo of
// tank line 0, the shortest and the first to reach the left output, to its delay at the new rate.
TEST(Reverb, PreparingAtANewRatePlacesTheTankAtThatRate) {
    for (const float rate : {96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        Rig rig(kRate, with([](Settings& s) {
                    s.type = kind("Hall");
                    s.size = 60.0f;
                    s.modulation = 0.0f;
                    s.mix = 100.0f;
                    s.preDelayMs = 0.0f;
                }));
        settle(rig);
        rig.reverb.prepare(rate);
        // The impulse comes after the next parameter block, which warms the re-prepared unit.
        const size_t at = kBlock;
        Stereo in(static_cast<size_t>(0.1f * rate));
        in.left.at(at) = in.right.at(at) = 1.0f;
        const Stereo out = rig.run(in, true);
        size_t first = at;
        while (first < out.size() && out.left[first] == 0.0f) ++first;
        first -= at;
        // Pre-delay 2 samples plus the nominal delay; the two interpolated reads (pre-delay and
        // tank) each reach up to 2 samples ahead, the settled size rests 0.04 % below its target.
        const float expected =
            2.0f + dsp::tankNominalDelay(dsp::reverbSizeTarget(1.0f, 60.0f), 0, rate);
        EXPECT_NEAR(expected, static_cast<float>(first), 6.0f);
    }
}

// RT60 from the Schroeder energy decay curve of the impulse response, fitted from -5 to -25 dB.
// The analysis low-passes the output (two one-poles at 300 Hz) so that the damping filters do not
// enter: each pass through a one-pole costs a little more the higher the frequency (even at the
// 16 kHz of damping 0 that is 4 % of the decay rate at 1 kHz for long decays), and in the low band
// the tank falls by 60 dB in 1.08 x "Verb Decay".
double measuredRt60(float decaySeconds, float dampingPercent, float renderSeconds) {
    Rig rig(kRate, with([&](Settings& s) {
                s.type = kind("Hall");
                s.decaySeconds = decaySeconds;
                s.damping = dampingPercent;
                s.mix = 100.0f;
                s.preDelayMs = 0.0f;
            }));
    // The line gains follow D / T, so the decay rate does not wait for the size glide; 1 s
    // settles the 120 ms decay glide.
    rig.silence(static_cast<size_t>(kRate));
    Stereo in = rig.seconds(renderSeconds);
    in.left[0] = in.right[0] = 1.0f;
    const Stereo out = rig.run(in, true);

    const double a = 1.0 - std::exp(-2.0 * M_PI * 300.0 / kRateD);
    std::vector<double> energy(out.size());
    double l1 = 0, l2 = 0, r1 = 0, r2 = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        l1 += a * (static_cast<double>(out.left[i]) - l1);
        l2 += a * (l1 - l2);
        r1 += a * (static_cast<double>(out.right[i]) - r1);
        r2 += a * (r1 - r2);
        energy[i] = l2 * l2 + r2 * r2;
    }
    std::vector<double> edc(out.size());
    double tail = 0.0;
    for (size_t i = out.size(); i-- > 0;) edc[i] = (tail += energy[i]);
    std::vector<double> t, db;
    for (size_t i = 0; i < out.size(); ++i) {
        const double level = 10.0 * std::log10(edc[i] / edc[0]);
        if (level <= -5.0 && level >= -25.0) {
            t.push_back(static_cast<double>(i) / kRateD);
            db.push_back(level);
        }
    }
    double mt = 0, md = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        mt += t[i];
        md += db[i];
    }
    mt /= static_cast<double>(t.size());
    md /= static_cast<double>(t.size());
    double num = 0, den = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        num += (t[i] - mt) * (db[i] - md);
        den += (t[i] - mt) * (t[i] - mt);
    }
    return -60.0 / (num / den);
}

TEST(Reverb, DecayTimeFollowsVerbDecay) {
    // With damping 0 the line filters sit at 16 kHz and the measured band decays as designed;
    // at the default 50 % (4.4 kHz) they take a little more per pass, the more so the longer
    // the decay (more passes per second of decay).
    const struct {
        float decay, damping, render;
        double low, high; // measured RT60 over 1.08 x decay
    } cases[] = {{0.5f, 0.0f, 1.0f, 0.96, 1.04},
                 {3.0f, 0.0f, 2.5f, 0.96, 1.04},
                 {8.0f, 0.0f, 5.5f, 0.96, 1.04},
                 {3.0f, 50.0f, 2.5f, 0.9, 1.0},
                 {8.0f, 50.0f, 5.5f, 0.9, 1.0}};
    for (const auto& c : cases) {
        const double rt60 = measuredRt60(c.decay, c.damping, c.render);
        const double design = 1.08 * static_cast<double>(c.decay);
        std::printf("Verb Decay %.1f s, damping %.0f %%: RT60 %.3f s (1.08 x decay = %.3f s)\n",
                    static_cast<double>(c.decay), static_cast<double>(c.damping), rt60, design);
        EXPECT_GE(rt60, c.low * design) << c.decay << " s, damping " << c.damping;
        EXPECT_LE(rt60, c.high * design) << c.decay << " s, damping " << c.damping;
    }
}

// Two units that differ only in type "Hall" and "Reverse" (identical rows of the type table) see
// the same input: the forward output of the first is what the second records. At 100 % mix the
// reverse unit's serial output must be exactly the two players' sin^2-weighted backward reads of
// that record, times 1.1, voices starting at frames 0, L/2, L, ... alternately, and nothing else.
TEST(Reverb, ReversePlaysOverlappingBackwardSegmentsOnly) {
    const Settings common = with([](Settings& s) {
        s.mix = 100.0f;
        s.reverseMs = 150.0f;
    });
    Rig forward(kRate, common);
    Rig reversed(kRate, common);
    forward.settings.type = kind("Hall");
    reversed.settings.type = kind("Reverse");

    const uint32_t seed = 20261230;
    Noise noise(seed);
    Stereo in(static_cast<size_t>(2.5f * kRate));
    for (size_t i = 0; i < in.size(); ++i) {
        in.left[i] = 0.5f * noise.next();
        in.right[i] = 0.5f * noise.next();
    }
    const Stereo record = forward.run(in, true); // forward wet, times the settled fade x mix
    const Stereo out = reversed.run(in, false);
    const int32_t length = reversed.reverb.reverseSegment();
    ASSERT_EQ(6615, length);
    const int32_t half = length / 2;

    // Check frames whose segments were recorded after the fades settled (first 1 s).
    const auto from = static_cast<int32_t>(kRate) + 2 * length;
    double worst = 0.0, signal = 0.0;
    for (int32_t n = from; n < static_cast<int32_t>(in.size()); ++n) {
        double l = 0.0, r = 0.0;
        for (int32_t voice = 0; voice < 2; ++voice) {
            // The most recent start of this voice at or before n.
            int32_t start = (n / half) * half;
            if ((start / half) % 2 != voice) start -= half;
            const int32_t k = n - start;
            if (k >= length) continue;
            const double s = std::sin(M_PI * k / length);
            l += static_cast<double>(record.left[static_cast<size_t>(start - 1 - k)]) * s * s;
            r += static_cast<double>(record.right[static_cast<size_t>(start - 1 - k)]) * s * s;
        }
        worst = std::max(
            {worst, std::fabs(1.1 * l - static_cast<double>(out.left[static_cast<size_t>(n)])),
             std::fabs(1.1 * r - static_cast<double>(out.right[static_cast<size_t>(n)]))});
        signal = std::max(signal, std::fabs(1.1 * l));
    }
    // The fade and mix glides rest 5e-5 below 1 (float resolution), which leaves that share of
    // the dry input (amplitude 0.5) and scales the recorded reference by as much.
    EXPECT_LT(worst, 1e-4) << "seed " << seed << ", largest reversed sample " << signal;
    EXPECT_GT(signal, 0.05);
}

TEST(Reverb, SwitchingOffAndOnKeepsTheTailAndPrepareStartsFromSilence) {
    Rig toggled(kRate, with([](Settings& s) { s.mix = 100.0f; }));
    Rig steady(kRate, with([](Settings& s) { s.mix = 100.0f; }));
    Noise noise(3);
    Stereo burst(static_cast<size_t>(0.3f * kRate));
    for (size_t i = 0; i < burst.size(); ++i) burst.left[i] = burst.right[i] = noise.next();
    toggled.run(burst, true);
    steady.run(burst, true);

    toggled.settings.on = false;
    const Stereo off = toggled.silence(static_cast<size_t>(0.3f * kRate));
    steady.silence(static_cast<size_t>(0.3f * kRate));
    EXPECT_LT(rms(off.left, off.size() - 2048), 1e-4); // faded out ...

    toggled.settings.on = true;
    const Stereo back = toggled.silence(static_cast<size_t>(0.3f * kRate));
    const Stereo reference = steady.silence(static_cast<size_t>(0.3f * kRate));
    // ... but the network kept running: once the fade is back the two tails agree.
    const size_t late = back.size() - 2048;
    EXPECT_GT(rms(reference.left, late), 1e-3);
    for (size_t i = late; i < back.size(); ++i)
        ASSERT_NEAR(reference.left[i], back.left[i], 1e-4f * std::fabs(reference.left[i]) + 1e-7f)
            << i;

    toggled.reverb.prepare(kRate);
    EXPECT_TRUE(toggled.reverb.isCold());
    const Stereo fresh = toggled.silence(static_cast<size_t>(0.5f * kRate));
    EXPECT_FALSE(toggled.reverb.isCold());
    for (size_t i = 0; i < fresh.size(); ++i)
        ASSERT_EQ(0.0f, fresh.left[i] + std::fabs(fresh.right[i])) << i;
}

// Every setting at its lowest, at its highest (each 30 % of the time) or anywhere between; the
// choices one step beyond their tables too.
Settings chaosSettings(testing_support::Random& random) {
    const auto pick = [&](float low, float high) {
        const float p = random.unit();
        return p < 0.3f ? low : p < 0.6f ? high : low + (high - low) * random.unit();
    };
    const auto choice = [&](int32_t count) {
        return static_cast<int32_t>(std::floor(pick(-1.0f, static_cast<float>(count) + 0.99f)));
    };
    Settings s;
    s.on = random.unit() < 0.7f;
    s.type = choice(dsp::kNumReverbTypes);
    s.mix = pick(0.0f, 100.0f);
    s.decaySeconds = pick(0.2f, 30.0f);
    s.size = pick(0.0f, 100.0f);
    s.preDelayMs = pick(0.0f, 250.0f);
    s.damping = pick(0.0f, 100.0f);
    s.lowCutHz = pick(20.0f, 1000.0f);
    s.modulation = pick(0.0f, 100.0f);
    s.diffusion = pick(0.0f, 100.0f);
    s.shimmer = pick(0.0f, 100.0f);
    s.shimmerPitch = choice(dsp::kNumShimmerPitches);
    s.shimmerTone = pick(0.0f, 100.0f);
    s.reverseMs = pick(150.0f, 2500.0f);
    return s;
}

// Samples a host should never send, as short bursts; and a run where every parameter jumps to an
// extreme or a random value every block, the type changes every block and bad samples are mixed
// in. The output stays finite throughout, and afterwards the unit sounds as a fresh one does.
TEST(Reverb, BadInputAndParameterChaosLeaveTheTailFiniteAndRecoverable) {
    const Settings sane = with([](Settings& s) {
        s.on = true;
        s.type = kind("Hall");
        s.decaySeconds = 0.2f;
        s.mix = 100.0f;
        s.preDelayMs = 0.0f;
    });
    Stereo probe(8192);
    Noise probeNoise(99);
    for (size_t i = 0; i < probe.size(); ++i)
        probe.left[i] = probe.right[i] = 0.5f * probeNoise.next();
    Rig reference(kRate, sane);
    settle(reference);
    const double expected = rms(reference.run(probe, true).left);

    const float bad[] = {
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 1e30f,
        std::numeric_limits<float>::max(),       -std::numeric_limits<float>::max()};
    const uint32_t seed = testing_support::testSeed(0xC4A05u, "reverb parameter chaos");
    testing_support::Random random(seed);

    for (int32_t variant = 0; variant < 7; ++variant) {
        const bool chaos = variant == 6;
        SCOPED_TRACE(chaos ? "parameter chaos, seed " + std::to_string(seed)
                           : "bad sample " + std::to_string(bad[variant]));
        Rig rig(kRate, sane);
        double peak = 0.0;
        auto check = [&](const Stereo& out) {
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]))
                    << "frame " << i;
                peak = std::max({peak, std::fabs(static_cast<double>(out.left[i])),
                                 std::fabs(static_cast<double>(out.right[i]))});
            }
        };
        for (int32_t block = 0; block < (chaos ? 1200 : 16); ++block) {
            Stereo in(kBlock);
            for (size_t i = 0; i < in.size(); ++i) in.left[i] = in.right[i] = random.unit() - 0.5f;
            if (chaos) {
                rig.settings = chaosSettings(random);
                if (block % 7 == 0) in.left[static_cast<size_t>(block % kBlock)] = bad[block % 6];
            } else if (block == 8) {
                std::fill(in.left.begin(), in.left.end(), bad[variant]);
                in.right[10] = bad[variant];
            }
            check(rig.run(in, true));
        }
        // Held to the input limit, nothing the tank can resonate on gets near a float's range.
        EXPECT_LT(peak, 1e11);

        // Back to the reference settings, every reverb parameter included; 1.5 s of silence
        // drain the tail of a held huge input at the shortest decay.
        rig.settings = reference.settings;
        check(rig.silence(static_cast<size_t>(1.5f * kRate)));
        const Stereo after = rig.run(probe, true);
        check(after);
        EXPECT_NEAR(expected, rms(after.left), 0.12 * expected);
    }
}

// Series: the reverb's own dry/wet mix is the output. Parallel: the dry input plus the wet share.
// At 100 % mix their difference is the dry input (times the fixed output scale).
TEST(Reverb, EngineRunsTheReverbInSeriesAndInParallel) {
    constexpr int32_t kFrames = 512;
    auto render = [](float routing, const std::vector<float>& input) {
        auto plugin = testing_support::newInstance();
        const int32_t echoOn = plugin->findParameter("econ");
        const int32_t delayOn = plugin->findParameter("dlon");
        if (echoOn >= 0) plugin->setParameter(echoOn, 0.0f);
        if (delayOn >= 0) plugin->setParameter(delayOn, 0.0f);
        plugin->setParameter(plugin->findParameter("rvmix"), 1.0f);
        plugin->setParameter(plugin->findParameter("route"), routing);
        plugin->setSampleRate(44100.0);
        plugin->setBlockSize(kFrames);
        plugin->resume();
        testing_support::StereoBuffers io(kFrames);
        std::vector<float> out;
        for (int32_t block = 0; block < 200; ++block) {
            const size_t at = static_cast<size_t>(block) * kFrames;
            for (int32_t i = 0; i < kFrames; ++i)
                io.inL()[i] = io.inR()[i] = input[at + static_cast<size_t>(i)];
            plugin->process(io.in, io.out, kFrames);
            out.insert(out.end(), io.outL(), io.outL() + kFrames);
        }
        EXPECT_TRUE(io.guardsIntact());
        return out;
    };
    std::vector<float> input(200 * kFrames);
    Noise noise(5);
    for (float& x : input) x = 0.1f * noise.next();
    const std::vector<float> series = render(0.0f, input);
    const std::vector<float> parallel = render(1.0f, input);
    ASSERT_EQ(series.size(), parallel.size());
    double wet = 0.0;
    for (size_t i = input.size() / 2; i < input.size(); ++i) {
        ASSERT_NEAR(input[i] * tarnwel::kOutputScale, parallel[i] - series[i], 2e-5f) << i;
        wet += static_cast<double>(series[i]) * static_cast<double>(series[i]);
    }
    EXPECT_GT(wet, 1e-3); // the series output is the reverb's, not silence
}

// One render of each kind of type from the cold start, pinned by a hash of every output bit: the
// native, 32-bit and 64-bit ARM builds compute the same samples.
TEST(Reverb, RendersAreIdenticalOnEveryBuild) {
    const struct {
        const char* type;
        uint64_t hash;
    } cases[] = {{"Hall", 0x4c34bf61461bfb41ull},
                 {"Shimmer", 0xbc640d0437432cc3ull},
                 {"Reverse", 0x8f9e5e6b70f1a302ull}};
    for (const auto& c : cases) {
        Rig rig(kRate, with([&](Settings& s) {
                    s.type = kind(c.type);
                    s.shimmer = 80.0f;
                    s.reverseMs = 150.0f;
                }));
        Noise noise(11);
        Stereo in(static_cast<size_t>(0.4f * kRate));
        for (size_t i = 0; i < in.size() / 4; ++i) {
            in.left[i] = 0.5f * noise.next();
            in.right[i] = 0.5f * noise.next();
        }
        const Stereo out = rig.run(in, false);
        uint64_t hash = 1469598103934665603ull;
        for (size_t i = 0; i < out.size(); ++i)
            for (float v : {out.left[i], out.right[i]}) {
                uint32_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                hash = (hash ^ bits) * 1099511628211ull;
            }
        std::printf("type %s: render hash 0x%016llx\n", c.type,
                    static_cast<unsigned long long>(hash));
        EXPECT_EQ(c.hash, hash) << "type " << c.type;
    }
}

} // namespace
