// The units' block paths compiled for NEON (32-bit ARM only; chosen at prepare, see dsp/lanes.h).
//
// GCC writes NEON arithmetic for the generic lane types only under -funsafe-math-optimizations,
// which also lets it regroup constant factors and so change samples. This file is therefore
// built with plain NEON code generation (-mfpu=neon, the same floating-point options as the
// rest). The reverb's block path is its one template instantiated with the NEON lane operations
// (Neon4, dsp/lanes_neon.h); the digital delay's and the tape echo's steady blocks are written
// here with NEON intrinsics, the same operations in the same order, lane by lane. Comparisons are
// written as the NEON compare instructions themselves (GCC would split the intrinsics' generic
// comparisons into scalar ones).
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

// The two lanes of a pair moved to two core registers at once.
[[gnu::always_inline]] inline void lanesOf(uint32x2_t pair, uint32_t& lo, uint32_t& hi) {
    asm("vmov %0, %1, %P2" : "=r"(lo), "=r"(hi) : "w"(pair));
}

// A pair's two lanes and-ed with a comparison's mask: the lanes where it is clear become +0.
[[gnu::always_inline]] inline float32x2_t keepWhere(uint32x2_t mask, float32x2_t x) {
    return vreinterpret_f32_u32(vand_u32(vreinterpret_u32_f32(x), mask));
}

} // namespace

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
    runBlock<Neon4>(left, right, n, wetOnly);
}

} // namespace dsp
