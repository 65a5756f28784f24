// Building blocks shared by the effect units.
//
// Smoother: one-pole glide of a parameter toward its target, value += c * (target - value),
//           ending exactly on the target.
// OnePole:  one-pole low-pass; x minus its output is the matching high-pass.
// Biquad:   second-order section, transposed direct form II, coefficients divided by a0.
// DelayLine: power-of-two circular buffer read at fractional delays with 4-point cubic Hermite
//            (Catmull-Rom) interpolation. A read at delay d touches samples d-2 .. d+1 behind the
//            write position, so reads are held to at least kMinReadDelay and the buffer keeps
//            kDelayGuard samples beyond the largest delay.
// StereoDelayLine: two DelayLines of one size written in step, the channels interleaved so that
//            one index serves both and the two interpolations run side by side in a Float2.
//            Each channel reads exactly what a DelayLine with the same history would.
//
// Coefficients come from the small pure functions below, always from an explicit sample rate.
// Every unit is compiled with -ffp-contract=off: the expressions are evaluated exactly as
// written, so all builds compute the same samples.
#pragma once

#include "dsp/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dsp {

constexpr float kPi = 3.14159265358979323846f;

// The scalings the units share from their settings' units: percent to a fraction, milliseconds to
// seconds (a time in ms times kSecondsPerMs times the rate is samples).
constexpr float kPercent = 0.01f;
constexpr float kSecondsPerMs = 0.001f;

// Coefficient of a Smoother with time constant tau seconds at rate fs; 1 means "jump".
inline float smootherCoefficient(float tau, float fs) {
    const float samples = tau * fs;
    if (samples <= 1.0f) return 1.0f;
    return 1.0f - std::exp(-1.0f / samples);
}

// Coefficient of a OnePole with cutoff f Hz at rate fs; the cutoff is capped at 0.45 fs.
inline float onePoleCoefficient(float f, float fs) {
    const float limit = 0.45f * fs;
    const float cutoff = f < limit ? f : limit;
    return 1.0f - std::exp(-2.0f * kPi * cutoff / fs);
}

// The reach of the cubic read, shared by every delay-line family: a read at delay d touches the
// samples d - 2 .. d + 1 behind the write position, so the smallest delay is 2; the buffers keep
// kDelayGuard samples beyond the largest delay; the mirrored families (DelayLine, StereoDelayLine,
// the reverb's tank lines) keep their first kDelayMirror frames a second time past the end, so that
// the four frames an interpolation reads are always contiguous.
constexpr float kMinReadDelay = 2.0f;
constexpr int32_t kDelayGuard = 8;
constexpr int32_t kDelayMirror = 3;

// A read delay held to [kMinReadDelay, maxDelay]; a NaN becomes the smallest delay, as the index
// it would make is undefined.
inline float clampReadDelay(float d, int32_t maxDelay) {
    const auto hi = static_cast<float>(maxDelay);
    if (!(d >= kMinReadDelay)) d = kMinReadDelay;
    if (d > hi) d = hi;
    return d;
}

// Where a read at delay d (clamped, at least kMinReadDelay) falls behind write position w, as
// every delay-line family works it out: p = w - d, its integer part i and fraction t. |p| < 2^24
// and p is never -0 (d >= 2), so floorToInt is exact.
struct ReadPosition {
    int32_t i;
    float t;
};
inline ReadPosition readPosition(int32_t w, float d) {
    const float p = static_cast<float>(w) - d;
#if defined(__aarch64__)
    // 64-bit ARM rounds down in one instruction: the same i and t for such p.
    const float f = std::floor(p);
    return {static_cast<int32_t>(f), p - f};
#else
    const int32_t i = floorToInt(p);
    return {i, p - static_cast<float>(i)};
#endif
}

// The cubic read of a mirrored line family over four lanes of a lane type L: lane k at write
// position w[k] and delay d[k], clamped as clampReadDelay clamps it (hi: the largest delay), its
// four samples contiguous from base + ((i - 1) & mask) + offset[k]; each lane as the family's
// scalar read computes it. The reverb's tank reads its four lines so, a DelayLine four frames.
template <typename L, typename V = typename L::Vec, typename I = typename L::Ints>
[[gnu::always_inline]] inline V mirroredReadLanes(const float* base, V w, V d, V hi, I mask,
                                                  I offset) {
    d = L::minOf(L::maxOf(d, L::splat(kMinReadDelay)), hi);
    // |p| < 2^24 and never -0 (d >= 2), where floorSplit is exact.
    const V p = L::sub(w, d);
    I i;
    V t;
    L::floorSplit(p, i, t);
    const I first = L::addInts(L::andInts(L::addInts(i, L::splatInt(-1)), mask), offset);
    V ym1, y0, y1, y2;
    L::readColumns(base, first, ym1, y0, y1, y2);
    return cubicHermiteLanes<L>(t, ym1, y0, y1, y2);
}

// A read at a delay d held over many frames, as a block whose delay does not move makes it. The
// read position p = w - d (w the write position, a whole number) is rounded to a float. Where |p|
// lies below the smallest power of two above d, p is exact; in any one binade above that, moving
// w on by one moves p on by exactly one, with the same rounding. Over such a stretch the read at
// frame j is the read at frame 0 moved on by j: the same fraction t, the integer part plus j; so
// the position is worked out once per stretch instead of once per frame, and each read computes
// exactly what the frame-by-frame read would.
struct HeldRead {
    int32_t first = 0; // the first of the four frames the interpolation reads, at frame 0
    float t = 0.0f;
};

// The smallest power of two above x, for 0 <= x < 2^30.
inline int32_t powerOfTwoAbove(int32_t x) {
    return x <= 0 ? 1 : int32_t{1} << (32 - __builtin_clz(static_cast<uint32_t>(x)));
}

// The number of frames (at least 1) over which a read at delay d (clamped, at least
// kMinReadDelay) from write position w keeps its fraction and moves on by one frame a frame, in a
// circular buffer of `frames` frames whose four interpolated frames start at `first`; i is the
// integer part of w - d. The stretch ends where the binade of w - d would change its rounding,
// where the write position wraps round and where the interpolated frames would pass the end of
// the buffer. Binades above 2^22 round to steps of a whole frame or more, where the argument
// fails: such lines are read frame by frame.
inline int32_t heldStretch(float d, int32_t i, int32_t w, int32_t frames, int32_t first) {
    if (frames > (1 << 22)) return 1;
    int32_t limit = powerOfTwoAbove(static_cast<int32_t>(d));
    if (i >= limit) limit = powerOfTwoAbove(i);
    return std::max(std::min({limit - i, frames - w, frames - first}), 1);
}

// A glide ends exactly on its target. In float, value + c (target - value) stops moving once the
// step is below half a unit in the last place of value, short of the target for good (a delay of
// 24000 samples would stall at 23996); such a step lands on the target instead. So does a step
// from within kGlideEnd of the target, so that no glide reaches the subnormal range, whose
// results would depend on the processor's flush-to-zero mode (c is at least 5e-6 for the
// longest time constant at the highest rate, so c (target - value) stays a normal float).
constexpr float kGlideEnd = 1e-30f;

struct Smoother {
    float value = 0.0f;
    float target = 0.0f;
    float coefficient = 1.0f;

    // The value one step on.
    float next() const {
        const float gap = target - value;
        const float moved = value + coefficient * gap;
        return moved == value || std::fabs(gap) < kGlideEnd ? target : moved;
    }
    void step() { value = next(); }
    // True when step() would leave value bit for bit as it is, so that every further step with
    // this target does too: the glide has ended on the target.
    bool settled() const {
        const float after = next();
        uint32_t a, b;
        std::memcpy(&a, &after, sizeof a);
        std::memcpy(&b, &value, sizeof b);
        return a == b;
    }
    void setTimeConstant(float tau, float fs) { coefficient = smootherCoefficient(tau, fs); }
    void jumpTo(float x) { value = target = x; }
};

// A decaying state (a filter's memory, a feedback path) is set to exactly 0 once it falls below
// kQuietState, far above the subnormal range: there a step's results would depend on the
// processor's flush-to-zero mode (the block frame's mode on x86 and ARM, none on a processor
// without one), and a state could stick a little above 0 for good, as c * state flushes to 0.
// Units do this once per block where a per-sample check would cost; within a block a state
// decays from above kQuietState by less than the eight decades down to the subnormal range.
constexpr float kQuietState = 1e-30f;
inline void zeroIfQuiet(float& state) {
    if (std::fabs(state) < kQuietState) state = 0.0f;
}
template <typename V> inline void zeroIfQuiet(V& state) {
    state = select(laneAbs(state) < kQuietState, V{}, state);
}

struct OnePole {
    float coefficient = 1.0f;
    float state = 0.0f;

    float lowPass(float x) {
        state = onePoleLanes<Lanes<float>>(state, x, coefficient);
        return state;
    }
    float highPass(float x) { return x - lowPass(x); }
    void setCutoff(float f, float fs) { coefficient = onePoleCoefficient(f, fs); }
};

struct BiquadCoefficients {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// One step of a biquad in transposed direct form II with the states z1, z2:
//   y = b0 x + z1,  z1 = z2 + b1 x - a1 y,  z2 = b2 x - a2 y.
template <typename L, typename V = typename L::Vec>
[[gnu::always_inline]] inline V biquadLanes(const BiquadCoefficients& k, V x, V& z1, V& z2) {
    const V y = L::mla(z1, x, L::splat(k.b0));
    z1 = L::mls(L::mla(z2, x, L::splat(k.b1)), y, L::splat(k.a1));
    z2 = L::mls(L::mul(x, L::splat(k.b2)), y, L::splat(k.a2));
    return y;
}

struct Biquad {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;

    float process(float x) { return biquadLanes<Lanes<float>>({b0, b1, b2, a1, a2}, x, z1, z2); }
    void setCoefficients(const BiquadCoefficients& c) {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }
    void clearState() { z1 = z2 = 0.0f; }
};

// Samples a circular buffer needs for reads up to maxDelay: the smallest power of two that is at
// least 16 and holds maxDelay plus the interpolator's reach and guard.
inline int32_t delayBufferSize(int32_t maxDelay) {
    int32_t size = 16;
    while (size < maxDelay + kDelayGuard) size *= 2;
    return size;
}

// Writes 0 to the count frames from `next` on of a circular buffer of `frames` frames, `width`
// floats to a frame, and to their copies among the `mirror` frames kept past the end: what count
// writes of silence leave. The engine's sleep moves the lines on with it, so that no frame older
// than a read reaches comes round again as a new one.
inline void ringZero(float* data, int32_t frames, int32_t width, int32_t mirror, int32_t next,
                     int32_t count) {
    count = std::min(count, frames);
    const int32_t end = next + count;
    std::fill(data + next * width, data + std::min(end, frames) * width, 0.0f);
    if (end > frames) std::fill(data, data + (end - frames) * width, 0.0f);
    for (int32_t k = 0; k < mirror; ++k)
        if ((k >= next && k < end) || k + frames < end)
            std::fill(data + (frames + k) * width, data + (frames + k + 1) * width, 0.0f);
}

// A buffer's samples, for the engine's sleep, which zeroes them a part per block.
struct SampleSpan {
    float* data;
    size_t size;
};

// Largest magnitude among the frames of a circular buffer written `ago` .. `ago + count - 1`
// frames before the newest (ago 0: the newest), `width` floats to a frame, `next` the frame the
// next write goes to. Frames more than `reach` back are not looked at: no read gets there. The
// engine's sleep watch asks this of every line (see product/engine.cpp).
inline float ringPeak(const float* data, int32_t frames, int32_t width, int32_t next, int32_t ago,
                      int32_t count, int32_t reach) {
    const int32_t limit = std::min(frames, reach);
    if (ago < 0 || count <= 0 || ago >= limit) return 0.0f;
    count = std::min(count, limit - ago);
    int32_t first = next - ago - count;
    if (first < 0) first += frames;
    float peak = 0.0f;
    const auto scan = [&](int32_t from, int32_t to) {
        for (int32_t i = from * width; i < to * width; ++i)
            peak = std::max(peak, std::fabs(data[i]));
    };
    const int32_t end = first + count;
    scan(first, std::min(end, frames));
    if (end > frames) scan(0, end - frames);
    return peak;
}

class DelayLine {
public:
    DelayLine() = default;
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;
    DelayLine(DelayLine&&) = default;
    DelayLine& operator=(DelayLine&&) = default;

    // Sizes the buffer for reads up to maxDelay samples; allocates, so only from prepare.
    void allocate(int32_t maxDelaySamples) {
        if (maxDelaySamples < 0) maxDelaySamples = 0;
        maxDelay = maxDelaySamples;
        const int32_t size = delayBufferSize(maxDelaySamples);
        frames = size;
        buffer.assign(static_cast<size_t>(size + kDelayMirror), 0.0f);
        mask = size - 1;
        writeIndex = 0;
    }

    float read(float d) const {
        const auto [i, t] = readPosition(writeIndex, clampReadDelay(d, maxDelay));
        const float* b = buffer.data();
        return cubicHermite(t, b[(i - 1) & mask], b[i & mask], b[(i + 1) & mask],
                            b[(i + 2) & mask]);
    }

    // read at two delays, side by side in the lanes: each lane as read computes it. The four
    // samples of each are contiguous (the mirror).
    Float2 readPair(float da, float db) const {
        const ReadPosition pa = readPosition(writeIndex, clampReadDelay(da, maxDelay));
        const ReadPosition pb = readPosition(writeIndex, clampReadDelay(db, maxDelay));
        const float* a = buffer.data() + ((pa.i - 1) & mask);
        const float* b = buffer.data() + ((pb.i - 1) & mask);
#if defined(__arm__)
        return cubicHermite(Float2{{pa.t, pb.t}}, Float2{{a[0], b[0]}}, Float2{{a[1], b[1]}},
                            Float2{{a[2], b[2]}}, Float2{{a[3], b[3]}});
#else
        // The pair in lanes 0 and 1 of the build's four-lane type.
        using L = NativeLanes4;
        const auto lo = L::zipLo(L::load(a), L::load(b));
        const auto hi = L::zipHi(L::load(a), L::load(b));
        const auto y = cubicHermiteLanes<L>(L::set(pa.t, pb.t, 0.0f, 0.0f), lo, L::upper(lo), hi,
                                            L::upper(hi));
        return Float2{L::template lane<0>(y), L::template lane<1>(y)};
#endif
    }

    // The write positions of the four frames from the current one on, as readQuad takes them.
    template <typename L> typename L::Vec quadPositions() const {
        const auto at = [&](int32_t f) { return static_cast<float>((writeIndex + f) & mask); };
        return L::set(at(0), at(1), at(2), at(3));
    }
    // read at four delays for four frames from the current write position on (lane f: frame f,
    // at write position w[f] from quadPositions), before any of the four frames is written: each
    // lane as read computes it at its frame.
    template <typename L> typename L::Vec readQuad(typename L::Vec w, typename L::Vec d) const {
        return mirroredReadLanes<L>(buffer.data(), w, d, L::splat(static_cast<float>(maxDelay)),
                                    L::splatInt(mask), L::splatInt(0));
    }

    void write(float x) {
        buffer[static_cast<size_t>(writeIndex)] = x;
        if (writeIndex < kDelayMirror) buffer[static_cast<size_t>(writeIndex + frames)] = x;
        writeIndex = (writeIndex + 1) & mask;
    }

    void clear() {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    int32_t size() const { return frames; }
    int32_t maxDelaySamples() const { return maxDelay; }

    // For the engine's sleep: the largest magnitude a read can still reach among the frames
    // written ago .. ago + count - 1 before the newest; the samples, zeroed while the write
    // position stays (a read's interpolation depends on it); moving on as frames writes of 0
    // would. zeroed: every sample is 0 already (the engine has finished clearing the lines), so
    // such writes would change nothing and only the position moves.
    float peak(int32_t ago, int32_t count) const {
        return ringPeak(buffer.data(), size(), 1, writeIndex, ago, count, maxDelay + 2);
    }
    SampleSpan samples() { return {buffer.data(), buffer.size()}; }
    void advance(int32_t n, bool zeroed) {
        if (!zeroed) ringZero(buffer.data(), size(), 1, kDelayMirror, writeIndex, n);
        writeIndex = (writeIndex + (n & mask)) & mask;
    }

private:
    std::vector<float> buffer; // frames, then the first kDelayMirror again
    int32_t frames = 0;
    int32_t mask = 0;
    int32_t writeIndex = 0;
    int32_t maxDelay = 0;
};

class StereoDelayLine {
public:
    StereoDelayLine() = default;
    StereoDelayLine(const StereoDelayLine&) = delete;
    StereoDelayLine& operator=(const StereoDelayLine&) = delete;

    // Sized as DelayLine::allocate sizes one channel; allocates, so only from prepare.
    void allocate(int32_t maxDelaySamples) {
        if (maxDelaySamples < 0) maxDelaySamples = 0;
        maxDelay = maxDelaySamples;
        const int32_t size = delayBufferSize(maxDelaySamples);
        frames = size;
        buffer.assign(static_cast<size_t>(2 * (size + kDelayMirror)), 0.0f);
        mask = size - 1;
        writeIndex = 0;
    }

    // The read delay as DelayLine::read clamps it; a delay held for a block is clamped once.
    float clampDelay(float d) const { return clampReadDelay(d, maxDelay); }

    // Both channels at a delay already clamped by clampDelay.
    Float2 readClamped(float d) const { return readClampedLanes<Lanes<Float2>>(d); }

    Float2 read(float d) const { return readClamped(clampDelay(d)); }

    // Left at delay dl, right at delay dr, both already clamped: each lane as DelayLine::read.
    Float2 readClampedEach(float dl, float dr) const {
        const ReadPosition pl = readPosition(writeIndex, dl);
        const ReadPosition pr = readPosition(writeIndex, dr);
        const Float2 t = {pl.t, pr.t};
        const float* l = buffer.data() + 2 * ((pl.i - 1) & mask);
        const float* r = buffer.data() + 2 * ((pr.i - 1) & mask) + 1;
        const Float2 ym1 = {l[0], r[0]};
        const Float2 y0 = {l[2], r[2]};
        const Float2 y1 = {l[4], r[4]};
        const Float2 y2 = {l[6], r[6]};
        return cubicHermite(t, ym1, y0, y1, y2);
    }

    // A read at a clamped delay d held from the current write position on: the stretch, in
    // frames, over which readHeld and readHeldEach give what readClamped and readClampedEach
    // give (see HeldRead).
    int32_t hold(float d, HeldRead& h) const {
        const ReadPosition at = readPosition(writeIndex, d);
        h.t = at.t;
        h.first = (at.i - 1) & mask;
        return heldStretch(d, at.i, writeIndex, frames, h.first);
    }

    // The four frames, channels interleaved, that a held read interpolates at frame j of its
    // stretch.
    const float* heldFrames(const HeldRead& h, int32_t j) const {
        return buffer.data() + 2 * (h.first + j);
    }

    // Both channels' interpolation at fraction t from the four frames at b (as heldFrames gives
    // them).
    template <typename L>
    static typename L::Vec interpolateFrames(const float* b, typename L::Vec t) {
        return cubicHermiteLanes<L>(t, L::load(b), L::load(b + 2), L::load(b + 4), L::load(b + 6));
    }

    // readClamped at frame j of a held read's stretch.
    Float2 readHeld(const HeldRead& h, int32_t j) const {
        using L = Lanes<Float2>;
        return interpolateFrames<L>(heldFrames(h, j), L::splat(h.t));
    }

    // readClampedEach at frame j of two held reads' stretches.
    Float2 readHeldEach(const HeldRead& hl, const HeldRead& hr, int32_t j) const {
        const Float2 t = {hl.t, hr.t};
        const float* l = heldFrames(hl, j);
        const float* r = heldFrames(hr, j) + 1;
        const Float2 ym1 = {l[0], r[0]};
        const Float2 y0 = {l[2], r[2]};
        const Float2 y1 = {l[4], r[4]};
        const Float2 y2 = {l[6], r[6]};
        return cubicHermite(t, ym1, y0, y1, y2);
    }

    // Both channels at two delays already clamped, in the lanes left a, right a, left b, right b:
    // the two interpolations side by side, each lane as readClamped computes it.
    Float4 readClampedPair(float da, float db) const {
        const ReadPosition pa = readPosition(writeIndex, da);
        const ReadPosition pb = readPosition(writeIndex, db);
        const float ta = pa.t, tb = pb.t;
        const float* a = buffer.data() + 2 * ((pa.i - 1) & mask);
        const float* b = buffer.data() + 2 * ((pb.i - 1) & mask);
        const Float4 ym1 = {a[0], a[1], b[0], b[1]};
        const Float4 y0 = {a[2], a[3], b[2], b[3]};
        const Float4 y1 = {a[4], a[5], b[4], b[5]};
        const Float4 y2 = {a[6], a[7], b[6], b[7]};
        const Float4 t = {ta, ta, tb, tb};
        return cubicHermite(t, ym1, y0, y1, y2);
    }

    // Four frames, channels interleaved: frames 0 and 1 in a, 2 and 3 in b (a lane type's
    // vectors of four).
    template <typename L> void writeQuad(typename L::Vec a, typename L::Vec b) {
        if (writeIndex >= kDelayMirror && writeIndex + 4 <= frames) {
            float* p = buffer.data() + 2 * writeIndex;
            L::store(p, a);
            L::store(p + 4, b);
            writeIndex = (writeIndex + 4) & mask;
            return;
        }
        float f[8];
        L::store(f, a);
        L::store(f + 4, b);
        for (int32_t k = 0; k < 4; ++k) write(f[2 * k], f[2 * k + 1]);
    }

    // readClamped and write over lane operations L (two lanes: left, right), the same samples.
    template <typename L> typename L::Vec readClampedLanes(float d) const {
        const auto [i, t] = readPosition(writeIndex, d);
        return interpolateFrames<L>(buffer.data() + 2 * ((i - 1) & mask), L::splat(t));
    }
    // readClampedPair over the wide lanes of L (hasWideLanes): left a, right a, left b, right b.
    template <typename L> typename L::Wide::Vec readClampedPairLanes(float da, float db) const {
        const ReadPosition pa = readPosition(writeIndex, da);
        const ReadPosition pb = readPosition(writeIndex, db);
        const float* a = buffer.data() + 2 * ((pa.i - 1) & mask);
        const float* b = buffer.data() + 2 * ((pb.i - 1) & mask);
        const auto pair = [&](int32_t k) { return L::join(L::load(a + k), L::load(b + k)); };
        return cubicHermiteLanes<typename L::Wide>(L::join(L::splat(pa.t), L::splat(pb.t)), pair(0),
                                                   pair(2), pair(4), pair(6));
    }
    template <typename L> void writeLanes(typename L::Vec frame) {
        float* b = buffer.data() + 2 * writeIndex;
        L::store(b, frame);
        if (writeIndex < kDelayMirror) L::store(b + 2 * frames, frame);
        writeIndex = (writeIndex + 1) & mask;
    }

    void write(float left, float right) {
        const auto w = static_cast<size_t>(writeIndex);
        buffer[2 * w] = left;
        buffer[2 * w + 1] = right;
        if (writeIndex < kDelayMirror) {
            buffer[2 * (w + static_cast<size_t>(frames))] = left;
            buffer[2 * (w + static_cast<size_t>(frames)) + 1] = right;
        }
        writeIndex = (writeIndex + 1) & mask;
    }

    void clear() {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    int32_t size() const { return frames; } // frames per channel, as DelayLine::size
    int32_t maxDelaySamples() const { return maxDelay; }

    // As DelayLine's, both channels.
    float peak(int32_t ago, int32_t count) const {
        return ringPeak(buffer.data(), frames, 2, writeIndex, ago, count, maxDelay + 2);
    }
    SampleSpan samples() { return {buffer.data(), buffer.size()}; }
    void advance(int32_t n, bool zeroed) {
        if (!zeroed) ringZero(buffer.data(), frames, 2, kDelayMirror, writeIndex, n);
        writeIndex = (writeIndex + (n & mask)) & mask;
    }

private:
    std::vector<float> buffer;
    int32_t frames = 0;
    int32_t mask = 0;
    int32_t writeIndex = 0;
    int32_t maxDelay = 0;
};

// How many passes through a loop of gain g it takes to fall by 90 dB: g^n <= 10^-4.5. A loop
// that does not fall (g >= 1, or not a number) never gets there: infinity.
inline double passesToFall90Db(double g) {
    if (!(g < 1.0)) return HUGE_VAL;
    if (g <= 0.0) return 0.0;
    return std::ceil(4.5 / -std::log10(g));
}

// Buffer sizes are computed by truncation toward zero. C++ leaves the conversion undefined
// outside int32, so the argument saturates first (a NaN gives 0).
inline int32_t truncToInt(float x) {
    if (std::isnan(x)) return 0;
    if (x < -2147483648.0f) return INT32_MIN;
    if (x >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(x);
}

// Hyperbolic tangent computed the same way on every processor.
//
// The C libraries of the three targets round tanhf differently in the last place (one of them
// fuses multiply-adds inside it), and inside a saturating feedback loop those differences grow
// into audible-in-principle drift between builds of the same render. This version uses only
// IEEE float arithmetic in a fixed order and expf, which the targets agree on:
//   |x| < 0.625: x + x z P(z), z = x^2, P a degree-5 least-squares fit of (tanh(x)/x - 1)/z;
//   |x| < 9.1:   1 - 2 / (e^(2|x|) + 1), free of cancellation there;
//   beyond:      1 (tanh rounds to 1 in float). A NaN stays a NaN.
// Its error is at most 1 ulp against the correctly rounded value (the C library's: 2 ulp), and it
// is about twice as fast.
constexpr float kTanhPolynomialBelow = 0.625f;
// The polynomial range, a = |x| < kTanhPolynomialBelow: tanh(a).
template <typename L, typename V = typename L::Vec>
[[gnu::always_inline]] inline V tanhPolynomial(V a) {
    const V z = L::mul(a, a);
    V p = L::splat(0.0021428036f);
    p = L::add(L::mul(p, z), L::splat(-0.0081770936f));
    p = L::add(L::mul(p, z), L::splat(0.021700501f));
    p = L::add(L::mul(p, z), L::splat(-0.053946703f));
    p = L::add(L::mul(p, z), L::splat(0.13333205f));
    p = L::add(L::mul(p, z), L::splat(-0.33333331f));
    return L::mla(a, a, L::mul(z, p));
}
inline float portableTanh(float x) {
    const float a = std::fabs(x);
    float r = a; // a NaN falls through every branch unchanged
    if (a < kTanhPolynomialBelow) {
        r = tanhPolynomial<Lanes<float>>(a);
    } else if (a < 9.1f) {
        const float e = std::exp(2.0f * a);
        r = 1.0f - 2.0f / (e + 1.0f);
    } else if (a >= 9.1f) {
        r = 1.0f;
    }
    return std::copysign(r, x);
}

// portableTanh per lane of a lane type; the polynomial range runs in every lane at once when all
// of them are in it, otherwise each lane takes the scalar form, so that a lane's result never
// depends on another's.
template <typename L> inline typename L::Vec portableTanhLanes(typename L::Vec x) {
    if (L::all(L::atMostAbs(x, L::splat(std::nextafter(kTanhPolynomialBelow, 0.0f)))))
        return L::copySign(tanhPolynomial<L>(L::abs(x)), x);
    float v[L::kWidth];
    L::store(v, x);
    for (float& lane : v) lane = portableTanh(lane);
    return L::load(v);
}

// The parabolic sine of the oscillators for any phase, taken modulo 1.
inline float parabolicSine(float phase) {
    return parabolicSineOfUnitPhase(phase - std::floor(phase));
}

} // namespace dsp
