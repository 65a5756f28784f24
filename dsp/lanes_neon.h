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

// a > b per lane, all ones where true (false for a NaN).
[[gnu::always_inline]] inline uint32x4_t neonAbove(float32x4_t a, float32x4_t b) {
#if defined(__aarch64__)
    return vcgtq_f32(a, b);
#else
    uint32x4_t r;
    asm("vcgt.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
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

    using Ints = int32x4_t;
    [[gnu::always_inline]] static Mask atLeastAbs(Vec a, Vec b) { return vcageq_f32(a, b); }
    [[gnu::always_inline]] static Vec keep(Mask m, Vec a) {
        return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), m));
    }
    // NEON's own maximum and minimum return a NaN for a NaN: compare and select instead.
    [[gnu::always_inline]] static Vec maxOf(Vec a, Vec b) {
        return vbslq_f32(neonAbove(a, b), a, b);
    }
    [[gnu::always_inline]] static Vec minOf(Vec a, Vec b) {
        return vbslq_f32(neonAbove(b, a), a, b);
    }
    [[gnu::always_inline]] static Vec copySign(Vec a, Vec b) {
        return vbslq_f32(vdupq_n_u32(0x80000000u), b, a);
    }
    [[gnu::always_inline]] static Vec set(float a, float b, float c, float d) {
        return Vec{a, b, c, d};
    }
    template <int k> [[gnu::always_inline]] static float lane(Vec v) {
        return vgetq_lane_f32(v, k);
    }
    template <int k> [[gnu::always_inline]] static Vec broadcast(Vec v) {
#if defined(__aarch64__)
        return vdupq_laneq_f32(v, k);
#else
        return vdupq_lane_f32(k < 2 ? vget_low_f32(v) : vget_high_f32(v), k & 1);
#endif
    }
#if defined(__aarch64__)
    [[gnu::always_inline]] static Vec zipLo(Vec a, Vec b) { return vzip1q_f32(a, b); }
    [[gnu::always_inline]] static Vec zipHi(Vec a, Vec b) { return vzip2q_f32(a, b); }
    [[gnu::always_inline]] static Vec evens(Vec a, Vec b) { return vuzp1q_f32(a, b); }
    [[gnu::always_inline]] static Vec odds(Vec a, Vec b) { return vuzp2q_f32(a, b); }
#else
    [[gnu::always_inline]] static Vec zipLo(Vec a, Vec b) { return vzipq_f32(a, b).val[0]; }
    [[gnu::always_inline]] static Vec zipHi(Vec a, Vec b) { return vzipq_f32(a, b).val[1]; }
    [[gnu::always_inline]] static Vec evens(Vec a, Vec b) { return vuzpq_f32(a, b).val[0]; }
    [[gnu::always_inline]] static Vec odds(Vec a, Vec b) { return vuzpq_f32(a, b).val[1]; }
#endif
    [[gnu::always_inline]] static Vec oddsFrom(Vec a, Vec b) {
        return vbslq_f32(uint32x4_t{0u, ~0u, 0u, ~0u}, b, a);
    }
    [[gnu::always_inline]] static Vec upper(Vec a) { return vextq_f32(a, a, 2); }
    [[gnu::always_inline]] static Vec halves(Vec a, Vec b) {
        return vcombine_f32(vget_low_f32(a), vget_low_f32(b));
    }
    [[gnu::always_inline]] static void transpose(Vec& r0, Vec& r1, Vec& r2, Vec& r3) {
#if defined(__aarch64__)
        const Vec t0 = vtrn1q_f32(r0, r1), t1 = vtrn2q_f32(r0, r1);
        const Vec t2 = vtrn1q_f32(r2, r3), t3 = vtrn2q_f32(r2, r3);
        const auto d = [](Vec v) { return vreinterpretq_f64_f32(v); };
        const auto f = [](float64x2_t v) { return vreinterpretq_f32_f64(v); };
        r0 = f(vtrn1q_f64(d(t0), d(t2)));
        r1 = f(vtrn1q_f64(d(t1), d(t3)));
        r2 = f(vtrn2q_f64(d(t0), d(t2)));
        r3 = f(vtrn2q_f64(d(t1), d(t3)));
#else
        const float32x4x2_t a = vtrnq_f32(r0, r1);
        const float32x4x2_t b = vtrnq_f32(r2, r3);
        r0 = vcombine_f32(vget_low_f32(a.val[0]), vget_low_f32(b.val[0]));
        r1 = vcombine_f32(vget_low_f32(a.val[1]), vget_low_f32(b.val[1]));
        r2 = vcombine_f32(vget_high_f32(a.val[0]), vget_high_f32(b.val[0]));
        r3 = vcombine_f32(vget_high_f32(a.val[1]), vget_high_f32(b.val[1]));
#endif
    }
    [[gnu::always_inline]] static Ints floorInt(Vec p) {
        const Ints i = vcvtq_s32_f32(p);
        return vaddq_s32(i, vreinterpretq_s32_u32(neonAbove(vcvtq_f32_s32(i), p)));
    }
    [[gnu::always_inline]] static Vec toFloat(Ints i) { return vcvtq_f32_s32(i); }
    [[gnu::always_inline]] static void floorSplit(Vec p, Ints& i, Vec& t) {
#if defined(__aarch64__)
        // 64-bit ARM rounds down in one instruction; below 2^24 the floor converts exactly, and
        // p - floor(p) is p - float(i) for any p but -0.
        const Vec f = vrndmq_f32(p);
        i = vcvtq_s32_f32(f);
        t = vsubq_f32(p, f);
#else
        i = floorInt(p);
        t = vsubq_f32(p, vcvtq_f32_s32(i));
#endif
    }
    [[gnu::always_inline]] static Ints splatInt(int32_t x) { return vdupq_n_s32(x); }
    [[gnu::always_inline]] static Ints addInts(Ints a, Ints b) { return vaddq_s32(a, b); }
    [[gnu::always_inline]] static Ints andInts(Ints a, Ints b) { return vandq_s32(a, b); }
    [[gnu::always_inline]] static Ints loadInts(const int32_t* p) { return vld1q_s32(p); }
    // One structure load per lane into its lane of the four columns: no transpose.
    [[gnu::always_inline]] static void readColumns(const float* base, Ints first, Vec& ym1, Vec& y0,
                                                   Vec& y1, Vec& y2) {
#if defined(__aarch64__)
        const float* p0 = base + vgetq_lane_s32(first, 0);
        const float* p1 = base + vgetq_lane_s32(first, 1);
        const float* p2 = base + vgetq_lane_s32(first, 2);
        const float* p3 = base + vgetq_lane_s32(first, 3);
        register Vec c0 asm("v16");
        register Vec c1 asm("v17");
        register Vec c2 asm("v18");
        register Vec c3 asm("v19");
        asm("ld4 {v16.s, v17.s, v18.s, v19.s}[0], [%4]\n\t"
            "ld4 {v16.s, v17.s, v18.s, v19.s}[1], [%5]\n\t"
            "ld4 {v16.s, v17.s, v18.s, v19.s}[2], [%6]\n\t"
            "ld4 {v16.s, v17.s, v18.s, v19.s}[3], [%7]"
            : "=w"(c0), "=w"(c1), "=w"(c2), "=w"(c3)
            : "r"(p0), "r"(p1), "r"(p2), "r"(p3), "m"(*reinterpret_cast<const char(*)[]>(base)));
#else
        // The byte addresses (a pointer is 32 bits here), two lanes to core registers at once.
        const uint32x4_t at = vaddq_u32(vdupq_n_u32(reinterpret_cast<uintptr_t>(base)),
                                        vshlq_n_u32(vreinterpretq_u32_s32(first), 2));
        uint32_t p0, p1, p2, p3;
        asm("vmov %0, %1, %P2" : "=r"(p0), "=r"(p1) : "w"(vget_low_u32(at)));
        asm("vmov %0, %1, %P2" : "=r"(p2), "=r"(p3) : "w"(vget_high_u32(at)));
        register Vec c0 asm("q8");
        register Vec c1 asm("q9");
        register Vec c2 asm("q10");
        register Vec c3 asm("q11");
        asm("vld4.32 {d16[0], d18[0], d20[0], d22[0]}, [%4]\n\t"
            "vld4.32 {d16[1], d18[1], d20[1], d22[1]}, [%5]\n\t"
            "vld4.32 {d17[0], d19[0], d21[0], d23[0]}, [%6]\n\t"
            "vld4.32 {d17[1], d19[1], d21[1], d23[1]}, [%7]"
            : "=w"(c0), "=w"(c1), "=w"(c2), "=w"(c3)
            : "r"(p0), "r"(p1), "r"(p2), "r"(p3), "m"(*reinterpret_cast<const char(*)[]>(base)));
#endif
        ym1 = c0;
        y0 = c1;
        y1 = c2;
        y2 = c3;
    }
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
    [[gnu::always_inline]] static Vec div(Vec a, Vec b) {
#if defined(__aarch64__)
        return vdiv_f32(a, b);
#else
        // 32-bit NEON has no division: the scalar unit divides each lane in place.
        a = vset_lane_f32(vget_lane_f32(a, 0) / vget_lane_f32(b, 0), a, 0);
        return vset_lane_f32(vget_lane_f32(a, 1) / vget_lane_f32(b, 1), a, 1);
#endif
    }
    [[gnu::always_inline]] static Mask absBelow(Vec a, Vec b) { return vcalt_f32(a, b); }
    [[gnu::always_inline]] static Vec loadEach(const float* a, const float* b) {
        return vld1_lane_f32(b, vld1_dup_f32(a), 1);
    }
    [[gnu::always_inline]] static void storeEach(float* a, float* b, Vec v) {
        vst1_lane_f32(a, v, 0);
        vst1_lane_f32(b, v, 1);
    }
    template <int32_t kLane> [[gnu::always_inline]] static float lane(Vec v) {
        return vget_lane_f32(v, kLane);
    }
    using Wide = Neon4;
    [[gnu::always_inline]] static Wide::Vec join(Vec lo, Vec hi) { return vcombine_f32(lo, hi); }
    [[gnu::always_inline]] static Vec lowOf(Wide::Vec w) { return vget_low_f32(w); }
    [[gnu::always_inline]] static Vec highOf(Wide::Vec w) { return vget_high_f32(w); }
    [[gnu::always_inline]] static Vec copySign(Vec a, Vec b) {
        return vbsl_f32(vdup_n_u32(0x80000000u), b, a);
    }
};

} // namespace dsp
