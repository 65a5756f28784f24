// Lanes: the vector types of the units' lane code and the small kernels they share, each formula
// written once.
//
// A lane type holds two or four floats processed lane by lane. Every operation on it is the
// scalar IEEE operation in each lane, so a lane computes bit for bit what the scalar code would;
// where the processor has no vector unit the compiler writes the scalar operations. The kernels
// below are templates over float and the lane types, so the scalar and the lane forms of a
// formula are the same source and evaluate the same operations in the same order.
//
// 32-bit ARM builds for the architecture's baseline (VFPv3-D16), where the compiler writes the
// scalar operations. Most such processors have NEON as well, so there the units' block paths are
// compiled a second time for NEON (dsp/lanes_neon.cpp) and chosen at prepare when the processor
// reports it. NEON flushes subnormals and returns the default NaN, which the block frame's
// flush-to-zero already implies for the finite values the units compute, so both copies give the
// same samples.
#pragma once

#include <cstdint>

#if defined(__aarch64__)
#include "dsp/lanes_neon.h"
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every file of a 32-bit ARM build sees the same classes, NEON copy included.
#if defined(__arm__)
#define TARNWEL_NEON_LANES 1
#include <asm/hwcap.h>
#include <sys/auxv.h>
#else
#define TARNWEL_NEON_LANES 0
#endif

namespace dsp {

// Whether the units' block paths run their NEON copy: on 32-bit ARM when the processor has NEON;
// never elsewhere. Reads the auxiliary vector the kernel handed the process (no system call).
inline bool neonLanes() {
#if TARNWEL_NEON_LANES
    return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#else
    return false;
#endif
}

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));

#if defined(__arm__)
// 32-bit ARM: two lanes as two plain floats. Its compiler moves an 8-byte vector type through
// core registers and the stack on a VFP unit; two floats stay in floating-point registers. Each
// operator is the scalar operation in each lane, as the vector type's.
struct Float2 {
    float lane[2];
    float& operator[](int i) { return lane[i]; }
    const float& operator[](int i) const { return lane[i]; }
};
struct Ints2 {
    int32_t lane[2];
    int32_t& operator[](int i) { return lane[i]; }
    const int32_t& operator[](int i) const { return lane[i]; }
};
#define TARNWEL_LANE_OP(op)                                                                        \
    inline Float2 operator op(Float2 a, Float2 b) { return {{a[0] op b[0], a[1] op b[1]}}; }       \
    inline Float2 operator op(Float2 a, float b) { return {{a[0] op b, a[1] op b}}; }              \
    inline Float2 operator op(float a, Float2 b) { return {{a op b[0], a op b[1]}}; }              \
    inline Float2& operator op##=(Float2& a, Float2 b) { return a = a op b; }
TARNWEL_LANE_OP(+)
TARNWEL_LANE_OP(-)
TARNWEL_LANE_OP(*)
TARNWEL_LANE_OP(/)
#undef TARNWEL_LANE_OP
#define TARNWEL_LANE_COMPARE(op)                                                                   \
    inline Ints2 operator op(Float2 a, Float2 b) {                                                 \
        return {{a[0] op b[0] ? -1 : 0, a[1] op b[1] ? -1 : 0}};                                   \
    }                                                                                              \
    inline Ints2 operator op(Float2 a, float b) { return a op Float2{{b, b}}; }
TARNWEL_LANE_COMPARE(<)
TARNWEL_LANE_COMPARE(<=)
TARNWEL_LANE_COMPARE(>)
TARNWEL_LANE_COMPARE(>=)
#undef TARNWEL_LANE_COMPARE
inline Ints2 operator&(Ints2 a, Ints2 b) { return {{a[0] & b[0], a[1] & b[1]}}; }
#else
typedef float Float2 __attribute__((vector_size(8)));
typedef int32_t Ints2 __attribute__((vector_size(8)));
#endif

// The integer lanes of the same width as a float type: comparison results and bit patterns.
template <typename V> struct LaneInts;
template <> struct LaneInts<float> { using Type = int32_t; };
template <> struct LaneInts<Float2> { using Type = Ints2; };
template <> struct LaneInts<Float4> { using Type = Ints4; };
template <typename V> using LaneIntsOf = typename LaneInts<V>::Type;

// |x| per lane: the sign bit cleared, as std::fabs does (a NaN stays a NaN).
template <typename V> inline V laneAbs(V x) {
    using I = LaneIntsOf<V>;
    return __builtin_bit_cast(V, __builtin_bit_cast(I, x) & 0x7FFFFFFF);
}
inline float laneAbs(float x) { return __builtin_fabsf(x); }
#if defined(__arm__)
inline Float2 laneAbs(Float2 x) { return {{__builtin_fabsf(x[0]), __builtin_fabsf(x[1])}}; }
#endif

// a where the mask lane is set (all ones, as a lane comparison gives), b elsewhere.
template <typename V> inline V select(LaneIntsOf<V> mask, V a, V b) { return mask ? a : b; }
#if defined(__arm__)
inline Float2 select(Ints2 mask, Float2 a, Float2 b) {
    return {{mask[0] ? a[0] : b[0], mask[1] ? a[1] : b[1]}};
}
#endif

// Lane operations: what the kernels below are written with. Lanes<V> gives them for the generic
// types (float, Float2, Float4); a target's own type (dsp/lanes_neon.cpp) gives the same ones with
// its instructions, and a kernel instantiated with it computes the same samples:
//   splat(x)         x in every lane
//   add, sub, mul    the IEEE operation per lane
//   mla(a, b, c)     a + b c and mls(a, b, c) = a - b c: the product rounded, then the sum, as the
//                    source writes them (a fused form only where a kernel writes std::fma)
//   abs(a)           |a| per lane (the sign bit cleared)
//   atLeast(a, b)    a >= b per lane, all ones where true, false for a NaN
//   atMostAbs(a, b)  |a| <= b per lane (b >= 0), false for a NaN
//   select(m, a, b)  a where the mask is set, b elsewhere
//   both(m, n)       the lanes set in both masks; all(m): whether every lane of a mask is set
//   load, store      kWidth floats from or to memory, any alignment
template <typename V> struct Lanes {
    using Vec = V;
    using Mask = LaneIntsOf<V>;
    static constexpr int32_t kWidth = static_cast<int32_t>(sizeof(V) / sizeof(float));
    [[gnu::always_inline]] static V splat(float x) {
        if constexpr (sizeof(V) == sizeof(float))
            return x;
        else if constexpr (sizeof(V) == 2 * sizeof(float))
            return V{x, x};
        else
            return V{x, x, x, x};
    }
    [[gnu::always_inline]] static V add(V a, V b) { return a + b; }
    [[gnu::always_inline]] static V sub(V a, V b) { return a - b; }
    [[gnu::always_inline]] static V mul(V a, V b) { return a * b; }
    [[gnu::always_inline]] static V mla(V a, V b, V c) { return a + b * c; }
    [[gnu::always_inline]] static V mls(V a, V b, V c) { return a - b * c; }
    [[gnu::always_inline]] static V abs(V a) { return laneAbs(a); }
    [[gnu::always_inline]] static Mask atLeast(V a, V b) {
        if constexpr (sizeof(V) == sizeof(float))
            return a >= b ? -1 : 0;
        else
            return a >= b;
    }
    // As two comparisons: the VFP unit of 32-bit ARM would take |a| through its core registers.
    [[gnu::always_inline]] static Mask atMostAbs(V a, V b) {
        if constexpr (sizeof(V) == sizeof(float))
            return a <= b && a >= -b ? -1 : 0;
        else
            return (a <= b) & (a >= -b);
    }
    [[gnu::always_inline]] static V select(Mask m, V a, V b) { return dsp::select(m, a, b); }
    [[gnu::always_inline]] static Mask both(Mask m, Mask n) { return m & n; }
    [[gnu::always_inline]] static bool all(Mask m) {
        if constexpr (kWidth == 1)
            return m != 0;
        else if constexpr (kWidth == 2)
            return m[0] && m[1];
        else
            return m[0] && m[1] && m[2] && m[3];
    }
    [[gnu::always_inline]] static V load(const float* p) {
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void store(float* p, V v) { __builtin_memcpy(p, &v, sizeof v); }
};

#if defined(__SSE2__)
// The lane operations with SSE2 instructions, four lanes (x86_64, where SSE2 is always there).
// SSE2 has no multiply-accumulate: mla and mls are the multiply, then the add, as the kernels
// write them.
struct Sse4 {
    using Vec = __m128;
    using Mask = __m128;
    static constexpr int32_t kWidth = 4;
    [[gnu::always_inline]] static Vec splat(float x) { return _mm_set1_ps(x); }
    [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return _mm_add_ps(a, b); }
    [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
    [[gnu::always_inline]] static Vec mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
    [[gnu::always_inline]] static Vec mla(Vec a, Vec b, Vec c) {
        return _mm_add_ps(a, _mm_mul_ps(b, c));
    }
    [[gnu::always_inline]] static Vec mls(Vec a, Vec b, Vec c) {
        return _mm_sub_ps(a, _mm_mul_ps(b, c));
    }
    [[gnu::always_inline]] static Vec abs(Vec a) {
        return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    }
    [[gnu::always_inline]] static Mask atLeast(Vec a, Vec b) { return _mm_cmpge_ps(a, b); }
    [[gnu::always_inline]] static Mask atMostAbs(Vec a, Vec b) { return _mm_cmple_ps(abs(a), b); }
    [[gnu::always_inline]] static Vec select(Mask m, Vec a, Vec b) {
        return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
    }
    [[gnu::always_inline]] static Mask both(Mask m, Mask n) { return _mm_and_ps(m, n); }
    [[gnu::always_inline]] static bool all(Mask m) { return _mm_movemask_ps(m) == 0xF; }
    [[gnu::always_inline]] static Vec load(const float* p) { return _mm_loadu_ps(p); }
    [[gnu::always_inline]] static void store(float* p, Vec v) { _mm_storeu_ps(p, v); }
};
#endif

// The four-lane operations of the build's own instruction set: NEON on 64-bit ARM, SSE2 on
// x86_64, the generic type elsewhere (32-bit ARM chooses NEON at run time, in its NEON object).
#if defined(__aarch64__)
using NativeLanes4 = Neon4;
#elif defined(__SSE2__)
using NativeLanes4 = Sse4;
#else
using NativeLanes4 = Lanes<Float4>;
#endif

// floor(p) as an integer per lane for |p| < 2^31: truncation, one lower for a negative
// non-integer. The float of the result is exactly std::floor(p), except that p = -0 gives +0
// (the delay lines never form -0: their read position is an integer minus a delay of at least 2).
inline int32_t floorToInt(float p) {
    auto i = static_cast<int32_t>(p);
    if (static_cast<float>(i) > p) --i;
    return i;
}
inline Ints4 floorToInt(Float4 p) {
    const Ints4 i = __builtin_convertvector(p, Ints4);
    return i + (__builtin_convertvector(i, Float4) > p); // true is -1
}

// Four floats from memory, any alignment.
inline Float4 loadLanes(const float* p) {
    Float4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// From frame 0, four frames at a time while every product x * gain of both channels lies within
// +-limit (a NaN or an infinity fails): writes x * gain * scale to outL and outR (outR null: no
// second output). Returns how many frames it wrote, a multiple of four. All eight inputs of a
// group are read before its outputs are written, so an output may be the other channel's input.
template <typename L>
[[gnu::always_inline]] inline int32_t scaleWithinLanes(const float* l, const float* r, float* outL,
                                                       float* outR, int32_t n, float gain,
                                                       float limit, float scale) {
    using V = typename L::Vec;
    constexpr int32_t w = L::kWidth;
    const V g = L::splat(gain);
    const V bound = L::splat(limit);
    const V s = L::splat(scale);
    int32_t i = 0;
    for (; i + w <= n; i += w) {
        const V a = L::mul(L::load(l + i), g);
        const V b = L::mul(L::load(r + i), g);
        if (!L::all(L::both(L::atMostAbs(a, bound), L::atMostAbs(b, bound)))) break;
        L::store(outL + i, L::mul(a, s));
        if (outR != nullptr) L::store(outR + i, L::mul(b, s));
    }
    return i;
}
inline int32_t scaleWithin(const float* l, const float* r, float* outL, float* outR, int32_t n,
                           float gain, float limit, float scale) {
    return scaleWithinLanes<NativeLanes4>(l, r, outL, outR, n, gain, limit, scale);
}
#if TARNWEL_NEON_LANES
// scaleWithin with NEON instructions, in the NEON object (dsp/lanes_neon.cpp): only where
// neonLanes() holds.
int32_t scaleWithinNeon(const float* l, const float* r, float* outL, float* outR, int32_t n,
                        float gain, float limit, float scale);
#endif

// Two floats from memory, any alignment. 32-bit ARM reads them one at a time: its compiler
// otherwise carries the pair through core registers and the stack.
inline Float2 loadPair(const float* p) {
#if defined(__arm__)
    return Float2{p[0], p[1]};
#else
    Float2 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
#endif
}

// The 4 x 4 transpose: rows r0 .. r3 in, columns c0 .. c3 out (c0 = {r0[0], r1[0], r2[0], r3[0]}).
inline void transpose(Float4 r0, Float4 r1, Float4 r2, Float4 r3, Float4& c0, Float4& c1,
                      Float4& c2, Float4& c3) {
    const Float4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const Float4 t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Float4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const Float4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    c0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    c1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The 4-point cubic Hermite (Catmull-Rom) interpolation between y0 and y1 at t in [0, 1), from
// the samples ym1, y0, y1, y2 at positions -1 .. 2. A parabola is reproduced exactly. t may be a
// float for lanes that share one fraction.
template <typename L, typename V = typename L::Vec>
[[gnu::always_inline]] inline V cubicHermiteLanes(V t, V ym1, V y0, V y1, V y2) {
    const V half = L::splat(0.5f);
    const V c1 = L::mul(L::sub(y1, ym1), half);
    const V c2 = L::mls(L::mla(L::mls(ym1, y0, L::splat(2.5f)), y1, L::splat(2.0f)), y2, half);
    const V c3 = L::mla(L::mul(L::sub(y2, ym1), half), L::sub(y0, y1), L::splat(1.5f));
    return L::mla(y0, t, L::mla(c1, t, L::mla(c2, t, c3)));
}
template <typename V, typename T> inline V cubicHermite(T t, V ym1, V y0, V y1, V y2) {
    using L = Lanes<V>;
    if constexpr (sizeof(T) == sizeof(V))
        return cubicHermiteLanes<L>(t, ym1, y0, y1, y2);
    else
        return cubicHermiteLanes<L>(L::splat(t), ym1, y0, y1, y2);
}

// One step of a one-pole low-pass: state + c (x - state), the new state.
template <typename L, typename V = typename L::Vec>
[[gnu::always_inline]] inline V onePoleLanes(V state, V x, V c) {
    return L::mla(state, L::sub(x, state), c);
}

// The parabolic sine of the oscillators for a phase in [0, 1): 0 at 0 and 0.5, +1 at 0.25 and -1
// at 0.75, with s = 1 - 2 phase: 4 s (1 - |s|).
// 2 phase is formed as phase + phase, the same number.
template <typename L, typename V = typename L::Vec>
[[gnu::always_inline]] inline V parabolicSineLanes(V phase) {
    const V one = L::splat(1.0f);
    const V s = L::sub(one, L::add(phase, phase));
    return L::mul(L::mul(s, L::splat(4.0f)), L::sub(one, L::abs(s)));
}
template <typename V> inline V parabolicSineOfUnitPhase(V phase) {
    return parabolicSineLanes<Lanes<V>>(phase);
}

// Sine and cosine computed the same way on every processor and with every C library.
//
// The C libraries differ in the last bit of sinf and cosf (one computes them in double with its
// own reduction, another with a different kernel), so the shimmer's windows, the reversed
// segments' windows and the echo's shelf designs would make each library's build sound a little
// different. These use only double-precision + - x and one final rounding to float: the argument
// is brought into [-pi/2, pi/2] by one subtraction of pi (or of pi/2 for the cosine), where
//     sin r = r + r z P(z),  z = r^2,  P the Taylor series to the term in r^17,
// whose truncation error is below 5e-14 there. The result is the correctly rounded float of
// sin x except where sin x lies within about 1e-13 (relative) of the midpoint between two
// floats. Domain: |x| <= pi + 1e-6 for the sine (the float nearest pi lies above it), 0 <= x <=
// pi for the cosine; outside it the error grows without bound.
namespace sine_detail {
constexpr double kPiDouble = 3.14159265358979323846;
inline double kernel(double r) {
    const double z = r * r;
    double p = 2.8114572543455206e-15;   // 1/17!
    p = p * z + -7.6471637318198164e-13; // -1/15!
    p = p * z + 1.6059043836821613e-10;  // 1/13!
    p = p * z + -2.5052108385441720e-08; // -1/11!
    p = p * z + 2.7557319223985893e-06;  // 1/9!
    p = p * z + -1.9841269841269841e-04; // -1/7!
    p = p * z + 8.3333333333333333e-03;  // 1/5!
    p = p * z + -1.6666666666666667e-01; // -1/3!
    return r + r * (z * p);
}
} // namespace sine_detail

inline float portableSin(float x) {
    using namespace sine_detail;
    double r = static_cast<double>(x);
    if (r > 0.5 * kPiDouble)
        r = kPiDouble - r;
    else if (r < -0.5 * kPiDouble)
        r = -kPiDouble - r;
    return static_cast<float>(kernel(r));
}

inline float portableCos(float x) {
    using namespace sine_detail;
    return static_cast<float>(kernel(0.5 * kPiDouble - static_cast<double>(x)));
}

// One step of the xorshift32 generator (shifts 13, 17, 5): the same sequence on every build.
// A non-zero state never reaches zero.
inline uint32_t xorshift32(uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

} // namespace dsp
