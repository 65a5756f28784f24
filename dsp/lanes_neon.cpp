// The units' block paths compiled for NEON (32-bit ARM only; chosen at prepare, see dsp/lanes.h).
//
// GCC writes NEON arithmetic for the generic lane types only under -funsafe-math-optimizations,
// which also lets it regroup constant factors and so change samples. This file is therefore
// built with plain NEON code generation (-mfpu=neon, the same floating-point options as the
// rest), and every block path here is its unit's one template instantiated with the NEON lane
// operations (dsp/lanes_neon.h): the reverb's with Neon4, the digital delay's and the tape echo's
// steady blocks with Neon2, the output stage's steady loop with Neon4. Comparisons are written as
// the NEON compare instructions themselves (GCC would split the intrinsics' generic comparisons
// into scalar ones).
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

// scaleWithin (dsp/lanes.h) with NEON instructions.
int32_t scaleWithinNeon(const float* l, const float* r, float* outL, float* outR, int32_t n,
                        float gain, float limit, float scale) {
    return scaleWithinLanes<Neon4>(l, r, outL, outR, n, gain, limit, scale);
}

[[gnu::flatten]] void TapeEcho::processBlockNeon(float* left, float* right, int32_t n,
                                                 bool wetOnly) {
    runBlock<Neon2>(left, right, n, wetOnly);
}

[[gnu::flatten]] void DigitalDelay::processBlockNeon(float* left, float* right, int32_t n,
                                                     bool wetOnly) {
    runBlock<Neon2>(left, right, n, wetOnly);
}

[[gnu::flatten]] void Reverb::processBlockNeon(float* left, float* right, int32_t n, bool wetOnly) {
    runBlock<Neon4>(left, right, n, wetOnly);
}

} // namespace dsp
