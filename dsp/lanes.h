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
#include <type_traits>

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
inline Float2 operator-(Float2 a) { return {{-a[0], -a[1]}}; }
#else
typedef float Float2 __attribute__((vector_size(8)));
typedef int32_t Ints2 __attribute__((vector_size(8)));
#endif

// A pair's two floats in memory, for the lane operations' load and store.
inline float* floatsOf(Float2& x) {
#if defined(__arm__)
    return x.lane;
#else
    return reinterpret_cast<float*>(&x);
#endif
}
inline const float* floatsOf(const Float2& x) {
#if defined(__arm__)
    return x.lane;
#else
    return reinterpret_cast<const float*>(&x);
#endif
}

// The integer lanes of the same width as a float type (comparison results and bit patterns), and
// the width.
template <typename V> struct LaneInts;
template <> struct LaneInts<float> {
    using Type = int32_t;
    static constexpr int32_t kWidth = 1;
};
template <> struct LaneInts<Float2> {
    using Type = Ints2;
    static constexpr int32_t kWidth = 2;
};
template <> struct LaneInts<Float4> {
    using Type = Ints4;
    static constexpr int32_t kWidth = 4;
};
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
// and, for four lanes (the reverb's tank and its steady frames four at a time):
//   atLeastAbs(a, b) |a| >= b per lane (b >= 0), false for a NaN
//   keep(m, a)       a where the mask is set, +0 elsewhere
//   copySign(a, b)   |a| with b's sign bit, as std::copysign
//   maxOf(a, b)      a > b ? a : b per lane, minOf(a, b) a < b ? a : b (b for a NaN, as x86's)
//   set(a, b, c, d)  the four lanes; lane<k>(v) lane k; broadcast<k>(v) lane k in every lane
//   zipLo, zipHi     {a0, b0, a1, b1} and {a2, b2, a3, b3}: two channels interleaved
//   evens, odds      {a0, a2, b0, b2} and {a1, a3, b1, b3}: interleaved channels apart
//   oddsFrom(a, b)   {a0, b1, a2, b3}
//   upper(a)         lanes 2 and 3 in lanes 0 and 1 (the upper two lanes unspecified)
//   halves(a, b)     {a0, a1, b0, b1}
//   transpose        four rows in place into four columns
//   floorSplit(p, i, t)  i = floorInt(p) and t = p - toFloat(i), for |p| < 2^24 and p not -0
//   Ints             the integer lanes: floorInt(p) (floorToInt), toFloat, splatInt, addInts,
//                    andInts, loadInts
//   readColumns(base, first, ym1, y0, y1, y2)
//                    the four floats from base + first[k] of each lane k, transposed: ym1 holds
//                    the first of each, y0 the second, and so on
// and, for two lanes (the echo's and the delay's steady blocks):
//   div(a, b)        a / b per lane
//   absBelow(a, b)   |a| < b per lane (b >= 0), false for a NaN
//   copySign(a, b)   as for four lanes
//   loadEach(a, b)   two lanes {*a, *b}; storeEach(a, b, v): lane 0 to *a, lane 1 to *b
//   lane<k>(v)       lane k as a float, as for four lanes
// A two-lane type whose instructions run four lanes as cheaply may name that type Wide, with
// join(lo, hi) (two pairs as its four lanes) and lowOf(w), highOf(w) (a half as a pair); a kernel
// asks hasWideLanes<L> before it uses them.
template <typename V> struct Lanes {
    using Vec = V;
    using Mask = LaneIntsOf<V>;
    static constexpr int32_t kWidth = LaneInts<V>::kWidth;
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
    // As two comparisons: the VFP unit of 32-bit ARM would take |a| through its core registers
    // (its pair takes |a| lane by lane in the floating-point registers).
    [[gnu::always_inline]] static Mask atMostAbs(V a, V b) {
        if constexpr (sizeof(V) == sizeof(float)) {
            return a <= b && a >= -b ? -1 : 0;
        } else {
#if defined(__arm__)
            if constexpr (kWidth == 2) return laneAbs(a) <= b;
#endif
            return (a <= b) & (a >= -b);
        }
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
    // 32-bit ARM moves the two floats of a pair one at a time: a copy of the whole pair would go
    // through core registers.
    [[gnu::always_inline]] static V load(const float* p) {
#if defined(__arm__)
        if constexpr (kWidth == 2) return V{p[0], p[1]};
#endif
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void store(float* p, V v) {
#if defined(__arm__)
        if constexpr (kWidth == 2) {
            p[0] = v[0];
            p[1] = v[1];
            return;
        }
#endif
        __builtin_memcpy(p, &v, sizeof v);
    }
    [[gnu::always_inline]] static V div(V a, V b) { return a / b; }
    // Four lanes of 32-bit ARM as two comparisons, as atMostAbs; a pair there takes |a| lane by
    // lane in the floating-point registers.
    [[gnu::always_inline]] static Mask absBelow(V a, V b) {
        if constexpr (sizeof(V) == sizeof(float)) return __builtin_fabsf(a) < b ? -1 : 0;
#if defined(__arm__)
        else if constexpr (kWidth == 4)
            return (a < b) & (a > -b);
#endif
        else
            return laneAbs(a) < b;
    }
    [[gnu::always_inline]] static V loadEach(const float* a, const float* b) {
        static_assert(kWidth == 2, "two lanes");
        return V{*a, *b};
    }
    [[gnu::always_inline]] static void storeEach(float* a, float* b, V v) {
        static_assert(kWidth == 2, "two lanes");
        *a = v[0];
        *b = v[1];
    }

    // Four lanes only.
    using Ints = LaneIntsOf<V>;
    [[gnu::always_inline]] static Mask atLeastAbs(V a, V b) { return (a >= b) | (a <= -b); }
    [[gnu::always_inline]] static V keep(Mask m, V a) { return dsp::select(m, a, V{}); }
    [[gnu::always_inline]] static V maxOf(V a, V b) { return dsp::select(a > b, a, b); }
    [[gnu::always_inline]] static V minOf(V a, V b) { return dsp::select(a < b, a, b); }
    [[gnu::always_inline]] static V copySign(V a, V b) {
#if defined(__arm__)
        if constexpr (kWidth == 2) {
            return V{__builtin_copysignf(a[0], b[0]), __builtin_copysignf(a[1], b[1])};
        } else
#endif
        {
            return __builtin_bit_cast(V, (__builtin_bit_cast(Ints, a) & 0x7FFFFFFF) |
                                             (__builtin_bit_cast(Ints, b) & ~0x7FFFFFFF));
        }
    }
    [[gnu::always_inline]] static V set(float a, float b, float c, float d) {
        return V{a, b, c, d};
    }
    template <int k> [[gnu::always_inline]] static float lane(V v) { return v[k]; }
    template <int k> [[gnu::always_inline]] static V broadcast(V v) {
        return __builtin_shufflevector(v, v, k, k, k, k);
    }
    [[gnu::always_inline]] static V zipLo(V a, V b) {
        return __builtin_shufflevector(a, b, 0, 4, 1, 5);
    }
    [[gnu::always_inline]] static V zipHi(V a, V b) {
        return __builtin_shufflevector(a, b, 2, 6, 3, 7);
    }
    [[gnu::always_inline]] static V evens(V a, V b) {
        return __builtin_shufflevector(a, b, 0, 2, 4, 6);
    }
    [[gnu::always_inline]] static V odds(V a, V b) {
        return __builtin_shufflevector(a, b, 1, 3, 5, 7);
    }
    [[gnu::always_inline]] static V oddsFrom(V a, V b) {
        return __builtin_shufflevector(a, b, 0, 5, 2, 7);
    }
    [[gnu::always_inline]] static V upper(V a) { return __builtin_shufflevector(a, a, 2, 3, 2, 3); }
    [[gnu::always_inline]] static V halves(V a, V b) {
        return __builtin_shufflevector(a, b, 0, 1, 4, 5);
    }
    [[gnu::always_inline]] static void transpose(V& r0, V& r1, V& r2, V& r3) {
        const V t0 = zipLo(r0, r1);
        const V t1 = zipHi(r0, r1);
        const V t2 = zipLo(r2, r3);
        const V t3 = zipHi(r2, r3);
        r0 = halves(t0, t2);
        r1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        r2 = halves(t1, t3);
        r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
    [[gnu::always_inline]] static Ints floorInt(V p) { return floorToInt(p); }
    [[gnu::always_inline]] static void floorSplit(V p, Ints& i, V& t) {
        i = floorInt(p);
        t = sub(p, toFloat(i));
    }
    [[gnu::always_inline]] static V toFloat(Ints i) { return __builtin_convertvector(i, V); }
    [[gnu::always_inline]] static Ints splatInt(int32_t x) { return Ints{} + x; }
    [[gnu::always_inline]] static Ints addInts(Ints a, Ints b) { return a + b; }
    [[gnu::always_inline]] static Ints andInts(Ints a, Ints b) { return a & b; }
    [[gnu::always_inline]] static Ints loadInts(const int32_t* p) {
        Ints v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void readColumns(const float* base, Ints first, V& ym1, V& y0,
                                                   V& y1, V& y2) {
        ym1 = load(base + first[0]);
        y0 = load(base + first[1]);
        y1 = load(base + first[2]);
        y2 = load(base + first[3]);
        transpose(ym1, y0, y1, y2);
    }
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

    using Ints = __m128i;
    [[gnu::always_inline]] static Mask atLeastAbs(Vec a, Vec b) { return _mm_cmpge_ps(abs(a), b); }
    [[gnu::always_inline]] static Vec keep(Mask m, Vec a) { return _mm_and_ps(m, a); }
    [[gnu::always_inline]] static Vec maxOf(Vec a, Vec b) { return _mm_max_ps(a, b); }
    [[gnu::always_inline]] static Vec minOf(Vec a, Vec b) { return _mm_min_ps(a, b); }
    [[gnu::always_inline]] static Vec copySign(Vec a, Vec b) {
        const Vec sign = _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN));
        return _mm_or_ps(_mm_andnot_ps(sign, a), _mm_and_ps(sign, b));
    }
    [[gnu::always_inline]] static Vec set(float a, float b, float c, float d) {
        return _mm_setr_ps(a, b, c, d);
    }
    template <int k> [[gnu::always_inline]] static float lane(Vec v) {
        return _mm_cvtss_f32(_mm_shuffle_ps(v, v, k));
    }
    template <int k> [[gnu::always_inline]] static Vec broadcast(Vec v) {
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k));
    }
    [[gnu::always_inline]] static Vec zipLo(Vec a, Vec b) { return _mm_unpacklo_ps(a, b); }
    [[gnu::always_inline]] static Vec zipHi(Vec a, Vec b) { return _mm_unpackhi_ps(a, b); }
    [[gnu::always_inline]] static Vec evens(Vec a, Vec b) {
        return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    }
    [[gnu::always_inline]] static Vec odds(Vec a, Vec b) {
        return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    [[gnu::always_inline]] static Vec oddsFrom(Vec a, Vec b) {
        const Vec t = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 2, 0)); // a0 a2 b1 b3
        return _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0));
    }
    [[gnu::always_inline]] static Vec upper(Vec a) { return _mm_movehl_ps(a, a); }
    [[gnu::always_inline]] static Vec halves(Vec a, Vec b) { return _mm_movelh_ps(a, b); }
    [[gnu::always_inline]] static void transpose(Vec& r0, Vec& r1, Vec& r2, Vec& r3) {
        const Vec t0 = _mm_unpacklo_ps(r0, r1);
        const Vec t1 = _mm_unpackhi_ps(r0, r1);
        const Vec t2 = _mm_unpacklo_ps(r2, r3);
        const Vec t3 = _mm_unpackhi_ps(r2, r3);
        r0 = _mm_movelh_ps(t0, t2);
        r1 = _mm_movehl_ps(t2, t0);
        r2 = _mm_movelh_ps(t1, t3);
        r3 = _mm_movehl_ps(t3, t1);
    }
    [[gnu::always_inline]] static Ints floorInt(Vec p) {
        const Ints i = _mm_cvttps_epi32(p);
        return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), p)));
    }
    [[gnu::always_inline]] static Vec toFloat(Ints i) { return _mm_cvtepi32_ps(i); }
    [[gnu::always_inline]] static void floorSplit(Vec p, Ints& i, Vec& t) {
        i = floorInt(p);
        t = _mm_sub_ps(p, _mm_cvtepi32_ps(i));
    }
    [[gnu::always_inline]] static Ints splatInt(int32_t x) { return _mm_set1_epi32(x); }
    [[gnu::always_inline]] static Ints addInts(Ints a, Ints b) { return _mm_add_epi32(a, b); }
    [[gnu::always_inline]] static Ints andInts(Ints a, Ints b) { return _mm_and_si128(a, b); }
    [[gnu::always_inline]] static Ints loadInts(const int32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    [[gnu::always_inline]] static void readColumns(const float* base, Ints first, Vec& ym1, Vec& y0,
                                                   Vec& y1, Vec& y2) {
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), first);
        ym1 = _mm_loadu_ps(base + at[0]);
        y0 = _mm_loadu_ps(base + at[1]);
        y1 = _mm_loadu_ps(base + at[2]);
        y2 = _mm_loadu_ps(base + at[3]);
        transpose(ym1, y0, y1, y2);
    }
};

// The lane operations on two lanes with SSE2 instructions: the low two lanes of a register, the
// upper two along for the ride (what they hold is never read). GCC writes the 8-byte vector type
// of the generic lanes through shuffles and the stack; the whole register keeps it in place.
struct Sse2 {
    using Vec = __m128;
    using Mask = __m128;
    static constexpr int32_t kWidth = 2;
    [[gnu::always_inline]] static Vec splat(float x) { return _mm_set1_ps(x); }
    [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return _mm_add_ps(a, b); }
    [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
    [[gnu::always_inline]] static Vec mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
    [[gnu::always_inline]] static Vec mla(Vec a, Vec b, Vec c) { return Sse4::mla(a, b, c); }
    [[gnu::always_inline]] static Vec mls(Vec a, Vec b, Vec c) { return Sse4::mls(a, b, c); }
    [[gnu::always_inline]] static Vec abs(Vec a) { return Sse4::abs(a); }
    [[gnu::always_inline]] static Mask atLeast(Vec a, Vec b) { return _mm_cmpge_ps(a, b); }
    [[gnu::always_inline]] static Mask atMostAbs(Vec a, Vec b) { return _mm_cmple_ps(abs(a), b); }
    [[gnu::always_inline]] static Vec select(Mask m, Vec a, Vec b) { return Sse4::select(m, a, b); }
    [[gnu::always_inline]] static Mask both(Mask m, Mask n) { return _mm_and_ps(m, n); }
    [[gnu::always_inline]] static bool all(Mask m) { return (_mm_movemask_ps(m) & 3) == 3; }
    [[gnu::always_inline]] static Vec load(const float* p) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    [[gnu::always_inline]] static void store(float* p, Vec v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
    }
    [[gnu::always_inline]] static Vec div(Vec a, Vec b) { return _mm_div_ps(a, b); }
    [[gnu::always_inline]] static Mask absBelow(Vec a, Vec b) { return _mm_cmplt_ps(abs(a), b); }
    [[gnu::always_inline]] static Vec loadEach(const float* a, const float* b) {
        return _mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b));
    }
    [[gnu::always_inline]] static void storeEach(float* a, float* b, Vec v) {
        _mm_store_ss(a, v);
        _mm_store_ss(b, _mm_shuffle_ps(v, v, 1));
    }
    template <int32_t kLane> [[gnu::always_inline]] static float lane(Vec v) {
        return _mm_cvtss_f32(_mm_shuffle_ps(v, v, kLane));
    }
    using Wide = Sse4;
    [[gnu::always_inline]] static Wide::Vec join(Vec lo, Vec hi) { return _mm_movelh_ps(lo, hi); }
    [[gnu::always_inline]] static Vec lowOf(Wide::Vec w) { return w; }
    [[gnu::always_inline]] static Vec highOf(Wide::Vec w) { return _mm_movehl_ps(w, w); }
    [[gnu::always_inline]] static Vec copySign(Vec a, Vec b) { return Sse4::copySign(a, b); }
};
#endif

#if defined(__arm__)
// 32-bit ARM's VFP unit: four lanes as four plain floats, for the reason Float2 is a pair of
// them there (the compiler would carry a 16-byte vector type through core registers and the
// stack). Each operation is the scalar operation per lane, as Lanes<Float4>'s.
struct Scalar4 {
    struct Vec {
        float lane[4];
        float& operator[](int k) { return lane[k]; }
        const float& operator[](int k) const { return lane[k]; }
    };
    struct Ints {
        int32_t lane[4];
    };
    using Mask = Ints;
    static constexpr int32_t kWidth = 4;
    template <typename F> [[gnu::always_inline]] static Vec map(F f) {
        return {{f(0), f(1), f(2), f(3)}};
    }
    template <typename F> [[gnu::always_inline]] static Ints mapInts(F f) {
        return {{f(0), f(1), f(2), f(3)}};
    }
    [[gnu::always_inline]] static Vec splat(float x) { return {{x, x, x, x}}; }
    [[gnu::always_inline]] static Vec add(Vec a, Vec b) {
        return map([&](int k) { return a.lane[k] + b.lane[k]; });
    }
    [[gnu::always_inline]] static Vec sub(Vec a, Vec b) {
        return map([&](int k) { return a.lane[k] - b.lane[k]; });
    }
    [[gnu::always_inline]] static Vec mul(Vec a, Vec b) {
        return map([&](int k) { return a.lane[k] * b.lane[k]; });
    }
    [[gnu::always_inline]] static Vec mla(Vec a, Vec b, Vec c) {
        return map([&](int k) { return a.lane[k] + b.lane[k] * c.lane[k]; });
    }
    [[gnu::always_inline]] static Vec mls(Vec a, Vec b, Vec c) {
        return map([&](int k) { return a.lane[k] - b.lane[k] * c.lane[k]; });
    }
    [[gnu::always_inline]] static Vec abs(Vec a) {
        return map([&](int k) { return __builtin_fabsf(a.lane[k]); });
    }
    [[gnu::always_inline]] static Mask atLeast(Vec a, Vec b) {
        return mapInts([&](int k) { return a.lane[k] >= b.lane[k] ? -1 : 0; });
    }
    [[gnu::always_inline]] static Mask atMostAbs(Vec a, Vec b) {
        return mapInts([&](int k) { return __builtin_fabsf(a.lane[k]) <= b.lane[k] ? -1 : 0; });
    }
    [[gnu::always_inline]] static Mask atLeastAbs(Vec a, Vec b) {
        return mapInts([&](int k) { return __builtin_fabsf(a.lane[k]) >= b.lane[k] ? -1 : 0; });
    }
    [[gnu::always_inline]] static Vec select(Mask m, Vec a, Vec b) {
        return map([&](int k) { return m.lane[k] ? a.lane[k] : b.lane[k]; });
    }
    [[gnu::always_inline]] static Vec keep(Mask m, Vec a) {
        return map([&](int k) { return m.lane[k] ? a.lane[k] : 0.0f; });
    }
    [[gnu::always_inline]] static Vec maxOf(Vec a, Vec b) {
        return map([&](int k) { return a.lane[k] > b.lane[k] ? a.lane[k] : b.lane[k]; });
    }
    [[gnu::always_inline]] static Vec minOf(Vec a, Vec b) {
        return map([&](int k) { return a.lane[k] < b.lane[k] ? a.lane[k] : b.lane[k]; });
    }
    [[gnu::always_inline]] static Vec copySign(Vec a, Vec b) {
        return map([&](int k) { return __builtin_copysignf(a.lane[k], b.lane[k]); });
    }
    [[gnu::always_inline]] static Mask both(Mask m, Mask n) {
        return mapInts([&](int k) { return m.lane[k] & n.lane[k]; });
    }
    [[gnu::always_inline]] static bool all(Mask m) {
        return m.lane[0] && m.lane[1] && m.lane[2] && m.lane[3];
    }
    [[gnu::always_inline]] static Vec load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    [[gnu::always_inline]] static void store(float* p, Vec v) {
        for (int k = 0; k < 4; ++k) p[k] = v.lane[k];
    }
    [[gnu::always_inline]] static Vec set(float a, float b, float c, float d) {
        return {{a, b, c, d}};
    }
    template <int k> [[gnu::always_inline]] static float lane(Vec v) { return v.lane[k]; }
    template <int k> [[gnu::always_inline]] static Vec broadcast(Vec v) { return splat(v.lane[k]); }
    [[gnu::always_inline]] static Vec zipLo(Vec a, Vec b) {
        return {{a.lane[0], b.lane[0], a.lane[1], b.lane[1]}};
    }
    [[gnu::always_inline]] static Vec zipHi(Vec a, Vec b) {
        return {{a.lane[2], b.lane[2], a.lane[3], b.lane[3]}};
    }
    [[gnu::always_inline]] static Vec evens(Vec a, Vec b) {
        return {{a.lane[0], a.lane[2], b.lane[0], b.lane[2]}};
    }
    [[gnu::always_inline]] static Vec odds(Vec a, Vec b) {
        return {{a.lane[1], a.lane[3], b.lane[1], b.lane[3]}};
    }
    [[gnu::always_inline]] static Vec oddsFrom(Vec a, Vec b) {
        return {{a.lane[0], b.lane[1], a.lane[2], b.lane[3]}};
    }
    [[gnu::always_inline]] static Vec upper(Vec a) {
        return {{a.lane[2], a.lane[3], a.lane[2], a.lane[3]}};
    }
    [[gnu::always_inline]] static Vec halves(Vec a, Vec b) {
        return {{a.lane[0], a.lane[1], b.lane[0], b.lane[1]}};
    }
    [[gnu::always_inline]] static void transpose(Vec& r0, Vec& r1, Vec& r2, Vec& r3) {
        const Vec a = r0, b = r1, c = r2, d = r3;
        r0 = {{a.lane[0], b.lane[0], c.lane[0], d.lane[0]}};
        r1 = {{a.lane[1], b.lane[1], c.lane[1], d.lane[1]}};
        r2 = {{a.lane[2], b.lane[2], c.lane[2], d.lane[2]}};
        r3 = {{a.lane[3], b.lane[3], c.lane[3], d.lane[3]}};
    }
    [[gnu::always_inline]] static Ints floorInt(Vec p) {
        return mapInts([&](int k) { return floorToInt(p.lane[k]); });
    }
    [[gnu::always_inline]] static Vec toFloat(Ints i) {
        return map([&](int k) { return static_cast<float>(i.lane[k]); });
    }
    [[gnu::always_inline]] static void floorSplit(Vec p, Ints& i, Vec& t) {
        i = floorInt(p);
        t = sub(p, toFloat(i));
    }
    [[gnu::always_inline]] static Ints splatInt(int32_t x) { return {{x, x, x, x}}; }
    [[gnu::always_inline]] static Ints addInts(Ints a, Ints b) {
        return mapInts([&](int k) { return a.lane[k] + b.lane[k]; });
    }
    [[gnu::always_inline]] static Ints andInts(Ints a, Ints b) {
        return mapInts([&](int k) { return a.lane[k] & b.lane[k]; });
    }
    [[gnu::always_inline]] static Ints loadInts(const int32_t* p) {
        return {{p[0], p[1], p[2], p[3]}};
    }
    // Each lane's four floats are its column entries: no transpose to undo.
    [[gnu::always_inline]] static void readColumns(const float* base, Ints first, Vec& ym1, Vec& y0,
                                                   Vec& y1, Vec& y2) {
        const float* p[4] = {base + first.lane[0], base + first.lane[1], base + first.lane[2],
                             base + first.lane[3]};
        ym1 = map([&](int k) { return p[k][0]; });
        y0 = map([&](int k) { return p[k][1]; });
        y1 = map([&](int k) { return p[k][2]; });
        y2 = map([&](int k) { return p[k][3]; });
    }
};

#endif

template <typename L, typename = void> struct WideLanesOf { static constexpr bool kHas = false; };
template <typename L> struct WideLanesOf<L, std::void_t<typename L::Wide>> {
    static constexpr bool kHas = true;
};
template <typename L> constexpr bool hasWideLanes = WideLanesOf<L>::kHas;

// The four-lane operations of the build's own instruction set: NEON on 64-bit ARM, SSE2 on
// x86_64, plain floats on 32-bit ARM's VFP unit (which chooses NEON at run time, in its NEON
// object), the generic type elsewhere.
#if defined(__aarch64__)
using NativeLanes4 = Neon4;
#elif defined(__SSE2__)
using NativeLanes4 = Sse4;
#elif defined(__arm__)
using NativeLanes4 = Scalar4;
#else
using NativeLanes4 = Lanes<Float4>;
#endif
// The same for two lanes. 32-bit ARM's NEON object takes Neon2 itself.
#if defined(__aarch64__)
using NativeLanes2 = Neon2;
#elif defined(__SSE2__)
using NativeLanes2 = Sse2;
#else
using NativeLanes2 = Lanes<Float2>;
#endif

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
// D: double, or two doubles as lanes (each lane the scalar operations).
template <typename D> inline D kernel(D r) {
    const D z = r * r;
    D p = D{} + 2.8114572543455206e-15;  // 1/17! (0 + c: c in every lane)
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

// portableSin of two arguments side by side, each lane the scalar computation: two doubles to a
// vector where the processor has double lanes (x86_64, 64-bit ARM; 32-bit ARM has none).
inline Float2 portableSin2(float a, float b) {
#if defined(__arm__)
    return Float2{{portableSin(a), portableSin(b)}};
#else
    using namespace sine_detail;
    typedef double Double2 __attribute__((vector_size(16)));
    Double2 r = {static_cast<double>(a), static_cast<double>(b)};
    r = r > 0.5 * kPiDouble ? kPiDouble - r : (r < -0.5 * kPiDouble ? -kPiDouble - r : r);
    const Double2 y = kernel(r);
    return Float2{static_cast<float>(y[0]), static_cast<float>(y[1])};
#endif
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
