// Flush-to-zero for the duration of an audio block.
//
// Denormal numbers cost tens to hundreds of cycles each on many cores, and decaying feedback
// loops produce them constantly. While a block runs, denormal results (and, on x86, operands)
// are treated as zero; the host's own control state is restored afterwards.
//   ARM 32-bit: FPSCR bit 24 (FZ).  ARM 64-bit: FPCR bit 24 (FZ).
//   x86_64: MXCSR bits 15 (flush to zero) and 6 (denormals are zero).
//   WebAssembly: no such mode exists (its arithmetic keeps denormals); the scope does nothing.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace rad {

#if defined(__wasm__)
class FlushToZeroScope {
public:
    // User-provided, so that a scope held for its lifetime alone is not an unused variable.
    FlushToZeroScope() {}
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;
};
#else
class FlushToZeroScope {
public:
    FlushToZeroScope() : saved(read()) { write(saved | kBits); }
    ~FlushToZeroScope() { write(saved); }
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

#if defined(__aarch64__)
    using Word = uint64_t;
    static constexpr Word kBits = Word{1} << 24;
    static Word read() {
        Word v;
        asm volatile("mrs %0, fpcr" : "=r"(v));
        return v;
    }
    static void write(Word v) { asm volatile("msr fpcr, %0" : : "r"(v)); }
#elif defined(__arm__)
    using Word = uint32_t;
    static constexpr Word kBits = Word{1} << 24;
    static Word read() {
        Word v;
        asm volatile("vmrs %0, fpscr" : "=r"(v));
        return v;
    }
    static void write(Word v) { asm volatile("vmsr fpscr, %0" : : "r"(v)); }
#elif defined(__x86_64__) || defined(__i386__)
    using Word = uint32_t;
    static constexpr Word kBits = (Word{1} << 15) | (Word{1} << 6);
    static Word read() { return _mm_getcsr(); }
    static void write(Word v) { _mm_setcsr(v); }
#else
#error "flush-to-zero control is not implemented for this processor"
#endif

private:
    Word saved;
};
#endif

} // namespace rad
