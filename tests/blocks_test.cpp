// The shared building blocks: delay line sizing and interpolation, smoothing and one-pole
// coefficients, the biquad's pass-through, float-to-int conversion and the portable tanh.
#include "dsp/blocks.h"
#include "dsp/digital_delay.h"
#include "dsp/shimmer.h"
#include "dsp/tape_echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(DelayLine, SizeIsThePowerOfTwoThatHoldsTheInterpolatorsReach) {
    struct Case {
        int32_t maxDelay;
        int32_t size;
    };
    // The reach of a read at maxDelay is maxDelay + 1 behind, plus the sample written next.
    for (const Case c : {Case{0, 16}, Case{8, 16}, Case{9, 32}, Case{8820, 16384},
                         Case{11907, 16384}, Case{1323, 2048}, Case{63940, 65536}}) {
        dsp::DelayLine line;
        line.allocate(c.maxDelay);
        EXPECT_EQ(line.size(), c.size) << c.maxDelay;
        EXPECT_EQ(line.maxDelaySamples(), c.maxDelay);
    }
}

TEST(DelayLine, WholeDelaysReturnStoredSamplesAcrossTheWrap) {
    dsp::DelayLine line;
    line.allocate(20); // 32 samples: the positions wrap several times below
    for (int i = 0; i < 100; ++i) {
        // Every read comes before the write of its sample.
        if (i >= 20) {
            EXPECT_EQ(line.read(20.0f), static_cast<float>(i - 20)) << i;
            EXPECT_EQ(line.read(2.0f), static_cast<float>(i - 2)) << i;
        }
        line.write(static_cast<float>(i));
    }
}

TEST(DelayLine, ReadsAreClampedAndInterpolateCubically) {
    dsp::DelayLine line;
    line.allocate(40);
    // A parabola is reproduced exactly by the cubic Hermite (Catmull-Rom) interpolator.
    for (int i = 0; i < 64; ++i) line.write(static_cast<float>(i * i) * 0.01f);
    const auto expected = [](float position) { return position * position * 0.01f; };
    // writeIndex is 64 & 63 = 0; the last sample written (63) sits one sample behind.
    EXPECT_NEAR(line.read(10.25f), expected(64.0f - 10.25f), 2e-4f);
    EXPECT_NEAR(line.read(3.5f), expected(60.5f), 2e-4f);
    EXPECT_EQ(line.read(0.0f), line.read(2.0f));
    EXPECT_EQ(line.read(-5.0f), line.read(2.0f));
    EXPECT_EQ(line.read(std::numeric_limits<float>::quiet_NaN()), line.read(2.0f));
    EXPECT_EQ(line.read(1e9f), line.read(40.0f));
    line.clear();
    EXPECT_EQ(line.read(7.3f), 0.0f);
}

TEST(StereoDelayLine, EachChannelReadsWhatADelayLineReads) {
    // Bit for bit (and a mono line's paired reads as its single ones), for whole and fractional
    // delays, across the wrap and the mirrored frames, and for delays the read clamps.
    for (const int32_t maxDelay : {8, 20, 1000}) {
        dsp::StereoDelayLine stereo;
        dsp::DelayLine left, right;
        stereo.allocate(maxDelay);
        left.allocate(maxDelay);
        right.allocate(maxDelay);
        ASSERT_EQ(stereo.size(), left.size());
        const auto hi = static_cast<float>(maxDelay);
        const float delays[] = {
            2.0f, 2.5f, 3.0f,  0.3f * hi, hi - 0.75f,
            hi,   0.0f, -3.0f, 1e9f,      std::numeric_limits<float>::quiet_NaN()};
        for (int i = 0; i < 5 * left.size(); ++i) {
            for (size_t k = 0; k < std::size(delays); ++k) {
                const float d = delays[k];
                const dsp::Float2 both = stereo.read(d);
                const float l = left.read(d);
                const float r = right.read(d);
                const auto where = ::testing::Message() << maxDelay << " " << i << " " << d;
                const float bothL = both[0], bothR = both[1];
                ASSERT_EQ(std::memcmp(&bothL, &l, sizeof l), 0) << where;
                ASSERT_EQ(std::memcmp(&bothR, &r, sizeof r), 0) << where;
                // A mono line's two reads side by side, against a second delay of the table.
                const float e = delays[(k + 4) % std::size(delays)];
                const dsp::Float2 pair = left.readPair(d, e);
                const float pairA = pair[0], pairB = pair[1], alone = left.read(e);
                ASSERT_EQ(std::memcmp(&pairA, &l, sizeof l), 0) << where;
                ASSERT_EQ(std::memcmp(&pairB, &alone, sizeof l), 0) << where << " " << e;
            }
            const float x = std::sin(0.37f * static_cast<float>(i));
            stereo.write(x, -0.5f * x);
            left.write(x);
            right.write(-0.5f * x);
        }
        stereo.clear();
        EXPECT_EQ(stereo.read(3.5f)[0], 0.0f);
    }
}

// Delays on and beside the powers of two where the read position's rounding changes, with
// fractions that use every bit, up to the line's largest.
std::vector<float> delaysBesidePowersOfTwo(int32_t maxDelay, float smallestPower) {
    const auto hi = static_cast<float>(maxDelay);
    std::vector<float> delays = {2.0f, 2.5f, 3.0f, 7.999999f, 8.0f, 8.000001f, hi};
    for (float d = smallestPower; d < hi; d *= 2.0f)
        for (const float x : {std::nextafter(d, 0.0f), d, std::nextafter(d, hi), d * 1.37913f})
            if (x <= hi) delays.push_back(x);
    delays.push_back(std::nextafter(hi, 0.0f));
    return delays;
}

// Holds delay d on both channels (and d, e on one each) from every startEvery-th write position
// over two passes of the line, and compares every held read with the frame-by-frame read of the
// same frame; the first difference, or nothing. sample(k) is what frame k always holds.
template <typename Sample>
std::string firstHeldMismatch(dsp::StereoDelayLine& line, float d, float e, int32_t startEvery,
                              const Sample& sample) {
    struct Active {
        dsp::HeldRead both, left, right;
        int32_t start, stretch;
    };
    const int32_t frames = line.size();
    std::vector<Active> active;
    for (int32_t w = 0; w < 2 * frames; ++w) {
        if (w % startEvery == 0) {
            Active a{};
            a.start = w;
            a.stretch = line.hold(d, a.both);
            a.stretch = std::min({a.stretch, line.hold(d, a.left), line.hold(e, a.right)});
            if (a.stretch < 1) return "a hold of no frames at " + std::to_string(w);
            active.push_back(a);
        }
        const dsp::Float2 want = line.readClamped(d);
        const dsp::Float2 wantEach = line.readClampedEach(d, e);
        for (const Active& a : active) {
            const int32_t j = w - a.start;
            const dsp::Float2 got = line.readHeld(a.both, j);
            const dsp::Float2 gotEach = line.readHeldEach(a.left, a.right, j);
            if (std::memcmp(&got, &want, sizeof got) != 0 ||
                std::memcmp(&gotEach, &wantEach, sizeof got) != 0)
                return "held from " + std::to_string(a.start) + ", frame " + std::to_string(j) +
                       " of " + std::to_string(a.stretch);
        }
        line.write(sample(w % frames), -0.5f * sample(w % frames));
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](const Active& a) { return w + 1 - a.start >= a.stretch; }),
                     active.end());
    }
    return {};
}

TEST(StereoDelayLine, HeldReadsAreTheFrameByFrameReads) {
    // A hold started at many write positions must give, at every frame of its stretch, the bits
    // the frame-by-frame read gives there.
    struct Case {
        int32_t maxDelay;
        int32_t startEvery;  // frames between the starts of holds
        float smallestPower; // of the powers of two the delays sit beside
    };
    for (const Case c : {Case{20, 1, 16.0f}, Case{1440, 7, 16.0f}, Case{13000, 101, 16.0f}}) {
        dsp::StereoDelayLine line;
        line.allocate(c.maxDelay);
        const std::vector<float> delays = delaysBesidePowersOfTwo(c.maxDelay, c.smallestPower);
        // Each frame holds the same value whenever it is written, so the samples a held read
        // finds do not depend on when it reads them.
        const auto sample = [](int32_t k) { return std::sin(0.37f * static_cast<float>(k)); };
        for (int32_t k = 0; k < line.size(); ++k) line.write(sample(k), -0.5f * sample(k));
        for (size_t n = 0; n < delays.size(); ++n) {
            const float d = delays[n];
            const float e = delays[(n + 3) % delays.size()]; // the other channel's delay
            const std::string mismatch = firstHeldMismatch(line, d, e, c.startEvery, sample);
            EXPECT_EQ(mismatch, "") << line.size() << " frames, d " << d << ", e " << e;
        }
    }
}

TEST(Smoother, SettledExactlyWhenAStepChangesNoBit) {
    struct Case {
        float value, target, coefficient;
        bool settled;
    };
    const float below1 = std::nextafter(1.0f, 0.0f);
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case c : {
             Case{0.5f, 0.5f, 0.1f, true},
             Case{0.0f, 0.0f, 0.1f, true},
             Case{-0.0f, 0.0f, 0.1f, false},    // equal, yet a step turns -0 into +0
             Case{below1, 1.0f, 0.001f, false}, // a step that would stall lands on the target
             Case{below1, 1.0f, 1.0f, false},
             Case{1e-31f, 0.0f, 0.001f, false}, // within the glide's end of the target
             Case{inf, inf, 0.1f, false},       // inf - inf: a step makes a NaN
             Case{0.25f, 0.5f, 0.1f, false},
         }) {
        dsp::Smoother s;
        s.value = c.value;
        s.target = c.target;
        s.coefficient = c.coefficient;
        EXPECT_EQ(s.settled(), c.settled) << c.value << " -> " << c.target;
        const float before = s.value;
        s.step();
        EXPECT_EQ(std::memcmp(&before, &s.value, sizeof before) == 0, c.settled) << c.value;
    }
}

// Every glide ends exactly on its target, within a few time constants beyond where float steps
// would stall (a delay time in samples stalled 4 to 17 samples short for good): delay times,
// the echo's rate, the reverb's size and pre-delay, gains and fades, up and down.
TEST(Smoother, EveryGlideEndsOnItsTarget) {
    struct Glide {
        float tau, rate, from, to;
    };
    for (const Glide g : {
             Glide{0.09f, 48000.0f, 16800.0f, 24000.0f}, // Dly Time 350 -> 500 ms
             Glide{0.09f, 48000.0f, 480.0f, 96000.0f},   // Dly Time 10 -> 2000 ms
             Glide{0.09f, 48000.0f, 12000.0f, 16000.0f}, // 1/8 at 120, then 90 BPM
             Glide{0.09f, 44100.0f, 176400.0f, 4.0f},
             Glide{0.18f, 44100.0f, 1764.0f, 17640.0f}, // Echo Rate 40 -> 400 ms
             Glide{0.18f, 96000.0f, 38400.0f, 3840.0f},
             Glide{0.25f, 44100.0f, 0.0f, 1.6493f}, // Verb Size, from construction
             Glide{0.25f, 768000.0f, 2.31f, 0.1575f},
             Glide{0.08f, 44100.0f, 0.0f, 11025.0f},          // Pre-Delay 0 -> 250 ms
             Glide{0.025f, 44100.0f, 0.0f, 1.38f},            // Echo Volume
             Glide{0.02f, 44100.0f, 0.063095734f, 3.981072f}, // Output -24 -> +12 dB
             Glide{0.015f, 44100.0f, 0.0f, 1.0f},             // a fade in
             Glide{0.015f, 44100.0f, 1.0f, 0.0f},             // and out
             Glide{0.12f, 32000.0f, 30.0f, 0.2f},             // Verb Decay
         }) {
        dsp::Smoother s;
        s.setTimeConstant(g.tau, g.rate);
        s.value = g.from;
        s.target = g.to;
        // Float stalls come within a few time constants; 100 are far beyond any of them.
        const auto limit = static_cast<int64_t>(100.0f * g.tau * g.rate);
        int64_t steps = 0;
        while (!s.settled() && steps < limit) {
            s.step();
            ++steps;
        }
        EXPECT_EQ(s.value, g.to) << g.from << " -> " << g.to << " at " << g.rate << " Hz";
        EXPECT_TRUE(s.settled());
    }
}

TEST(FloorToInt, MatchesFloorAcrossTheRange) {
    for (const float p : {0.0f, 0.5f, 1.0f, -0.5f, -1.0f, -1.5f, 16777215.0f, -16777215.5f,
                          -8388607.5f, 3.999999f, -3.999999f, 1e9f, -1e9f})
        EXPECT_EQ(static_cast<float>(dsp::floorToInt(p)), std::floor(p)) << p;
}

TEST(Coefficients, SmootherAndOnePole) {
    EXPECT_EQ(dsp::smootherCoefficient(0.02f, 44100.0f), 1.0f - std::exp(-1.0f / 882.0f));
    EXPECT_EQ(dsp::smootherCoefficient(0.015f, 50.0f), 1.0f); // 0.75 samples: jump
    EXPECT_EQ(dsp::onePoleCoefficient(1000.0f, 48000.0f),
              1.0f - std::exp(-2.0f * dsp::kPi * 1000.0f / 48000.0f));
    // The cutoff is capped at 0.45 fs: 18000 Hz at 32000 Hz works at 14400 Hz.
    EXPECT_EQ(dsp::onePoleCoefficient(18000.0f, 32000.0f),
              dsp::onePoleCoefficient(14400.0f, 32000.0f));
}

TEST(Filters, OnePoleSettlesAndBiquadDefaultPassesThrough) {
    dsp::OnePole pole;
    pole.coefficient = dsp::onePoleCoefficient(100.0f, 44100.0f);
    float low = 0.0f;
    for (int i = 0; i < 44100; ++i) low = pole.lowPass(1.0f);
    // In float a small coefficient stalls a few ulp / coefficient short of the target.
    EXPECT_NEAR(low, 1.0f, 1e-5f);
    EXPECT_NEAR(pole.highPass(1.0f), 0.0f, 1e-5f);

    dsp::Biquad biquad;
    for (const float x : {0.3f, -1.0f, 1e-3f, 0.0f}) EXPECT_EQ(biquad.process(x), x);
}

TEST(Conversions, TruncationNeverLeavesInt32) {
    struct Case {
        float x;
        int32_t expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case c :
         {Case{63948.9f, 63948}, Case{-3.7f, -3}, Case{0.0f, 0}, Case{1e12f, INT32_MAX},
          Case{-1e12f, INT32_MIN}, Case{inf, INT32_MAX}, Case{-inf, INT32_MIN},
          Case{std::nanf(""), 0}, Case{-2147483648.0f, INT32_MIN}})
        EXPECT_EQ(dsp::truncToInt(c.x), c.expected) << c.x;
}

// Units in the last place between two floats, -0 and +0 counting as one.
int32_t ulpDistance(float a, float b) {
    const auto ordered = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, sizeof i);
        return i < 0 ? int64_t{INT32_MIN} - i : int64_t{i};
    };
    return static_cast<int32_t>(std::min<int64_t>(std::llabs(ordered(a) - ordered(b)), INT32_MAX));
}

TEST(PortableTanh, WithinOneUlpOfTheCorrectlyRoundedValue) {
    int32_t worst = 0;
    float worstAt = 0.0f;
    // Every 997th float from 0 to 12: covers the polynomial, the exponential form and the limit.
    uint32_t top;
    const float twelve = 12.0f;
    std::memcpy(&top, &twelve, sizeof top);
    for (uint32_t bits = 0; bits < top; bits += 997) {
        float x;
        std::memcpy(&x, &bits, sizeof x);
        for (const float v : {x, -x}) {
            const auto reference = static_cast<float>(std::tanh(static_cast<double>(v)));
            const int32_t d = ulpDistance(dsp::portableTanh(v), reference);
            if (d > worst) {
                worst = d;
                worstAt = v;
            }
        }
    }
    EXPECT_LE(worst, 1) << "at " << worstAt;
    EXPECT_TRUE(std::isnan(dsp::portableTanh(std::nanf(""))));
    EXPECT_EQ(dsp::portableTanh(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(dsp::portableTanh(-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE(std::signbit(dsp::portableTanh(-0.0f)));
}

// The portable sine and cosine against the double-precision library's, rounded to float: every
// 997th float of their domains, where the windows and the shelf designs take them.
TEST(PortableSine, WithinOneUlpOfTheCorrectlyRoundedValue) {
    const float top = std::nextafter(dsp::kPi, 4.0f);
    uint32_t last;
    std::memcpy(&last, &top, sizeof last);
    int32_t worstSin = 0, worstCos = 0;
    for (uint32_t bits = 0; bits <= last; bits += 997) {
        float x;
        std::memcpy(&x, &bits, sizeof x);
        for (const float v : {x, -x})
            worstSin = std::max(worstSin, ulpDistance(dsp::portableSin(v),
                                                      static_cast<float>(std::sin(double{v}))));
        if (x <= dsp::kPi)
            worstCos = std::max(worstCos, ulpDistance(dsp::portableCos(x),
                                                      static_cast<float>(std::cos(double{x}))));
    }
    EXPECT_LE(worstSin, 1);
    EXPECT_LE(worstCos, 1);
    EXPECT_EQ(dsp::portableSin(0.0f), 0.0f);
    EXPECT_EQ(dsp::portableSin(0.5f * dsp::kPi), 1.0f);
    EXPECT_EQ(dsp::portableCos(0.0f), 1.0f);
}

// The shimmer's phase floor is std::floor bit for bit: at and around the edges of its shortcuts,
// for both zeros and for values the shortcuts leave to the library.
TEST(PhaseFloor, BitForBitTheLibraryFloor) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : {0.0f, -0.0f, 1e-40f, -1e-40f, 0.5f, 0.99999994f, 1.0f, 1.5f, 1.9999999f,
                          2.0f, -0.5f, -1.0f, -1.0000001f, -7.25f, 12.5f, 1e30f, -inf, inf,
                          std::numeric_limits<float>::quiet_NaN()}) {
        const float a = dsp::phaseFloor(x), b = std::floor(x);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x;
    }
}

// The kernels over lane operations: every lane of the two- and four-lane forms computes the bits
// of the scalar form (the same source instantiated for float), whatever its neighbours hold.
std::vector<float> kernelInputs() {
    std::vector<float> x = {0.0f,
                            -0.0f,
                            1.5f,
                            -1.5f,
                            std::nextafter(1.5f, 0.0f),
                            0.625f,
                            std::nextafter(0.625f, 0.0f),
                            1e-38f,
                            1e30f,
                            -1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::nanf("")};
    for (float v = -2.0f; v <= 2.0f; v += 1.0f / 64.0f) x.push_back(v);
    return x;
}

// width: the lanes that count (a two-lane type may carry more in its register).
template <typename V, int width = static_cast<int>(sizeof(V) / sizeof(float)), typename Kernel,
          typename Scalar>
void expectLanesAreScalar(const Kernel& kernel, const Scalar& scalar, const char* what) {
    const std::vector<float> x = kernelInputs();
    const auto input = [&](size_t i, int lane) {
        return x[(i + 7 * static_cast<size_t>(lane)) % x.size()];
    };
    for (size_t i = 0; i < x.size(); ++i) {
        V v{};
        for (int lane = 0; lane < width; ++lane) v[lane] = input(i, lane);
        const V y = kernel(v);
        for (int lane = 0; lane < width; ++lane) {
            const float want = scalar(input(i, lane));
            const float got = y[lane];
            EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0)
                << what << ", " << width << " lanes, lane " << lane << ": " << input(i, lane);
        }
    }
}

TEST(Kernels, CubicClipIsBoundedOddAndFlatAtTheKneeInEveryLane) {
    const auto clip = [](float x) { return dsp::cubicClip<dsp::Lanes<float>>(x); };
    EXPECT_EQ(clip(1.5f), 1.0f);
    EXPECT_EQ(clip(-1.5f), -1.0f);
    EXPECT_EQ(clip(1e30f), 1.0f);
    EXPECT_EQ(clip(-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE(std::isnan(clip(std::nanf(""))));
    EXPECT_FLOAT_EQ(clip(0.75f), 0.6875f);
    EXPECT_NEAR(clip(1.4999f), 1.0f, 1e-7f); // zero slope where it meets 1
    float previous = -1.0f;
    for (float x = -2.0f; x <= 2.0f; x += 1.0f / 64.0f) {
        const float y = clip(x);
        EXPECT_GE(y, previous) << x;
        EXPECT_LE(std::fabs(y), 1.0f) << x;
        EXPECT_EQ(clip(-x), -y) << x;
        previous = y;
    }
    expectLanesAreScalar<dsp::Float2>(
        [](dsp::Float2 v) { return dsp::cubicClip<dsp::Lanes<dsp::Float2>>(v); }, clip, "clip");
    expectLanesAreScalar<dsp::Float4>(
        [](dsp::Float4 v) { return dsp::cubicClip<dsp::Lanes<dsp::Float4>>(v); }, clip, "clip");
    // The build's own instruction set (SSE2 on x86_64, NEON on 64-bit ARM).
    using Native = dsp::NativeLanes4;
    expectLanesAreScalar<Native::Vec>([](Native::Vec v) { return dsp::cubicClip<Native>(v); }, clip,
                                      "clip, native lanes");
    using Native2 = dsp::NativeLanes2;
    expectLanesAreScalar<Native2::Vec, 2>([](Native2::Vec v) { return dsp::cubicClip<Native2>(v); },
                                          clip, "clip, native pairs");
}

TEST(Kernels, TanhLanesAreTheScalarTanh) {
    // Two lanes take the polynomial together only when both are in its range; otherwise each
    // takes the scalar form, so a lane's result never depends on the other's.
    expectLanesAreScalar<dsp::Float2>([](dsp::Float2 v) { return dsp::portableTanh2(v); },
                                      [](float x) { return dsp::portableTanh(x); }, "tanh");
    const auto polynomial = [](float a) { return dsp::tanhPolynomial<dsp::Lanes<float>>(a); };
    expectLanesAreScalar<dsp::Float4>(
        [](dsp::Float4 v) { return dsp::tanhPolynomial<dsp::Lanes<dsp::Float4>>(v); }, polynomial,
        "tanh polynomial");
    using Native = dsp::NativeLanes4;
    expectLanesAreScalar<Native::Vec>([](Native::Vec v) { return dsp::tanhPolynomial<Native>(v); },
                                      polynomial, "tanh polynomial, native lanes");
    // The build's own pairs take the same two ways, and so do the pairs of the block paths.
    using Native2 = dsp::NativeLanes2;
    expectLanesAreScalar<Native2::Vec, 2>(
        [](Native2::Vec v) { return dsp::portableTanhLanes<Native2>(v); },
        [](float x) { return dsp::portableTanh(x); }, "tanh, native pairs");
}

// The four-lane moves, conversions and gathers the reverb's tank and its four-frame steps are
// written with: the build's own lanes give the generic type's lanes, bit for bit.
TEST(Kernels, NativeFourLaneOperationsAreTheGenericOnes) {
    using G = dsp::Lanes<dsp::Float4>;
    using N = dsp::NativeLanes4;
    const std::vector<float> x = kernelInputs();
    const auto same = [](G::Vec want, N::Vec got, const char* what, size_t i) {
        float w[4], g[4];
        G::store(w, want);
        N::store(g, got);
        EXPECT_EQ(std::memcmp(w, g, sizeof w), 0) << what << " at input " << i;
    };
    for (size_t i = 0; i + 8 <= x.size(); ++i) {
        const float* p = x.data() + i;
        const G::Vec a = G::load(p), b = G::load(p + 4);
        const N::Vec na = N::load(p), nb = N::load(p + 4);
        same(G::zipLo(a, b), N::zipLo(na, nb), "zipLo", i);
        same(G::zipHi(a, b), N::zipHi(na, nb), "zipHi", i);
        same(G::evens(a, b), N::evens(na, nb), "evens", i);
        same(G::odds(a, b), N::odds(na, nb), "odds", i);
        same(G::oddsFrom(a, b), N::oddsFrom(na, nb), "oddsFrom", i);
        same(G::halves(a, b), N::halves(na, nb), "halves", i);
        same(G::halves(G::upper(a), b), N::halves(N::upper(na), nb), "upper", i);
        same(G::broadcast<3>(a), N::broadcast<3>(na), "broadcast", i);
        same(G::maxOf(a, b), N::maxOf(na, nb), "maxOf", i);
        same(G::minOf(a, b), N::minOf(na, nb), "minOf", i);
        same(G::copySign(a, b), N::copySign(na, nb), "copySign", i);
        same(G::keep(G::atLeastAbs(a, G::splat(0.5f)), b),
             N::keep(N::atLeastAbs(na, N::splat(0.5f)), nb), "atLeastAbs, keep", i);
        G::Vec r[4] = {a, b, G::load(p + 1), G::load(p + 3)};
        N::Vec nr[4] = {na, nb, N::load(p + 1), N::load(p + 3)};
        G::transpose(r[0], r[1], r[2], r[3]);
        N::transpose(nr[0], nr[1], nr[2], nr[3]);
        for (int k = 0; k < 4; ++k) same(r[k], nr[k], "transpose", i);
    }
    // floor and the gather of four lines' samples, as the tank's reads form them.
    std::vector<float> buffer(64);
    for (size_t k = 0; k < buffer.size(); ++k) buffer[k] = static_cast<float>(k) * 0.5f - 7.0f;
    const float positions[][4] = {{0.0f, 1.5f, 2.999f, 40.25f},
                                  {-0.5f, -1.0f, -2.75f, 3.0f},
                                  {16777215.0f, 0.9999999f, 12.5f, 59.0f}};
    for (const auto& at : positions) {
        const G::Vec gp = G::load(at);
        const N::Vec np = N::load(at);
        same(G::toFloat(G::floorInt(gp)), N::toFloat(N::floorInt(np)), "floorInt", 0);
        G::Ints gi;
        N::Ints ni;
        G::Vec gt;
        N::Vec nt;
        G::floorSplit(gp, gi, gt);
        N::floorSplit(np, ni, nt);
        same(G::toFloat(gi), N::toFloat(ni), "floorSplit, integer part", 0);
        same(gt, nt, "floorSplit, fraction", 0);
        const int32_t first[4] = {3, 0, 59, 17};
        G::Vec g[4];
        N::Vec n[4];
        G::readColumns(buffer.data(), G::loadInts(first), g[0], g[1], g[2], g[3]);
        N::readColumns(buffer.data(), N::loadInts(first), n[0], n[1], n[2], n[3]);
        for (int k = 0; k < 4; ++k) same(g[k], n[k], "readColumns", static_cast<size_t>(k));
        EXPECT_EQ(g[2][1], buffer[2]); // lane 1 reads from 0: its third sample
    }
}

} // namespace
