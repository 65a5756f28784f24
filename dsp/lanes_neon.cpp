// The units' block paths compiled for NEON (32-bit ARM only; chosen at prepare, see dsp/lanes.h).
//
// GCC writes NEON arithmetic for the generic lane types only under -funsafe-math-optimizations,
// which also lets it regroup constant factors and so change samples. This file is therefore
// built with plain NEON code generation (-mfpu=neon, the same floating-point options as the
// rest), and the lane work that matters is written here a second time with NEON intrinsics: the
// reverb's held pre-delay and diffusers and its tank (Reverb::readTank, shimmerFeed, writeTank and
// the wet taps), the digital delay's and the tape echo's steady blocks and the output stage's
// steady loop, the same operations in the same order, lane by lane. Comparisons are written as
// the NEON compare instructions themselves (GCC would split the intrinsics' generic comparisons
// into scalar ones), and a few loads as inline assembly where the intrinsics would take more
// instructions.
//
// The block paths are flattened into the processBlockNeon functions below, so that nothing
// compiled here is shared with the rest of the library: the neon_object test checks that the only
// functions this file defines are its own entries, all named ...Neon and none inline (an inline
// function compiled here could be the copy the linker keeps for the VFP path).
#include "dsp/digital_delay.h"
#include "dsp/reverb.h"
#include "dsp/tape_echo.h"

#include "dsp/lanes_neon.h"

#include <arm_neon.h>

#if !TARNWEL_NEON_LANES || !defined(__ARM_NEON)
#error "dsp/lanes_neon.cpp is the NEON copy of the 32-bit ARM lanes; build it with -mfpu=neon"
#endif

namespace dsp {

namespace {

// The generic lane types and NEON's are the same 16 bytes.
[[gnu::always_inline]] inline float32x4_t toNeon(Float4 v) {
    return reinterpret_cast<float32x4_t>(v);
}
[[gnu::always_inline]] inline Float4 fromNeon(float32x4_t v) { return reinterpret_cast<Float4>(v); }

// a > b per lane, all ones where true (false for a NaN), as the generic comparison.
[[gnu::always_inline]] inline uint32x4_t above(float32x4_t a, float32x4_t b) {
    uint32x4_t r;
    asm("vcgt.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
    return r;
}

// What the intrinsics of this compiler cannot say as single instructions: two adjacent vectors
// loaded at once (where it stands: the compiler would move a load of constants out of the frame
// loop and then keep the pair on the stack), and the two lanes of a pair moved to two core
// registers at once.
[[gnu::always_inline]] inline float32x4x2_t loadConstants(const Float4 (&v)[2]) {
    float32x4x2_t r;
    asm volatile("vld1.32 %h0, [%1]" : "=w"(r) : "r"(&v[0]), "m"(v));
    return r;
}
[[gnu::always_inline]] inline void lanesOf(uint32x2_t pair, uint32_t& lo, uint32_t& hi) {
    asm("vmov %0, %1, %P2" : "=r"(lo), "=r"(hi) : "w"(pair));
}

// The four samples at positions -1 .. 2 of four lines, from the byte addresses of each line's
// first sample in the buffer `lines` (the four are contiguous, the mirror), transposed as they are
// loaded: ym1 = {line 0 at -1, line 1 at -1, ...}, y0, y1, y2.
[[gnu::always_inline]] inline float32x4x4_t readColumns(const float* lines, uint32x4_t first) {
    uint32_t p0, p1, p2, p3;
    lanesOf(vget_low_u32(first), p0, p1);
    lanesOf(vget_high_u32(first), p2, p3);
    // One structure load per line into its lane of the four columns, held in q8 .. q11.
    register float32x4_t ym1 asm("q8");
    register float32x4_t y0 asm("q9");
    register float32x4_t y1 asm("q10");
    register float32x4_t y2 asm("q11");
    asm("vld4.32 {d16[0], d18[0], d20[0], d22[0]}, [%4]\n\t"
        "vld4.32 {d16[1], d18[1], d20[1], d22[1]}, [%5]\n\t"
        "vld4.32 {d17[0], d19[0], d21[0], d23[0]}, [%6]\n\t"
        "vld4.32 {d17[1], d19[1], d21[1], d23[1]}, [%7]"
        : "=w"(ym1), "=w"(y0), "=w"(y1), "=w"(y2)
        : "r"(p0), "r"(p1), "r"(p2), "r"(p3), "m"(*reinterpret_cast<const char(*)[]>(lines)));
    return {{ym1, y0, y1, y2}};
}

// The constants of the tank's write as whole vectors, loaded two at a time (the compiler would
// load each in two halves): the Hadamard columns 1 .. 3 (rows 0..3), the input's sign pattern
// times 0.42, the mix's scale and the smallest value a tank write keeps.
alignas(16) constexpr Float4 kWriteConstants[3][2] = {
    {kHadamardColumns[1][0], kHadamardColumns[2][0]},
    {kHadamardColumns[3][0],
     Float4{kTankInjection, kTankInjection, -kTankInjection, -kTankInjection}},
    {Float4{} + kHadamardScale, Float4{} + kTankFloor},
};

// TankLines::write with NEON lane stores: lines 0..3 from w0, 4..7 from w1.
[[gnu::always_inline]] inline void writeLines(TankLines& tank, float32x4_t w0, float32x4_t w1) {
    const int32_t stride = tank.stride;
    const auto store = [&](float* b) {
        vst1q_lane_f32(b, w0, 0);
        vst1q_lane_f32(b + stride, w0, 1);
        vst1q_lane_f32(b + 2 * stride, w0, 2);
        vst1q_lane_f32(b + 3 * stride, w0, 3);
        vst1q_lane_f32(b + 4 * stride, w1, 0);
        vst1q_lane_f32(b + 5 * stride, w1, 1);
        vst1q_lane_f32(b + 6 * stride, w1, 2);
        vst1q_lane_f32(b + 7 * stride, w1, 3);
    };
    float* b = tank.buffer.data() + tank.writeIndex;
    store(b);
    if (tank.writeIndex < kDelayMirror) store(b + tank.frames);
    tank.writeIndex = (tank.writeIndex + 1) & tank.mask;
}

// A pair's two lanes and-ed with a comparison's mask: the lanes where it is clear become +0.
[[gnu::always_inline]] inline float32x2_t keepWhere(uint32x2_t mask, float32x2_t x) {
    return vreinterpret_f32_u32(vand_u32(vreinterpret_u32_f32(x), mask));
}

} // namespace

// Reverb::diffuse over held reads with NEON instructions, the two channels as two lanes: the
// same operations in the same order.
inline Float2 Reverb::diffuseHeldNeon(Float2 in, int32_t j) {
    const float* p = preDelay.heldFrames(preDelayHold, j);
    const float32x2_t delayed = cubicHermiteLanes<Neon2>(
        vdup_n_f32(preDelayHold.t), vld1_f32(p), vld1_f32(p + 2), vld1_f32(p + 4), vld1_f32(p + 6));
    preDelay.write(in[0], in[1]);
    float32x2_t state = vld1_f32(lowCutState.lane);
    state = onePoleLanes<Neon2>(state, delayed, vdup_n_f32(lowCutCoefficient));
    vst1_f32(lowCutState.lane, state);
    float32x2_t y = vsub_f32(delayed, state);

    // The gain as a whole vector (see hermite2).
    const float32x2_t g = vdup_n_f32(diffuserGain);
    for (int32_t k = 0; k < 4; ++k) {
        StereoDelayLine& line = diffusers[k];
        const HeldRead& hl = diffuserHold[k][0];
        const HeldRead& hr = diffuserHold[k][1];
        // Each channel's four frames de-interleaved from the two reads' eight floats, then
        // paired up position by position: {left, right} at -1, 0, 1 and 2.
        const float32x4_t left = vld2q_f32(line.heldFrames(hl, j)).val[0];
        const float32x4_t right = vld2q_f32(line.heldFrames(hr, j)).val[1];
        const float32x4x2_t pairs = vzipq_f32(left, right);
        const float32x2_t t = vld1_lane_f32(&hr.t, vld1_dup_f32(&hl.t), 1);
        const float32x2_t d =
            cubicHermiteLanes<Neon2>(t, vget_low_f32(pairs.val[0]), vget_high_f32(pairs.val[0]),
                                     vget_low_f32(pairs.val[1]), vget_high_f32(pairs.val[1]));
        const float32x2_t v = vmls_f32(y, g, d);
        line.write(vget_lane_f32(v, 0), vget_lane_f32(v, 1));
        y = vmla_f32(d, g, v);
    }
    return Float2{{vget_lane_f32(y, 0), vget_lane_f32(y, 1)}};
}

// Reverb::readTank, shimmerFeed and writeTank and the frame's wet taps, lane by lane the same
// operations in the same order.
inline void Reverb::tankNeon(Float2 diffused, float& wetL, float& wetR) {
    const float32x4_t one = vdupq_n_f32(1.0f);
    const float32x4_t writePosition = vdupq_n_f32(static_cast<float>(tank.writeIndex));
    const float32x4_t lo = vdupq_n_f32(kMinReadDelay);
    const float32x4_t hi = vdupq_n_f32(static_cast<float>(tank.maxDelay));
    // The lines' first samples as byte addresses (32-bit ARM: a pointer is 32 bits).
    const uint32x4_t buffer = vdupq_n_u32(reinterpret_cast<uintptr_t>(tank.buffer.data()));
    const int32x4_t mask = vdupq_n_s32(tank.mask);
    float32x4_t a[2];
    for (int32_t h = 0; h < 2; ++h) {
        float32x4_t phase = vaddq_f32(toNeon(lfoPhase[h]), toNeon(lfoStep[h]));
        phase = vbslq_f32(Neon4::atLeast(phase, one), vsubq_f32(phase, one), phase);
        lfoPhase[h] = fromNeon(phase);
        const float32x4_t lfo = parabolicSineLanes<Neon4>(phase);
        float32x4_t d = vmlaq_f32(toNeon(nominalDelay[h]), lfo, vdupq_n_f32(modulationSamples));
        d = vbslq_f32(Neon4::atLeast(d, lo), d, lo);
        // No NaN is left: select(d > hi, hi, d) is the minimum.
        d = vminq_f32(d, hi);
        const float32x4_t p = vsubq_f32(writePosition, d);
        int32x4_t i = vcvtq_s32_f32(p);
        i = vaddq_s32(i, vreinterpretq_s32_u32(above(vcvtq_f32_s32(i), p)));
        const float32x4_t t = vsubq_f32(p, vcvtq_f32_s32(i));
        const int32x4_t first = vaddq_s32(vandq_s32(vsubq_s32(i, vdupq_n_s32(1)), mask),
                                          reinterpret_cast<int32x4_t>(tank.offset[h]));
        const float32x4x4_t y = readColumns(
            tank.buffer.data(), vaddq_u32(buffer, vshlq_n_u32(vreinterpretq_u32_s32(first), 2)));
        const float32x4_t r = cubicHermiteLanes<Neon4>(t, y.val[0], y.val[1], y.val[2], y.val[3]);
        const float32x4_t damped =
            onePoleLanes<Neon4>(toNeon(dampingState[h]), r, vdupq_n_f32(dampingCoefficient));
        dampingState[h] = fromNeon(damped);
        a[h] = vmulq_f32(damped, toNeon(lineGain[h]));
    }

    float u = 0.0f;
    if (shimmerOpen())
        u = shimmerPath(kShimmerSend * (vgetq_lane_f32(a[0], 0) + vgetq_lane_f32(a[0], 1) +
                                        vgetq_lane_f32(a[0], 2) + vgetq_lane_f32(a[0], 3) +
                                        vgetq_lane_f32(a[1], 0) + vgetq_lane_f32(a[1], 1) +
                                        vgetq_lane_f32(a[1], 2) + vgetq_lane_f32(a[1], 3)));

    // The Hadamard rows summed in column order. The columns' quarters are the sign patterns of
    // column 0 .. 3 (rows 0..3 and 4..7 alike), and for columns 4..7 those of column 0 .. 3 with
    // the rows 4..7 negated; each product of a sign and a line output is exact.
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const float32x4_t z0 = vaddq_f32(zero, a[0]); // Float4{} + a[i], as writeTank's columns
    const float32x4_t z1 = vaddq_f32(zero, a[1]);
    const float32x4x2_t h12 = loadConstants(kWriteConstants[0]);
    const float32x4x2_t h3k = loadConstants(kWriteConstants[1]);
    const float32x4_t h1 = h12.val[0];
    const float32x4_t h2 = h12.val[1];
    const float32x4_t h3 = h3k.val[0];
    float32x4_t sumLo = vdupq_lane_f32(vget_low_f32(z0), 0);
    float32x4_t sumHi = sumLo;
    sumLo = vmlaq_lane_f32(sumLo, h1, vget_low_f32(z0), 1);
    sumHi = vmlaq_lane_f32(sumHi, h1, vget_low_f32(z0), 1);
    sumLo = vmlaq_lane_f32(sumLo, h2, vget_high_f32(z0), 0);
    sumHi = vmlaq_lane_f32(sumHi, h2, vget_high_f32(z0), 0);
    sumLo = vmlaq_lane_f32(sumLo, h3, vget_high_f32(z0), 1);
    sumHi = vmlaq_lane_f32(sumHi, h3, vget_high_f32(z0), 1);
    sumLo = vmlaq_lane_f32(sumLo, one, vget_low_f32(z1), 0);
    sumHi = vmlsq_lane_f32(sumHi, one, vget_low_f32(z1), 0);
    sumLo = vmlaq_lane_f32(sumLo, h1, vget_low_f32(z1), 1);
    sumHi = vmlsq_lane_f32(sumHi, h1, vget_low_f32(z1), 1);
    sumLo = vmlaq_lane_f32(sumLo, h2, vget_high_f32(z1), 0);
    sumHi = vmlsq_lane_f32(sumHi, h2, vget_high_f32(z1), 0);
    sumLo = vmlaq_lane_f32(sumLo, h3, vget_high_f32(z1), 1);
    sumHi = vmlsq_lane_f32(sumHi, h3, vget_high_f32(z1), 1);

    // 0.42 {pL, pR, -pL, -pR} as {pL, pR, pL, pR} {0.42, 0.42, -0.42, -0.42}: 0.42 (-x) and
    // -0.42 x are the same number.
    const float32x2_t pair = {diffused[0], diffused[1]};
    const float32x4_t injected = vmulq_f32(vcombine_f32(pair, pair), h3k.val[1]);
    // + 0.35 u on lines 0..3, + (-0.35 u) = - 0.35 u on lines 4..7.
    const float32x4_t feed = vdupq_n_f32(kShimmerReturn * u);
    const float32x4x2_t scaleSmallest = loadConstants(kWriteConstants[2]);
    const float32x4_t scale = scaleSmallest.val[0];
    const float32x4_t v[2] = {vaddq_f32(vmlaq_f32(injected, sumLo, scale), feed),
                              vsubq_f32(vmlaq_f32(injected, sumHi, scale), feed)};
    // |v| >= 1e-20 and |v| <= the largest float, false for a NaN: the absolute comparisons; 0
    // elsewhere is the value's bits and-ed with the mask.
    const float32x4_t smallest = scaleSmallest.val[1];
    const float32x4_t largest = vdupq_n_f32(std::numeric_limits<float>::max());
    float32x4_t w[2];
    for (int32_t h = 0; h < 2; ++h) {
        const uint32x4_t keep = vandq_u32(vcageq_f32(v[h], smallest), vcaleq_f32(v[h], largest));
        w[h] = vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(v[h]), keep));
    }
    writeLines(tank, w[0], w[1]);

    // (a0 - a2 + a4 - a6) G and (a1 - a3 + a5 - a7) G side by side.
    const float32x2_t taps =
        vsub_f32(vadd_f32(vsub_f32(vget_low_f32(a[0]), vget_high_f32(a[0])), vget_low_f32(a[1])),
                 vget_high_f32(a[1]));
    const float32x2_t wet = vmul_f32(taps, vdup_n_f32(outputLevel));
    wetL = vget_lane_f32(wet, 0);
    wetR = vget_lane_f32(wet, 1);
}

// DigitalDelay::steadyBlock with the two channels as the two lanes of NEON pairs: the held read,
// filterTaps and frame, the same operations in the same order.
template <bool kPingPong, bool kWetOnly>
inline void DigitalDelay::steadyBlockNeon(float* left, float* right, int32_t n) {
    const float d = lines.clampDelay(time.value);
    const float f = feedback.value;
    const float32x2_t w = vdup_n_f32(fade.value * mix.value);
    const float32x2_t lowC = vdup_n_f32(lowCutCoefficient);
    const float32x2_t highC = vdup_n_f32(highCutCoefficient);
    const float32x2_t one = vdup_n_f32(1.0f);
    float32x2_t lowCut = vld1_f32(lowCutState.lane);
    float32x2_t highCut = vld1_f32(highCutState.lane);
    for (int32_t done = 0; done < n;) {
        HeldRead held;
        const int32_t m = std::min(n - done, lines.hold(d, held));
        const float32x2_t t = vdup_n_f32(held.t);
        const float* frames = lines.heldFrames(held, 0);
        float* l = left + done;
        float* r = right + done;
        for (int32_t j = 0; j < m; ++j) {
            // readHeld: the four frames, channels interleaved, as pairs.
            const float32x4_t a = vld1q_f32(frames + 2 * j);
            const float32x4_t b = vld1q_f32(frames + 2 * j + 4);
            const float32x2_t x = cubicHermiteLanes<Neon2>(t, vget_low_f32(a), vget_high_f32(a),
                                                           vget_low_f32(b), vget_high_f32(b));
            // filterTaps.
            lowCut = onePoleLanes<Neon2>(lowCut, x, lowC);
            const float32x2_t hp = vsub_f32(x, lowCut);
            highCut = onePoleLanes<Neon2>(highCut, hp, highC);
            float32x2_t y = cubicClip<Neon2>(highCut);
            // Out of range (a NaN): the lane's filters and value become +0, as the bits and-ed
            // with the cleared mask.
            const uint32x2_t inRange = vcale_f32(y, one);
            lowCut = keepWhere(inRange, lowCut);
            highCut = keepWhere(inRange, highCut);
            y = keepWhere(inRange, y);
            // frame.
            const float inL = l[j];
            const float inR = r[j];
            if (kPingPong)
                lines.write(kMonoSum * (inL + inR) + f * vget_lane_f32(y, 1),
                            f * vget_lane_f32(y, 0));
            else
                lines.write(inL + f * vget_lane_f32(y, 0), inR + f * vget_lane_f32(y, 1));
            const float32x2_t wet = vmul_f32(w, y);
            if (kWetOnly) {
                vst1_lane_f32(l + j, wet, 0);
                vst1_lane_f32(r + j, wet, 1);
            } else {
                l[j] = inL + vget_lane_f32(wet, 0);
                r[j] = inR + vget_lane_f32(wet, 1);
            }
        }
        done += m;
    }
    vst1_f32(lowCutState.lane, lowCut);
    vst1_f32(highCutState.lane, highCut);
}

namespace {

[[gnu::always_inline]] inline float32x2_t toPair(Float2 x) { return float32x2_t{x[0], x[1]}; }

// portableTanh2 (dsp/tape_echo.h) on NEON pairs.
[[gnu::always_inline]] inline float32x2_t tanhPair(float32x2_t x) {
    uint32_t small0, small1;
    lanesOf(vcagt_f32(vdup_n_f32(kTanhPolynomialBelow), x), small0, small1);
    if ((small0 & small1) == 0)
        return float32x2_t{portableTanh(vget_lane_f32(x, 0)), portableTanh(vget_lane_f32(x, 1))};
    const float32x2_t r = tanhPolynomial<Neon2>(vabs_f32(x));
    // r >= 0 (+0 for a = 0): x's sign bit set into it.
    return vbsl_f32(vdup_n_u32(0x80000000u), x, r);
}

} // namespace

// TapeEcho::steadyBlock and channels with the two channels as the lanes of NEON pairs: the same
// operations in the same order. The heads are read as channels reads them on 32-bit ARM.
template <bool kWetOnly, uint32_t kMask>
inline void TapeEcho::steadyBlockNeon(float* left, float* right, int32_t n) {
    const auto [D, twoD, threeD, depth, wowStep, flutterStep, choice] = steadyValues();
    if constexpr (kMask == 0) {
        if (kHeadMask[choice] == 3u) return steadyBlockNeon<kWetOnly, 3u>(left, right, n);
        if (kHeadMask[choice] == 7u) return steadyBlockNeon<kWetOnly, 7u>(left, right, n);
    }
    const uint32_t mask = kMask != 0 ? kMask : kHeadMask[choice];
    const float32x2_t g = vdup_n_f32(kHeadGain[choice]);
    const float k = saturationDrive();
    const float32x2_t kk = vdup_n_f32(k);
    const float32x2_t feed = vdup_n_f32(kLoopGain * intensity.value * kHeadGain[choice]);
    const float32x2_t f = vdup_n_f32(fade.value);
    const float32x2_t v = vdup_n_f32(volume.value);
    const Shape c = shape;
    const float32x2_t toneC = vdup_n_f32(c.tone);
    const float32x2_t dcC = vdup_n_f32(c.dc);
    const float32x2_t largest = vdup_n_f32(std::numeric_limits<float>::max());
    const float32x2_t tiny = vdup_n_f32(kLoopFloor);
    float32x2_t tone = toPair(loop.tone), dc = toPair(loop.dc);
    float32x2_t bass1 = toPair(loop.bass1), bass2 = toPair(loop.bass2);
    float32x2_t treble1 = toPair(loop.treble1), treble2 = toPair(loop.treble2);
    Drift d = drift();
    for (int32_t i = 0; i < n; ++i) {
        const float m = depth * modulation<true>(d, wowStep, flutterStep) * kSecondsPerMs;
        const float delays[3] = {D + m, twoD + 2.0f * m, threeD + 3.0f * m};
        float active[3];
        int32_t count = 0;
        for (int32_t head = 0; head < 3; ++head)
            if (mask & (1u << head)) active[count++] = delays[head];
        // The heads' reads and their sum stay plain pairs: each becomes a NEON pair only
        // through memory.
        Float2 sum = {0.0f, 0.0f};
        for (int32_t head = 0; head < count; ++head) sum += line.read(active[head]);
        const float32x2_t x = vmul_f32(g, toPair(sum));

        tone = onePoleLanes<Neon2>(tone, x, toneC);
        // NEON has no division: the scalar unit divides each lane in place.
        float32x2_t u = tanhPair(vmul_f32(kk, tone));
        u = vset_lane_f32(vget_lane_f32(u, 0) / k, u, 0);
        u = vset_lane_f32(vget_lane_f32(u, 1) / k, u, 1);
        dc = onePoleLanes<Neon2>(dc, u, dcC);
        float32x2_t h = vsub_f32(u, dc);
        // The non-finite lanes' value and filters become 0; then values below 1e-20 (|h| of the
        // value before) become 0.
        const uint32x2_t finite = vcale_f32(h, largest);
        const uint32x2_t small = vcagt_f32(tiny, h);
        tone = keepWhere(finite, tone);
        dc = keepWhere(finite, dc);
        h = vreinterpret_f32_u32(vbic_u32(vreinterpret_u32_f32(keepWhere(finite, h)), small));
        const float32x2_t in = vld1_lane_f32(right + i, vld1_dup_f32(left + i), 1);
        const float32x2_t w = vmla_f32(in, feed, h);
        line.write(vget_lane_f32(w, 0), vget_lane_f32(w, 1));

        float32x2_t y = biquadLanes<Neon2>(c.treble, biquadLanes<Neon2>(c.bass, x, bass1, bass2),
                                           treble1, treble2);
        const uint32x2_t heard = vcale_f32(y, largest);
        bass1 = keepWhere(heard, bass1);
        bass2 = keepWhere(heard, bass2);
        treble1 = keepWhere(heard, treble1);
        treble2 = keepWhere(heard, treble2);
        y = keepWhere(heard, y);

        const float32x2_t wet = vmul_f32(f, vmul_f32(v, y));
        const float32x2_t out = kWetOnly ? wet : vadd_f32(in, wet);
        vst1_lane_f32(left + i, out, 0);
        vst1_lane_f32(right + i, out, 1);
    }
    const auto store = [](Float2& to, float32x2_t x) { vst1_f32(to.lane, x); };
    store(loop.tone, tone);
    store(loop.dc, dc);
    store(loop.bass1, bass1);
    store(loop.bass2, bass2);
    store(loop.treble1, treble1);
    store(loop.treble2, treble2);
    setDrift(d);
}

// scaleWithin (dsp/lanes.h) with NEON instructions.
int32_t scaleWithinNeon(const float* l, const float* r, float* outL, float* outR, int32_t n,
                        float gain, float limit, float scale) {
    return scaleWithinLanes<Neon4>(l, r, outL, outR, n, gain, limit, scale);
}

[[gnu::flatten]] void TapeEcho::processBlockNeon(float* left, float* right, int32_t n,
                                                 bool wetOnly) {
    runBlock<true>(left, right, n, wetOnly);
}

[[gnu::flatten]] void DigitalDelay::processBlockNeon(float* left, float* right, int32_t n,
                                                     bool wetOnly) {
    runBlock<true>(left, right, n, wetOnly);
}

[[gnu::flatten]] void Reverb::processBlockNeon(float* left, float* right, int32_t n, bool wetOnly) {
    runBlock<true>(left, right, n, wetOnly);
}

} // namespace dsp
