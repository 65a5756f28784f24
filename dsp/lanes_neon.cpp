// The units' block paths compiled for NEON (32-bit ARM only; chosen at prepare, see dsp/lanes.h).
//
// GCC writes NEON arithmetic for the generic lane types only under -funsafe-math-optimizations,
// which also lets it regroup constant factors and so change samples. This file is therefore
// built with plain NEON code generation (-mfpu=neon, the same floating-point options as the
// rest), and the reverb's tank, where most of the lane work is, is written here a second time
// with NEON intrinsics: the same operations in the same order as Reverb::readTank and
// Reverb::writeTank, lane by lane. Comparisons are written as the NEON compare instructions
// themselves (GCC would split the intrinsics' generic comparisons into scalar ones).
//
// The block paths are flattened into the processBlockNeon functions below, so that nothing
// compiled here is shared with the rest of the library: the neon_object test checks that the only
// functions this file defines are its own entries, all named ...Neon and none inline (an inline
// function compiled here could be the copy the linker keeps for the VFP path).
#include "dsp/digital_delay.h"
#include "dsp/reverb.h"
#include "dsp/tape_echo.h"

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

// a >= b and a > b per lane, all ones where true (false for a NaN), as the generic comparisons.
[[gnu::always_inline]] inline uint32x4_t atLeast(float32x4_t a, float32x4_t b) {
    uint32x4_t r;
    asm("vcge.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
    return r;
}
[[gnu::always_inline]] inline uint32x4_t above(float32x4_t a, float32x4_t b) {
    uint32x4_t r;
    asm("vcgt.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
    return r;
}

// cubicHermite (dsp/lanes.h) with NEON instructions.
[[gnu::always_inline]] inline float32x4_t hermite(float32x4_t t, float32x4_t ym1, float32x4_t y0,
                                                  float32x4_t y1, float32x4_t y2) {
    const float32x4_t c1 = vmulq_n_f32(vsubq_f32(y1, ym1), 0.5f);
    const float32x4_t c2 =
        vsubq_f32(vaddq_f32(vsubq_f32(ym1, vmulq_n_f32(y0, 2.5f)), vmulq_n_f32(y1, 2.0f)),
                  vmulq_n_f32(y2, 0.5f));
    const float32x4_t c3 =
        vaddq_f32(vmulq_n_f32(vsubq_f32(y2, ym1), 0.5f), vmulq_n_f32(vsubq_f32(y0, y1), 1.5f));
    return vaddq_f32(y0,
                     vmulq_f32(t, vaddq_f32(c1, vmulq_f32(t, vaddq_f32(c2, vmulq_f32(t, c3))))));
}

// hermite on two lanes. The constants are whole vectors: GCC builds the scalar operand of a
// multiply by lane through the stack.
[[gnu::always_inline]] inline float32x2_t hermite2(float32x2_t t, float32x2_t ym1, float32x2_t y0,
                                                   float32x2_t y1, float32x2_t y2) {
    const float32x2_t half = vdup_n_f32(0.5f);
    const float32x2_t c1 = vmul_f32(vsub_f32(y1, ym1), half);
    const float32x2_t c2 = vsub_f32(
        vadd_f32(vsub_f32(ym1, vmul_f32(y0, vdup_n_f32(2.5f))), vmul_f32(y1, vdup_n_f32(2.0f))),
        vmul_f32(y2, half));
    const float32x2_t c3 =
        vadd_f32(vmul_f32(vsub_f32(y2, ym1), half), vmul_f32(vsub_f32(y0, y1), vdup_n_f32(1.5f)));
    return vadd_f32(y0, vmul_f32(t, vadd_f32(c1, vmul_f32(t, vadd_f32(c2, vmul_f32(t, c3))))));
}

} // namespace

// Reverb::diffuse over held reads with NEON instructions, the two channels as two lanes: the
// same operations in the same order.
inline Float2 Reverb::diffuseHeldNeon(Float2 in, int32_t j) {
    const float* p = preDelay.heldFrames(preDelayHold, j);
    const float32x2_t delayed = hermite2(vdup_n_f32(preDelayHold.t), vld1_f32(p), vld1_f32(p + 2),
                                         vld1_f32(p + 4), vld1_f32(p + 6));
    preDelay.write(in[0], in[1]);
    float32x2_t state = vld1_f32(lowCutState.lane);
    state = vadd_f32(state, vmul_n_f32(vsub_f32(delayed, state), lowCutCoefficient));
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
        const float32x2_t d = hermite2(t, vget_low_f32(pairs.val[0]), vget_high_f32(pairs.val[0]),
                                       vget_low_f32(pairs.val[1]), vget_high_f32(pairs.val[1]));
        const float32x2_t v = vsub_f32(y, vmul_f32(g, d));
        line.write(vget_lane_f32(v, 0), vget_lane_f32(v, 1));
        y = vadd_f32(d, vmul_f32(g, v));
    }
    return Float2{{vget_lane_f32(y, 0), vget_lane_f32(y, 1)}};
}

inline void Reverb::readTankNeon(Float4 (&a)[2]) {
    const float32x4_t writePosition = vdupq_n_f32(static_cast<float>(tank.writeIndex));
    const float32x4_t lo = vdupq_n_f32(kMinReadDelay);
    const float32x4_t hi = vdupq_n_f32(static_cast<float>(tank.maxDelay));
    const float32x4_t one = vdupq_n_f32(1.0f);
    const int32x4_t mask = vdupq_n_s32(tank.mask);
    const float* buffer = tank.buffer.data();
    for (int32_t h = 0; h < 2; ++h) {
        float32x4_t phase = vaddq_f32(toNeon(lfoPhase[h]), toNeon(lfoStep[h]));
        phase = vbslq_f32(atLeast(phase, one), vsubq_f32(phase, one), phase);
        lfoPhase[h] = fromNeon(phase);
        const float32x4_t s = vsubq_f32(one, vmulq_n_f32(phase, 2.0f));
        const float32x4_t lfo = vmulq_f32(vmulq_n_f32(s, 4.0f), vsubq_f32(one, vabsq_f32(s)));
        float32x4_t d = vaddq_f32(toNeon(nominalDelay[h]), vmulq_n_f32(lfo, modulationSamples));
        d = vbslq_f32(atLeast(d, lo), d, lo);
        d = vbslq_f32(above(d, hi), hi, d);
        const float32x4_t p = vsubq_f32(writePosition, d);
        int32x4_t i = vcvtq_s32_f32(p);
        i = vaddq_s32(i, vreinterpretq_s32_u32(above(vcvtq_f32_s32(i), p)));
        const float32x4_t t = vsubq_f32(p, vcvtq_f32_s32(i));
        const int32x4_t first = vaddq_s32(vandq_s32(vsubq_s32(i, vdupq_n_s32(1)), mask),
                                          reinterpret_cast<int32x4_t>(tank.offset[h]));
        // Each line's four samples are contiguous (the mirror): one load per line, then the
        // four loads transposed into the samples at positions -1 .. 2 of all four lines.
        const float32x4_t r0 = vld1q_f32(buffer + vgetq_lane_s32(first, 0));
        const float32x4_t r1 = vld1q_f32(buffer + vgetq_lane_s32(first, 1));
        const float32x4_t r2 = vld1q_f32(buffer + vgetq_lane_s32(first, 2));
        const float32x4_t r3 = vld1q_f32(buffer + vgetq_lane_s32(first, 3));
        const float32x4x2_t t01 = vtrnq_f32(r0, r1);
        const float32x4x2_t t23 = vtrnq_f32(r2, r3);
        const float32x4_t ym1 = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
        const float32x4_t y0 = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
        const float32x4_t y1 = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
        const float32x4_t y2 = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
        const float32x4_t r = hermite(t, ym1, y0, y1, y2);
        const float32x4_t state = toNeon(dampingState[h]);
        const float32x4_t damped =
            vaddq_f32(state, vmulq_n_f32(vsubq_f32(r, state), dampingCoefficient));
        dampingState[h] = fromNeon(damped);
        a[h] = fromNeon(vmulq_f32(damped, toNeon(lineGain[h])));
    }
}

inline void Reverb::writeTankNeon(const Float4 (&a)[2], Float2 diffused, float u) {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    float32x4_t sumLo = vaddq_f32(zero, vdupq_n_f32(a[0][0]));
    float32x4_t sumHi = sumLo;
    for (int32_t i = 1; i < 8; ++i) {
        const float32x4_t column = vaddq_f32(zero, vdupq_n_f32(a[i / 4][i % 4]));
        sumLo = vaddq_f32(sumLo, vmulq_f32(toNeon(kHadamardColumns[i][0]), column));
        sumHi = vaddq_f32(sumHi, vmulq_f32(toNeon(kHadamardColumns[i][1]), column));
    }
    const float pL = diffused[0];
    const float pR = diffused[1];
    const float32x4_t injected = vmulq_n_f32(toNeon(Float4{pL, pR, -pL, -pR}), 0.42f);
    const float32x4_t v[2] = {
        vaddq_f32(vaddq_f32(vmulq_n_f32(sumLo, 0.353553f), injected), vdupq_n_f32(0.35f * u)),
        vaddq_f32(vaddq_f32(vmulq_n_f32(sumHi, 0.353553f), injected), vdupq_n_f32(-0.35f * u))};
    // |v| >= 1e-20 and |v| <= the largest float, false for a NaN: the absolute comparisons.
    const float32x4_t smallest = vdupq_n_f32(1e-20f);
    const float32x4_t largest = vdupq_n_f32(std::numeric_limits<float>::max());
    Float4 w[2];
    for (int32_t h = 0; h < 2; ++h) {
        const uint32x4_t keep = vandq_u32(vcageq_f32(v[h], smallest), vcaleq_f32(v[h], largest));
        w[h] = fromNeon(vbslq_f32(keep, v[h], zero));
    }
    tank.write(w);
}

// scaleWithin (dsp/lanes.h) with NEON instructions.
int32_t scaleWithinNeon(const float* l, const float* r, float* outL, float* outR, int32_t n,
                        float gain, float limit, float scale) {
    const float32x4_t g = vdupq_n_f32(gain);
    const float32x4_t bound = vdupq_n_f32(limit);
    const float32x4_t s = vdupq_n_f32(scale);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const float32x4_t a = vmulq_f32(vld1q_f32(l + i), g);
        const float32x4_t b = vmulq_f32(vld1q_f32(r + i), g);
        // |x| <= limit is x <= limit and x >= -limit, false for a NaN.
        const uint32x4_t within = vandq_u32(vcaleq_f32(a, bound), vcaleq_f32(b, bound));
        const uint32x2_t half = vand_u32(vget_low_u32(within), vget_high_u32(within));
        if ((vget_lane_u32(half, 0) & vget_lane_u32(half, 1)) == 0) break;
        vst1q_f32(outL + i, vmulq_f32(a, s));
        if (outR != nullptr) vst1q_f32(outR + i, vmulq_f32(b, s));
    }
    return i;
}

[[gnu::flatten]] void TapeEcho::processBlockNeon(float* left, float* right, int32_t n,
                                                 bool wetOnly) {
    runBlock(left, right, n, wetOnly);
}

[[gnu::flatten]] void DigitalDelay::processBlockNeon(float* left, float* right, int32_t n,
                                                     bool wetOnly) {
    runBlock(left, right, n, wetOnly);
}

[[gnu::flatten]] void Reverb::processBlockNeon(float* left, float* right, int32_t n, bool wetOnly) {
    runBlock<true>(left, right, n, wetOnly);
}

} // namespace dsp
