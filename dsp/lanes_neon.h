// The lane operations of dsp/lanes.h (Lanes) with NEON instructions, four lanes and two: for the
// NEON object of 32-bit ARM (dsp/lanes_neon.cpp) and for every 64-bit ARM file, where NEON is
// always there. NEON's multiply-accumulate rounds the product and then the sum (it is not fused):
// vmla(x, y, z) is x + y * z and vmls(x, y, z) is x - y * z, as the kernels write them. Constants
// are whole vectors: GCC builds the scalar operand of a multiply by lane through the stack. Every
// operation is the IEEE operation per lane under the block frame's flush-to-zero, so a kernel
// computes the generic types' samples.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace dsp {

// a >= b per lane, all ones where true (false for a NaN), as the generic comparisons. 32-bit ARM's
// compiler would split the intrinsic into scalar comparisons: the instruction itself there.
[[gnu::always_inline]] inline uint32x4_t neonAtLeast(float32x4_t a, float32x4_t b) {
#if defined(__aarch64__)
    return vcgeq_f32(a, b);
#else
    uint32x4_t r;
    asm("vcge.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
    return r;
#endif
}
[[gnu::always_inline]] inline uint32x2_t neonAtLeast(float32x2_t a, float32x2_t b) {
#if defined(__aarch64__)
    return vcge_f32(a, b);
#else
    uint32x2_t r;
    asm("vcge.f32 %P0, %P1, %P2" : "=w"(r) : "w"(a), "w"(b));
    return r;
#endif
}

struct Neon4 {
    using Vec = float32x4_t;
    using Mask = uint32x4_t;
    static constexpr int32_t kWidth = 4;
    [[gnu::always_inline]] static Vec splat(float x) { return vdupq_n_f32(x); }
    [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return vaddq_f32(a, b); }
    [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return vsubq_f32(a, b); }
    [[gnu::always_inline]] static Vec mul(Vec a, Vec b) { return vmulq_f32(a, b); }
    [[gnu::always_inline]] static Vec mla(Vec a, Vec b, Vec c) { return vmlaq_f32(a, b, c); }
    [[gnu::always_inline]] static Vec mls(Vec a, Vec b, Vec c) { return vmlsq_f32(a, b, c); }
    [[gnu::always_inline]] static Vec abs(Vec a) { return vabsq_f32(a); }
    [[gnu::always_inline]] static Mask atLeast(Vec a, Vec b) { return neonAtLeast(a, b); }
    [[gnu::always_inline]] static Mask atMostAbs(Vec a, Vec b) { return vcaleq_f32(a, b); }
    [[gnu::always_inline]] static Vec select(Mask m, Vec a, Vec b) { return vbslq_f32(m, a, b); }
    [[gnu::always_inline]] static Mask both(Mask m, Mask n) { return vandq_u32(m, n); }
    [[gnu::always_inline]] static bool all(Mask m) {
        const uint32x2_t half = vand_u32(vget_low_u32(m), vget_high_u32(m));
        return (vget_lane_u32(half, 0) & vget_lane_u32(half, 1)) != 0;
    }
    [[gnu::always_inline]] static Vec load(const float* p) { return vld1q_f32(p); }
    [[gnu::always_inline]] static void store(float* p, Vec v) { vst1q_f32(p, v); }
};

struct Neon2 {
    using Vec = float32x2_t;
    using Mask = uint32x2_t;
    static constexpr int32_t kWidth = 2;
    [[gnu::always_inline]] static Vec splat(float x) { return vdup_n_f32(x); }
    [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return vadd_f32(a, b); }
    [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return vsub_f32(a, b); }
    [[gnu::always_inline]] static Vec mul(Vec a, Vec b) { return vmul_f32(a, b); }
    [[gnu::always_inline]] static Vec mla(Vec a, Vec b, Vec c) { return vmla_f32(a, b, c); }
    [[gnu::always_inline]] static Vec mls(Vec a, Vec b, Vec c) { return vmls_f32(a, b, c); }
    [[gnu::always_inline]] static Vec abs(Vec a) { return vabs_f32(a); }
    [[gnu::always_inline]] static Mask atLeast(Vec a, Vec b) { return neonAtLeast(a, b); }
    [[gnu::always_inline]] static Mask atMostAbs(Vec a, Vec b) { return vcale_f32(a, b); }
    [[gnu::always_inline]] static Vec select(Mask m, Vec a, Vec b) { return vbsl_f32(m, a, b); }
    [[gnu::always_inline]] static Mask both(Mask m, Mask n) { return vand_u32(m, n); }
    [[gnu::always_inline]] static bool all(Mask m) {
        return (vget_lane_u32(m, 0) & vget_lane_u32(m, 1)) != 0;
    }
    [[gnu::always_inline]] static Vec load(const float* p) { return vld1_f32(p); }
    [[gnu::always_inline]] static void store(float* p, Vec v) { vst1_f32(p, v); }
};

} // namespace dsp
