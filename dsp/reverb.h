// Reverb: stereo algorithmic reverb, the third effect unit.
//
// Per channel: pre-delay, one-pole low cut, four allpass diffusers in series (the right chain
// stretched by 1.07 so the channels decorrelate); then an eight-line feedback delay network.
// Each tank line is read at a slowly modulated delay (parabolic-sine LFOs at 0.11 .. 0.411 Hz),
// damped by a one-pole low-pass and scaled by
//     a(i) = h(i) * 10^(-3 D(i) / (1.08 T fs)),
// the gain under which a signal circulating through a line of nominal delay D(i) falls by 60 dB
// in 1.08 T seconds. The eight outputs are cross-fed through the 8x8 Sylvester Hadamard matrix
// scaled by 1/sqrt(8) (orthogonal, so the loop gain is set by a(i) alone), and the diffused input
// is injected with the sign pattern +L +R -L -R on both halves of the tank.
//
// Six types share the network and differ by a row of scalings (kReverbTypes). "Shimmer" adds a
// pitch-shifted, filtered, tanh-bounded copy of the tank output (dsp/shimmer.h) with opposite
// signs into lines 0..3 and 4..7; "Reverse" replays the reverb output in reversed segments
// under two overlapping sine-squared windows whose weights sum to 1.
//
// Limits: the decay follows 1.08 T in the low band only; the damping low-pass shortens it above
// its cutoff. Modulation bends the pitch of the tail by up to 1.1 ms * depth. Until the first
// switch-on after prepare the parameter smoothers sit on their targets, so the first tail has the
// size, decay, pre-delay and mix of every later one. The unit's own input is guarded
// (non-finite samples count as 0, finite ones are held to +-kReverbInputLimit), and so are the
// tank writes: a bad sample from the host cannot lodge in a recursive state.
//
// Cost: the frame keeps the order of every floating-point operation, so each build computes the
// same samples; it is cheaper through layout and reuse alone. The eight tank lines sit side by
// side (TankLines) and run four lanes to a vector, the two channels' pre-delays and diffusers are
// interleaved (StereoDelayLine) and run two lanes at a time, and what depends on the smoothed size
// and decay alone (line delays and gains, output level, diffuser delays) is kept while those stay
// bit for bit unchanged, as they do once a glide has settled. In such a steady block the
// pre-delay's and the diffusers' delays hold, and so do their read positions' fractions over
// long stretches (HeldRead, dsp/blocks.h): the positions are worked out once per stretch. Within
// a stretch, every line's shortest delay reaches further back than four frames, so four frames
// run at once (heldQuads) with the frames as lanes: the pre-delay's and the diffusers' reads and
// writes, the Hadamard rows, the taps and the mix become whole-vector work, while the recursive
// low cut, the tank's LFOs and damping, the shimmer and the reversed segments still step frame by
// frame. The tank's code is one template over the lane operations (dsp/lanes.h): SSE2 on x86_64,
// NEON on ARM, plain floats on a VFP unit.
#pragma once

#include "dsp/blocks.h"
#include "dsp/lanes.h"
#include "dsp/shimmer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace dsp {

// Size and reach of one line, as the diagnostics report them.
struct LineShape {
    int32_t frames;
    int32_t maxDelay;
    int32_t size() const { return frames; }
    int32_t maxDelaySamples() const { return maxDelay; }
};

// One reversed-segment player: plays `length` recorded samples backwards from `start`.
struct ReverseVoice {
    bool active = false;
    int32_t position = 0;
    int32_t length = 1;
    int32_t start = 0;
};

// What a type adds to the shared network.
enum class ReverbPath : int32_t { Tank, Shimmer, Reverse };

// One row per "Reverb Type" choice, in the choice order: its label, its path and its scalings.
struct ReverbType {
    const char* label;
    ReverbPath path;
    float sizeScale;
    float diffusionOffset;
    float dampingOffset;
    float modulationScale;
};

constexpr ReverbType kReverbTypes[] = {
    {"Plate", ReverbPath::Tank, 0.72f, 0.28f, -0.15f, 0.5f},
    {"Room", ReverbPath::Tank, 0.45f, 0.0f, 0.08f, 0.7f},
    {"Hall", ReverbPath::Tank, 1.0f, 0.0f, 0.0f, 1.0f},
    {"Cathedral", ReverbPath::Tank, 1.4f, 0.05f, 0.10f, 1.2f},
    {"Shimmer", ReverbPath::Shimmer, 1.12f, 0.10f, 0.0f, 1.4f},
    {"Reverse", ReverbPath::Reverse, 1.0f, 0.0f, 0.0f, 1.0f},
};
constexpr int32_t kNumReverbTypes = static_cast<int32_t>(std::size(kReverbTypes));

// The tank's loop: the diffused input enters with the signs +L +R -L -R at kTankInjection, the
// Hadamard mix is scaled by kHadamardScale (1/sqrt(8): orthogonal), the shimmer path takes the
// lines' sum at kShimmerSend and returns at kShimmerReturn (with opposite signs on the two halves),
// and a write below kTankFloor is written as 0.
constexpr float kTankInjection = 0.42f;
constexpr float kHadamardScale = 0.353553f;
constexpr float kShimmerSend = 0.35f;
constexpr float kShimmerReturn = 0.35f;
constexpr float kTankFloor = 1e-20f;

// Tank line delays in ms, unevenly spaced so that the echoes of the eight lines rarely coincide.
constexpr float kTankDelayMs[8] = {31.7f, 37.3f, 43.1f, 47.9f, 54.7f, 61.3f, 67.9f, 73.3f};
// Diffuser delays in ms, in signal order.
constexpr float kDiffuserDelayMs[4] = {5.3f, 7.9f, 11.3f, 14.9f};
constexpr float kRightDiffuserStretch = 1.07f;

// The 8x8 Sylvester Hadamard matrix: +1 where (row & column) has an even number of set bits.
constexpr float kHadamard[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},     {1, -1, 1, -1, 1, -1, 1, -1}, {1, 1, -1, -1, 1, 1, -1, -1},
    {1, -1, -1, 1, 1, -1, -1, 1}, {1, 1, 1, 1, -1, -1, -1, -1}, {1, -1, 1, -1, -1, 1, -1, 1},
    {1, 1, -1, -1, -1, -1, 1, 1}, {1, -1, -1, 1, -1, 1, 1, -1},
};

// The matrix by columns, rows 0..3 and 4..7 of each column as four lanes.
constexpr Float4 hadamardQuarter(int32_t column, int32_t half) {
    return Float4{kHadamard[4 * half][column], kHadamard[4 * half + 1][column],
                  kHadamard[4 * half + 2][column], kHadamard[4 * half + 3][column]};
}
constexpr Float4 kHadamardColumns[8][2] = {
    {hadamardQuarter(0, 0), hadamardQuarter(0, 1)}, {hadamardQuarter(1, 0), hadamardQuarter(1, 1)},
    {hadamardQuarter(2, 0), hadamardQuarter(2, 1)}, {hadamardQuarter(3, 0), hadamardQuarter(3, 1)},
    {hadamardQuarter(4, 0), hadamardQuarter(4, 1)}, {hadamardQuarter(5, 0), hadamardQuarter(5, 1)},
    {hadamardQuarter(6, 0), hadamardQuarter(6, 1)}, {hadamardQuarter(7, 0), hadamardQuarter(7, 1)},
};

// One row per "Shim Pitch" choice: the interval and its equal-tempered ratio.
struct ShimmerPitch {
    const char* label;
    float ratio;
};

constexpr ShimmerPitch kShimmerPitches[] = {
    {"+12 st", 2.0f}, {"+7 st", 1.49831f}, {"+19 st", 2.99661f}, {"+24 st", 4.0f}, {"-12 st", 0.5f},
};
constexpr int32_t kNumShimmerPitches = static_cast<int32_t>(std::size(kShimmerPitches));

// What the reverb takes from its parameters, in the parameters' own units; the engine fills it once
// per block. The initial values are the plug-in's defaults.
struct ReverbSettings {
    bool on = true;
    int32_t type = 2;          // row of kReverbTypes (held to the table by the unit)
    float mix = 30.0f;         // %
    float decaySeconds = 3.0f; // T
    float size = 60.0f;        // %
    float preDelayMs = 20.0f;
    float damping = 50.0f; // %
    float lowCutHz = 80.0f;
    float modulation = 30.0f;  // %
    float diffusion = 70.0f;   // %
    float shimmer = 50.0f;     // %, the amount
    int32_t shimmerPitch = 0;  // row of kShimmerPitches (held to the table by the unit)
    float shimmerTone = 60.0f; // %
    float reverseMs = 700.0f;  // the reversed segment
};

// Far beyond any level a host sends, yet small enough that no state of the network can overflow
// a float (the tank's resonant gain stays below 10^4).
constexpr float kReverbInputLimit = 1.0e6f;

// Size factor for a type's size scale and "Verb Size" in percent: 0.35 * (1.65 / 0.35)^(size/100)
// before the scale, capped at 2.5.
inline float reverbSizeTarget(float sizeScale, float sizePercent) {
    return std::min(sizeScale * std::exp(-1.0498221f + 1.5505974f * sizePercent * kPercent), 2.5f);
}

// Nominal delay of tank line i in samples for a size factor.
inline float tankNominalDelay(float size, int32_t line, float sampleRate) {
    return size * kTankDelayMs[line] * kSecondsPerMs * sampleRate;
}

// The tank falls 60 dB in kDecayStretch T seconds for a "Verb Decay" of T.
constexpr float kDecayStretch = 1.08f;

// Per-pass gain of a tank line of nominal delay d samples for a decay of decaySeconds.
inline float tankLineGain(float nominalDelay, float decaySeconds, float sampleRate) {
    return std::pow(10.0f, -3.0f * nominalDelay / (kDecayStretch * decaySeconds * sampleRate));
}

// Output level of the tank taps: short decays are quieter in the tank, so they are lifted.
inline float reverbOutputLevel(float decaySeconds) {
    return 1.45f * std::clamp(std::pow(3.0f / decaySeconds, 0.3f), 0.6f, 1.8f);
}

// Samples the reversed segments' buffer holds at a rate: the longest segment and the reads'
// margin.
inline int32_t reverseCapacityAt(float sampleRate) { return truncToInt(2.7f * sampleRate) + 64; }

// Reversed-segment length in samples for "Rev Length" in ms; at least 2000 samples.
inline int32_t reverseSegmentLength(float ms, float sampleRate, int32_t capacity) {
    const float length = ms * kSecondsPerMs * sampleRate;
    if (length < 2000.0f) return 2000;
    return truncToInt(std::min(length, static_cast<float>(capacity - 4)));
}

// Non-finite samples count as 0; finite ones are held to the input limit.
template <typename L>
[[gnu::always_inline]] inline typename L::Vec guardReverbInputLanes(typename L::Vec x) {
    const auto limit = L::splat(kReverbInputLimit);
    if (L::all(L::atMostAbs(x, limit))) return x;
    const auto held = L::select(L::atLeast(x, L::splat(0.0f)), limit, L::splat(-kReverbInputLimit));
    const auto finite = L::keep(L::atMostAbs(x, L::splat(std::numeric_limits<float>::max())), held);
    return L::select(L::atMostAbs(x, limit), x, finite);
}
inline float guardReverbInput(float x) { return guardReverbInputLanes<Lanes<float>>(x); }

// The tank's eight delay lines in one allocation, line j at j * stride, all of one power-of-two
// size and written in step, so that one write position serves all eight and their reads run lane
// by lane, lines 0..3 and 4..7 four lanes to a vector. The first kDelayMirror frames of each line
// are kept a second time past its end: the four samples an interpolation reads are then always
// contiguous. A read computes exactly what DelayLine::read computes for a line with the same
// history.
struct TankLines {
    std::vector<float> buffer;
    int32_t frames = 0; // per line, as DelayLine::size
    int32_t stride = 0;
    Ints4 offset[2] = {}; // j * stride for lines 0..3 and 4..7
    int32_t mask = 0;
    int32_t writeIndex = 0;
    int32_t maxDelay = 0;

    // Sized as DelayLine::allocate sizes a line; allocates, so only from prepare.
    void allocate(int32_t maxDelaySamples) {
        if (maxDelaySamples < 0) maxDelaySamples = 0;
        maxDelay = maxDelaySamples;
        const int32_t size = delayBufferSize(maxDelaySamples);
        frames = size;
        stride = size + kDelayMirror;
        mask = size - 1;
        buffer.assign(static_cast<size_t>(8 * stride), 0.0f);
        for (int32_t j = 0; j < 8; ++j) offset[j / 4][j % 4] = j * stride;
        writeIndex = 0;
    }

    void clear() {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    // For the reverb's sleep, as DelayLine's (dsp/blocks.h), all eight lines.
    float peak(int32_t ago, int32_t count) const {
        float p = 0.0f;
        for (int32_t j = 0; j < 8; ++j)
            p = std::max(p, ringPeak(buffer.data() + j * stride, frames, 1, writeIndex, ago, count,
                                     maxDelay + 2));
        return p;
    }
    SampleSpan samples() { return {buffer.data(), buffer.size()}; }
    void advance(int32_t n, bool zeroed) {
        for (int32_t j = 0; j < 8 && !zeroed; ++j)
            ringZero(buffer.data() + j * stride, frames, 1, kDelayMirror, writeIndex, n);
        writeIndex = (writeIndex + (n & mask)) & mask;
    }

    // One frame: w holds lines 0..7.
    void write(const float (&w)[8]) {
        float* b = buffer.data();
        for (int32_t j = 0; j < 8; ++j) b[j * stride + writeIndex] = w[j];
        if (writeIndex < kDelayMirror)
            for (int32_t j = 0; j < 8; ++j) b[j * stride + writeIndex + frames] = w[j];
        writeIndex = (writeIndex + 1) & mask;
    }

    // Four frames: line j's four values, oldest first, in the lanes of w[j].
    template <typename L> void writeQuad(const typename L::Vec (&w)[8]) {
        if (writeIndex >= kDelayMirror && writeIndex + 4 <= frames) {
            float* b = buffer.data() + writeIndex;
            for (int32_t j = 0; j < 8; ++j) L::store(b + j * stride, w[j]);
            writeIndex = (writeIndex + 4) & mask;
            return;
        }
        float lanes[8][4];
        for (int32_t j = 0; j < 8; ++j) L::store(lanes[j], w[j]);
        for (int32_t f = 0; f < 4; ++f) {
            float frame[8];
            for (int32_t j = 0; j < 8; ++j) frame[j] = lanes[j][f];
            write(frame);
        }
    }
};

class Reverb {
public:
    void prepare(float fs);                            // [audio or main, not processing]; allocates
    void reset();                                      // [audio or main, not processing]
    void updateParameters(const ReverbSettings& from); // [audio thread], once per block
    void processSample(float& left, float& right, bool wetOnly); // [audio thread], once per frame
    // Seconds from the input's end until the tail has fallen 90 dB: the pre-delay, then the
    // tank's 60 dB in 1.08 T scaled to 90 dB, and for "Reverse" one segment more (its last
    // segment plays the tail's start backwards).
    static double tailSeconds(const ReverbSettings& s, float fs);
    // zeroQuietStates, then processSample over n frames in place, as the engine runs the unit;
    // the same samples.
    void processBlock(float* left, float* right, int32_t n, bool wetOnly); // [audio thread]
    // Sets the filter states that have decayed below kQuietState to 0 (dsp/blocks.h): once per
    // block, which processBlock does first. [audio thread]
    void zeroQuietStates();

    // Read-only views for diagnostics and tests.
    bool isCold() const { return cold; }
    // The eight tank lines share one shape, and the two channels of a stereo line theirs.
    LineShape tankLines() const { return {tank.frames, tank.maxDelay}; }
    LineShape preDelayLine() const { return {preDelay.size(), preDelay.maxDelaySamples()}; }
    LineShape diffuserLine(int32_t k) const {
        return {diffusers[k].size(), diffusers[k].maxDelaySamples()};
    }
    const Shimmer& shifter() const { return shimmer; }
    int32_t reverseBufferCapacity() const { return reverseCapacity; }
    int32_t reverseSegment() const { return reverseLength; }
    float shimmerLevel() const { return shimmerAmount.value; }

    // For the engine's sleep, as the tape echo's (dsp/tape_echo.h). What the unit holds includes
    // the tank, the shimmer's grain buffer and the reverse type's buffer of past output, which a
    // reversed segment plays up to a segment later; idle steps the LFOs, the shimmer's window
    // and the reversed segments' timing.
    bool gliding() const {
        return !(fade.settled() && mix.settled() && shimmerAmount.settled() && decay.settled() &&
                 size.settled() && preDelayTime.settled());
    }
    float heldPeak(int32_t ago, int32_t count) const;
    int32_t reach() const;
    void sleep();
    // One frame's free-running steps asleep (the LFOs, the shimmer's window), held apart from
    // the unit so that the engine can run them in one loop with the echo's; idle then writes
    // them back and moves the lines and the reversed segments on over the n frames.
    struct IdleSteps {
        Float4 lo, hi, stepLo, stepHi;
        float window;
        const Shimmer* shimmer; // null while the shimmer path is closed
        void step() {
            lo = lo + stepLo;
            lo = select(lo >= 1.0f, lo - 1.0f, lo);
            hi = hi + stepHi;
            hi = select(hi >= 1.0f, hi - 1.0f, hi);
            if (shimmer != nullptr) window = shimmer->nextPhase(window);
        }
    };
    IdleSteps idleSteps();
    void idle(int32_t n, bool zeroed, const IdleSteps& steps);
    template <typename F> void forEachBuffer(F&& f) {
        f(tank.samples());
        f(preDelay.samples());
        for (StereoDelayLine& line : diffusers) f(line.samples());
        f(shimmer.samples());
        for (std::vector<float>& buffer : reverseBuffer)
            f(SampleSpan{buffer.data(), buffer.size()});
    }

private:
    // The parts of a frame, in signal order; inlined into it.
    [[gnu::always_inline]] inline float stepSmoothers();
    template <bool kHeld = false>
    [[gnu::always_inline]] inline Float2 diffuse(Float2 in, float preDelaySamples, int32_t j = 0);
    // The tank lines' states and the block's per-line values in a lane type's registers, lines
    // 0..3 and 4..7 four lanes each; loaded from the unit and stored back around a run of frames.
    template <typename L> struct TankLanes {
        using V = typename L::Vec;
        V phase[2], step[2], damping[2], nominal[2], gain[2];
    };
    template <typename L> TankLanes<L> loadTank() const;
    template <typename L> void storeTank(const TankLanes<L>& s);
    // One frame's read of the eight lines at write position w: LFO, modulated read, damping and
    // gain.
    template <typename L>
    [[gnu::always_inline]] inline void readTank(TankLanes<L>& s, int32_t w,
                                                typename L::Vec (&a)[2]) const;
    template <typename L>
    [[gnu::always_inline]] inline float shimmerFeed(const typename L::Vec (&a)[2]);
    // Whether the shimmer path runs (its amount is above 0.001; a NaN amount closes it).
    bool shimmerOpen() const { return shimmerAmount.value > 0.001f; }
    // The open shimmer path's feed for x, 0.35 times the sum of the line outputs: the shifted,
    // filtered copy (shimmerFiltered), driven into a tanh and scaled.
    [[gnu::always_inline]] inline float shimmerPath(float x);
    [[gnu::always_inline]] inline float shimmerFiltered(float x);
    // The shifted copy's high-pass and tone filters.
    [[gnu::always_inline]] inline float shimmerFilters(float y);
    static constexpr float kShimmerDrive = 1.2f;
    static constexpr float kShimmerLevel = 0.62f;
    template <typename L>
    [[gnu::always_inline]] inline void writeTank(const typename L::Vec (&a)[2], Float2 diffused,
                                                 float u);
    void playReverse(float& wetL, float& wetR);
    // The next voice starts a segment back from the write position; the next one starts in half
    // a segment.
    void startSegment() {
        ReverseVoice& v = voices[nextVoice];
        v.length = reverseLength;
        v.active = true;
        v.position = 0;
        v.start = reverseWrite;
        nextVoice = 1 - nextVoice;
        grainCountdown = std::max(reverseLength / 2, 1);
    }
    // What depends on the smoothed size S and decay T alone, when either has moved. Out of line:
    // it runs rarely, and its powers are the C library's on every path.
    [[gnu::noinline]] void refreshShape(float S, float T, bool sizeMoved, bool decayMoved);
    // L: the four-lane operations the tank runs on (the build's own; NEON in 32-bit ARM's NEON
    // object, dsp/lanes_neon.cpp).
    // kSteady: nothing glides (settledBlock), so no smoother is stepped and the pre-delay P and
    // the wet share b are the block's. Inlined into the frame loops, so that the block's
    // constants stay in registers and no call is made per frame.
    // kHeld (in a steady block long enough to repay it): the pre-delay's and the diffusers' reads
    // are held (holdReads), and j is the frame within their stretch.
    template <bool kWetOnly, typename L = NativeLanes4, bool kSteady = false, bool kHeld = kSteady>
    [[gnu::always_inline]] inline void frame(float& left, float& right, float P = 0.0f,
                                             float b = 0.0f, int32_t j = 0);
    // True when every smoother would step onto its own value and what depends on the smoothed
    // size and decay is known for those values: frames may then skip the steps.
    bool settledBlock() const;
    // Holds the pre-delay's read at P and the diffusers' reads at their delays from the current
    // write positions; returns the frames over which all of them hold.
    int32_t holdReads(float P);
    // Whether a steady block may run its frames four at a time (heldQuads): every read the four
    // frames make then reaches only samples written before the first of them, so the four reads
    // of each line can be made before its four writes. True when each held delay, and each tank
    // line's delay at the LFOs' extremes, is at least kQuadReach.
    static constexpr float kQuadReach = 8.0f;
    static constexpr int32_t kQuadChunk = 64;
    bool quadsReach(float P) const;
    // Frames 0 .. m - 1 of a held stretch, four at a time, frames as lanes: each lane computes
    // what frame() computes for its frame, operation by operation. Returns the frames done, a
    // multiple of four.
    template <typename L, bool kWetOnly>
    int32_t heldQuads(float* left, float* right, int32_t m, float b);
    // heldQuads' stages, in signal order, and what they carry from one four frames to the next.
    template <typename L> struct QuadState {
        using V = typename L::Vec;
        V preDelayT, lowCutC, g, diffuserT[4];
        V lowCut; // lanes 0 and 1: left, right
        TankLanes<L> tank;
    };
    template <typename L>
    [[gnu::always_inline]] inline void diffuseQuad(QuadState<L>& q, typename L::Vec inL,
                                                   typename L::Vec inR, int32_t j,
                                                   typename L::Vec& pL, typename L::Vec& pR);
    template <typename L>
    [[gnu::always_inline]] inline void readTankQuad(QuadState<L>& q, typename L::Vec (&a)[8]);
    template <typename L>
    [[gnu::always_inline]] inline typename L::Vec shimmerQuad(const typename L::Vec (&a)[8]);
    template <typename L>
    [[gnu::always_inline]] inline void writeTankQuad(const typename L::Vec (&a)[8],
                                                     typename L::Vec pL, typename L::Vec pR,
                                                     typename L::Vec returned);
    template <typename L> inline void runBlock(float* left, float* right, int32_t n, bool wetOnly);
#if TARNWEL_NEON_LANES
    void processBlockNeon(float* left, float* right, int32_t n, bool wetOnly);
    bool neon = false;
#endif

    float sampleRate = 44100.0f;
    Smoother fade;
    bool cold = true;
    bool enabled = false;
    bool reverse = false;
    TankLines tank;
    // The tank lines' states, lines 0..3 and 4..7 as four lanes each.
    Float4 dampingState[2] = {};
    float dampingCoefficient = 1.0f; // the eight lines share one cutoff
    Float4 lfoPhase[2] = {};
    Float4 lfoStep[2] = {};
    StereoDelayLine preDelay;
    StereoDelayLine diffusers[4];
    float diffuserGain = 0.6f;
    Float2 lowCutState = {};        // left, right
    float lowCutCoefficient = 1.0f; // both channels share one cutoff
    Shimmer shimmer;
    OnePole shimmerHighPass;
    OnePole shimmerTone;
    std::vector<float> reverseBuffer[2];
    int32_t reverseCapacity = 0;
    int32_t reverseWrite = 0;
    ReverseVoice voices[2];
    int32_t grainCountdown = 0;
    int32_t nextVoice = 0;
    Smoother mix;
    Smoother shimmerAmount;
    Smoother decay;
    Smoother size;
    Smoother preDelayTime;
    float modDepth = 0.0f;
    float modulationSamples = 0.0f; // modDepth * 0.0011 * fs, the LFOs' reach in samples
    float diffusion = 0.0f;
    float pitchRatio = 2.0f;
    float damping = 0.0f;
    int32_t reverseLength = 2000;

    // What depends on the smoothed size and decay alone, kept while they stay bit for bit the
    // same (as they do once a glide has settled): the lines' nominal delays, their gains, the
    // output level and the diffusers' delays. The flags force a fresh computation after reset.
    uint32_t sizeBits = 0;
    uint32_t decayBits = 0;
    bool sizeKnown = false;
    bool decayKnown = false;
    Float4 nominalDelay[2] = {};
    Float4 lineGain[2] = {};
    float outputLevel = 1.0f;
    float diffuserDelay[4][2] = {}; // clamped, channels side by side
    // The reads a steady block holds (holdReads).
    HeldRead preDelayHold;
    HeldRead diffuserHold[4][2];
};

// Steps the parameter smoothers and refreshes what depends on the smoothed size and decay alone;
// returns the pre-delay in samples, clamped as the pre-delay line's read clamps it.
inline float Reverb::stepSmoothers() {
    mix.step();
    shimmerAmount.step();
    decay.step();
    size.step();
    preDelayTime.step();
    const float S = size.value;
    const float T = std::max(decay.value, 0.15f);

    uint32_t sBits, tBits;
    std::memcpy(&sBits, &S, sizeof sBits);
    std::memcpy(&tBits, &T, sizeof tBits);
    const bool sizeMoved = __builtin_expect(!sizeKnown || sBits != sizeBits, 0);
    const bool decayMoved = __builtin_expect(!decayKnown || tBits != decayBits, 0);
    if (sizeMoved || decayMoved) refreshShape(S, T, sizeMoved, decayMoved);
    return preDelay.clampDelay(std::max(preDelayTime.value, kMinReadDelay));
}

// Pre-delay, low cut and the four diffusers (y = d + g v with v = x - g d, d the line's output:
// Schroeder allpasses) of both channels side by side; returns the diffused input. The pre-delay
// comes clamped (stepSmoothers), once per block where it holds.
template <bool kHeld> inline Float2 Reverb::diffuse(Float2 in, float preDelaySamples, int32_t j) {
    // Both channels read the pre-delay at one delay: one index, contiguous frames.
    const Float2 delayed =
        kHeld ? preDelay.readHeld(preDelayHold, j) : preDelay.readClamped(preDelaySamples);
    preDelay.write(in[0], in[1]);
    lowCutState = lowCutState + lowCutCoefficient * (delayed - lowCutState);
    Float2 y = delayed - lowCutState;

    for (int32_t k = 0; k < 4; ++k) {
        StereoDelayLine& line = diffusers[k];
        const Float2 d = kHeld ? line.readHeldEach(diffuserHold[k][0], diffuserHold[k][1], j)
                               : line.readClampedEach(diffuserDelay[k][0], diffuserDelay[k][1]);
        const Float2 v = y - diffuserGain * d;
        line.write(v[0], v[1]);
        y = d + diffuserGain * v;
    }
    return y;
}

template <typename L> inline Reverb::TankLanes<L> Reverb::loadTank() const {
    const auto in = [](const Float4& v) { return L::load(reinterpret_cast<const float*>(&v)); };
    TankLanes<L> s;
    for (int32_t h = 0; h < 2; ++h) {
        s.phase[h] = in(lfoPhase[h]);
        s.step[h] = in(lfoStep[h]);
        s.damping[h] = in(dampingState[h]);
        s.nominal[h] = in(nominalDelay[h]);
        s.gain[h] = in(lineGain[h]);
    }
    return s;
}

template <typename L> inline void Reverb::storeTank(const TankLanes<L>& s) {
    for (int32_t h = 0; h < 2; ++h) {
        L::store(reinterpret_cast<float*>(&lfoPhase[h]), s.phase[h]);
        L::store(reinterpret_cast<float*>(&dampingState[h]), s.damping[h]);
    }
}

// The eight lines lane by lane, four lanes to a vector: LFO, modulated read (DelayLine::read's
// clamp and cubic Hermite interpolation), damping and gain. Each lane does the scalar operations
// in the scalar order.
template <typename L>
inline void Reverb::readTank(TankLanes<L>& s, int32_t w, typename L::Vec (&a)[2]) const {
    using V = typename L::Vec;
    const V one = L::splat(1.0f);
    const V writePosition = L::splat(static_cast<float>(w));
    const V hi = L::splat(static_cast<float>(tank.maxDelay));
    const V depth = L::splat(modulationSamples);
    const V dampingC = L::splat(dampingCoefficient);
    const auto mask = L::splatInt(tank.mask);
    for (int32_t h = 0; h < 2; ++h) {
        // The wrap as a subtraction of 1 or of 0: phase - 0 is phase.
        V phase = L::add(s.phase[h], s.step[h]);
        phase = L::sub(phase, L::keep(L::atLeast(phase, one), one));
        s.phase[h] = phase;
        const V d = L::mla(s.nominal[h], depth, parabolicSineLanes<L>(phase));
        const auto offset = L::loadInts(reinterpret_cast<const int32_t*>(&tank.offset[h]));
        const V r = mirroredReadLanes<L>(tank.buffer.data(), writePosition, d, hi, mask, offset);
        s.damping[h] = onePoleLanes<L>(s.damping[h], r, dampingC);
        a[h] = L::mul(s.damping[h], s.gain[h]);
    }
}

// The shimmer path's contribution to the tank: the pitch-shifted, filtered and bounded sum of
// the eight line outputs; 0 while the path is closed.
template <typename L> inline float Reverb::shimmerFeed(const typename L::Vec (&a)[2]) {
    if (!shimmerOpen()) return 0.0f;
    return shimmerPath(kShimmerSend * (L::template lane<0>(a[0]) + L::template lane<1>(a[0]) +
                                       L::template lane<2>(a[0]) + L::template lane<3>(a[0]) +
                                       L::template lane<0>(a[1]) + L::template lane<1>(a[1]) +
                                       L::template lane<2>(a[1]) + L::template lane<3>(a[1])));
}

inline float Reverb::shimmerFilters(float y) {
    const float z = y - shimmerHighPass.lowPass(y);
    return shimmerTone.lowPass(z);
}

inline float Reverb::shimmerFiltered(float x) {
    return shimmerFilters(shimmer.process(x, pitchRatio));
}

inline float Reverb::shimmerPath(float x) {
    return shimmerAmount.value * portableTanh(kShimmerDrive * shimmerFiltered(x)) * kShimmerLevel;
}

// Column i of the Hadamard mix added to both halves' rows: sum + h(i) a(i) for rows 0..3 and
// 4..7.
template <typename L, int kColumn>
[[gnu::always_inline]] inline void addHadamardColumn(typename L::Vec& sumLo, typename L::Vec& sumHi,
                                                     const typename L::Vec (&a)[2]) {
    const auto column = L::add(L::splat(0.0f), L::template broadcast<kColumn % 4>(a[kColumn / 4]));
    const auto h = [](int32_t half) {
        return L::load(reinterpret_cast<const float*>(&kHadamardColumns[kColumn][half]));
    };
    sumLo = L::mla(sumLo, h(0), column);
    sumHi = L::mla(sumHi, h(1), column);
}

// Tiny values are written as 0 so the silent tail does not fall into subnormals; a non-finite
// value is written as 0 too, so it cannot circulate for ever.
template <typename L>
[[gnu::always_inline]] inline typename L::Vec tankWriteValue(typename L::Vec v) {
    return L::keep(L::both(L::atLeastAbs(v, L::splat(kTankFloor)),
                           L::atMostAbs(v, L::splat(std::numeric_limits<float>::max()))),
                   v);
}

// The Hadamard mix of the line outputs plus the injected input and shimmer, written back.
template <typename L>
inline void Reverb::writeTank(const typename L::Vec (&a)[2], Float2 diffused, float u) {
    using V = typename L::Vec;
    // Each row of the Hadamard mix summed in column order, as a[0] + h1 a[1] + ... + h7 a[7];
    // the rows side by side.
    V sumLo = L::add(L::splat(0.0f), L::template broadcast<0>(a[0]));
    V sumHi = sumLo;
    addHadamardColumn<L, 1>(sumLo, sumHi, a);
    addHadamardColumn<L, 2>(sumLo, sumHi, a);
    addHadamardColumn<L, 3>(sumLo, sumHi, a);
    addHadamardColumn<L, 4>(sumLo, sumHi, a);
    addHadamardColumn<L, 5>(sumLo, sumHi, a);
    addHadamardColumn<L, 6>(sumLo, sumHi, a);
    addHadamardColumn<L, 7>(sumLo, sumHi, a);
    const float pL = diffused[0];
    const float pR = diffused[1];
    const V injected = L::mul(L::splat(kTankInjection), L::set(pL, pR, -pL, -pR));
    const V scale = L::splat(kHadamardScale);
    const V lo = L::add(L::add(L::mul(scale, sumLo), injected), L::splat(kShimmerReturn * u));
    const V hi = L::add(L::add(L::mul(scale, sumHi), injected), L::splat(-kShimmerReturn * u));
    float w[8];
    L::store(w, tankWriteValue<L>(lo));
    L::store(w + 4, tankWriteValue<L>(hi));
    tank.write(w);
}

inline void Reverb::playReverse(float& wetL, float& wetR) {
    reverseBuffer[0][static_cast<size_t>(reverseWrite)] = wetL;
    reverseBuffer[1][static_cast<size_t>(reverseWrite)] = wetR;

    --grainCountdown;
    if (grainCountdown <= 0) startSegment();

    float outL = 0.0f;
    float outR = 0.0f;
    for (ReverseVoice& v : voices) {
        if (!v.active) continue;
        const int32_t k = v.position;
        int32_t index = v.start - 1 - k;
        while (index < 0) index += reverseCapacity;
        const float s = portableSin(kPi * static_cast<float>(k) / static_cast<float>(v.length));
        const float weight = s * s;
        outL += reverseBuffer[0][static_cast<size_t>(index)] * weight;
        outR += reverseBuffer[1][static_cast<size_t>(index)] * weight;
        v.position += 1;
        if (v.position >= v.length) v.active = false;
    }

    reverseWrite += 1;
    if (reverseWrite >= reverseCapacity) reverseWrite = 0;
    wetL = outL * 1.1f;
    wetR = outR * 1.1f;
}

template <bool kWetOnly, typename L, bool kSteady, bool kHeld>
inline void Reverb::frame(float& left, float& right, float P, float b, int32_t j) {
    if constexpr (!kSteady) {
        fade.step();
        if (cold) {
            if (kWetOnly) left = right = 0.0f;
            return;
        }
        P = stepSmoothers();
    }
    const float dryL = left;
    const float dryR = right;

    const Float2 in = {guardReverbInput(dryL), guardReverbInput(dryR)};
    const Float2 diffused = diffuse<kHeld>(in, P, j);
    typename L::Vec a[2];
    TankLanes<L> lanes = loadTank<L>();
    readTank<L>(lanes, tank.writeIndex, a);
    storeTank<L>(lanes);
    writeTank<L>(a, diffused, shimmerFeed<L>(a));
    const float G = outputLevel;
    float wetL = (L::template lane<0>(a[0]) - L::template lane<2>(a[0]) +
                  L::template lane<0>(a[1]) - L::template lane<2>(a[1])) *
                 G;
    float wetR = (L::template lane<1>(a[0]) - L::template lane<3>(a[0]) +
                  L::template lane<1>(a[1]) - L::template lane<3>(a[1])) *
                 G;
    if (reverse) playReverse(wetL, wetR);

    if constexpr (!kSteady) b = fade.value * mix.value;
    if (kWetOnly) {
        left = wetL * b;
        right = wetR * b;
    } else {
        left = wetL * b + dryL * (1.0f - b);
        right = wetR * b + dryR * (1.0f - b);
    }
}

inline void Reverb::processSample(float& left, float& right, bool wetOnly) {
    if (wetOnly)
        frame<true>(left, right);
    else
        frame<false>(left, right);
}

inline void Reverb::processBlock(float* left, float* right, int32_t n, bool wetOnly) {
    zeroQuietStates();
#if TARNWEL_NEON_LANES
    if (neon) return processBlockNeon(left, right, n, wetOnly);
#endif
    runBlock<NativeLanes4>(left, right, n, wetOnly);
}

inline bool Reverb::settledBlock() const {
    if (cold || !sizeKnown || !decayKnown) return false;
    if (!(fade.settled() && mix.settled() && shimmerAmount.settled() && decay.settled() &&
          size.settled() && preDelayTime.settled()))
        return false;
    const float T = std::max(decay.value, 0.15f);
    uint32_t sBits, tBits;
    std::memcpy(&sBits, &size.value, sizeof sBits);
    std::memcpy(&tBits, &T, sizeof tBits);
    return sBits == sizeBits && tBits == decayBits;
}

inline int32_t Reverb::holdReads(float P) {
    int32_t stretch = preDelay.hold(P, preDelayHold);
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t c = 0; c < 2; ++c)
            stretch = std::min(stretch, diffusers[k].hold(diffuserDelay[k][c], diffuserHold[k][c]));
    return stretch;
}

inline bool Reverb::quadsReach(float P) const {
    if (!(P >= kQuadReach)) return false;
    for (const auto& channels : diffuserDelay)
        for (float d : channels)
            if (!(d >= kQuadReach)) return false;
    // |lfo| <= 1, so a line's delay is at least its nominal delay less the LFOs' reach.
    for (const Float4& nominal : nominalDelay)
        for (int32_t k = 0; k < 4; ++k)
            if (!(nominal[k] - modulationSamples >= kQuadReach)) return false;
    return true;
}

// Row kRow of the Hadamard mix of eight lines (frames as lanes), summed in column order as
// writeTank sums it: (0 + a0) + h1 (0 + a1) + ..., each sign applied as an addition or a
// subtraction, which is the same number as adding the product by +-1.
template <typename L, int kRow>
[[gnu::always_inline]] inline typename L::Vec hadamardRow(const typename L::Vec (&z)[8]) {
    typename L::Vec sum = z[0];
    for (int32_t column = 1; column < 8; ++column)
        sum = kHadamard[kRow][column] > 0 ? L::add(sum, z[column]) : L::sub(sum, z[column]);
    return sum;
}

// The pre-delay, its low cut and the diffusers for frames j .. j + 3 of the stretch: the input
// (guarded) of each channel over the four frames in, the diffused input out the same way.
template <typename L>
inline void Reverb::diffuseQuad(QuadState<L>& q, typename L::Vec inL, typename L::Vec inR,
                                int32_t j, typename L::Vec& pL, typename L::Vec& pR) {
    using V = typename L::Vec;
    // Both channels at one delay, channels interleaved: frames 0, 1 in one vector, 2, 3 in the
    // other; the four frames' reads are contiguous.
    const float* p = preDelay.heldFrames(preDelayHold, j);
    V x[6];
    for (int32_t o = 0; o < 6; ++o) x[o] = L::load(p + 2 * o);
    const V d0 = cubicHermiteLanes<L>(q.preDelayT, x[0], x[1], x[2], x[3]);
    const V d1 = cubicHermiteLanes<L>(q.preDelayT, x[2], x[3], x[4], x[5]);
    preDelay.writeQuad<L>(L::zipLo(inL, inR), L::zipHi(inL, inR));
    // The low cut runs frame by frame on the pairs.
    const V s0 = onePoleLanes<L>(q.lowCut, d0, q.lowCutC);
    const V s1 = onePoleLanes<L>(s0, L::upper(d0), q.lowCutC);
    const V s2 = onePoleLanes<L>(s1, d1, q.lowCutC);
    q.lowCut = onePoleLanes<L>(s2, L::upper(d1), q.lowCutC);
    V y[2] = {L::sub(d0, L::halves(s0, s1)), L::sub(d1, L::halves(s2, q.lowCut))};
    for (int32_t k = 0; k < 4; ++k) {
        StereoDelayLine& line = diffusers[k];
        // The left samples from the left read, the right ones from the right read.
        const float* pl = line.heldFrames(diffuserHold[k][0], j);
        const float* pr = line.heldFrames(diffuserHold[k][1], j);
        for (int32_t o = 0; o < 6; ++o)
            x[o] = L::oddsFrom(L::load(pl + 2 * o), L::load(pr + 2 * o));
        const V e0 = cubicHermiteLanes<L>(q.diffuserT[k], x[0], x[1], x[2], x[3]);
        const V e1 = cubicHermiteLanes<L>(q.diffuserT[k], x[2], x[3], x[4], x[5]);
        const V v0 = L::mls(y[0], q.g, e0);
        const V v1 = L::mls(y[1], q.g, e1);
        line.writeQuad<L>(v0, v1);
        y[0] = L::mla(e0, q.g, v0);
        y[1] = L::mla(e1, q.g, v1);
    }
    pL = L::evens(y[0], y[1]);
    pR = L::odds(y[0], y[1]);
}

// The tank's reads frame by frame, lines as lanes; out, the lines' outputs with the frames as
// lanes (a[i]: line i over the four frames).
template <typename L> inline void Reverb::readTankQuad(QuadState<L>& q, typename L::Vec (&a)[8]) {
    typename L::Vec f[4][2];
    for (int32_t k = 0; k < 4; ++k) readTank<L>(q.tank, (tank.writeIndex + k) & tank.mask, f[k]);
    for (int32_t h = 0; h < 2; ++h) {
        for (int32_t k = 0; k < 4; ++k) a[4 * h + k] = f[k][h];
        L::transpose(a[4 * h], a[4 * h + 1], a[4 * h + 2], a[4 * h + 3]);
    }
}

// kShimmerReturn times shimmerFeed for the four frames: the shimmer steps frame by frame, its
// tanh and scaling run on the four at once.
template <typename L> inline typename L::Vec Reverb::shimmerQuad(const typename L::Vec (&a)[8]) {
    using V = typename L::Vec;
    V u = L::splat(0.0f);
    if (shimmerOpen()) {
        V sum = a[0];
        for (int32_t i = 1; i < 8; ++i) sum = L::add(sum, a[i]);
        float x[4];
        L::store(x, L::mul(L::splat(kShimmerSend), sum));
        shimmer.processQuad<L>(x, pitchRatio);
        for (float& v : x) v = shimmerFilters(v);
        const V driven = L::mul(L::splat(kShimmerDrive), L::load(x));
        u = L::mul(L::mul(L::splat(shimmerAmount.value), portableTanhLanes<L>(driven)),
                   L::splat(kShimmerLevel));
    }
    return L::mul(L::splat(kShimmerReturn), u);
}

// writeTank for the four frames: the Hadamard rows of the lines' outputs (frames as lanes), the
// injected input +L +R -L -R, the shimmer's return, +u on lines 0..3 and -u on 4..7.
template <typename L>
inline void Reverb::writeTankQuad(const typename L::Vec (&a)[8], typename L::Vec pL,
                                  typename L::Vec pR, typename L::Vec returned) {
    using V = typename L::Vec;
    V z[8];
    for (int32_t i = 0; i < 8; ++i) z[i] = L::add(L::splat(0.0f), a[i]);
    const V row[8] = {hadamardRow<L, 0>(z), hadamardRow<L, 1>(z), hadamardRow<L, 2>(z),
                      hadamardRow<L, 3>(z), hadamardRow<L, 4>(z), hadamardRow<L, 5>(z),
                      hadamardRow<L, 6>(z), hadamardRow<L, 7>(z)};
    const V injectedL = L::mul(L::splat(kTankInjection), pL);
    const V injectedR = L::mul(L::splat(kTankInjection), pR);
    const V scale = L::splat(kHadamardScale);
    V w[8];
    for (int32_t i = 0; i < 8; ++i) {
        const V injected = (i % 2 == 0) ? injectedL : injectedR;
        const V scaled = L::mul(scale, row[i]);
        const V v = (i % 4 < 2) ? L::add(scaled, injected) : L::sub(scaled, injected);
        w[i] = tankWriteValue<L>(i < 4 ? L::add(v, returned) : L::sub(v, returned));
    }
    tank.writeQuad<L>(w);
}

template <typename L, bool kWetOnly>
int32_t Reverb::heldQuads(float* left, float* right, int32_t m, float b) {
    using V = typename L::Vec;
    QuadState<L> q;
    q.preDelayT = L::splat(preDelayHold.t);
    q.lowCutC = L::splat(lowCutCoefficient);
    q.g = L::splat(diffuserGain);
    for (int32_t k = 0; k < 4; ++k)
        q.diffuserT[k] = L::set(diffuserHold[k][0].t, diffuserHold[k][1].t, diffuserHold[k][0].t,
                                diffuserHold[k][1].t);
    q.lowCut = L::set(lowCutState[0], lowCutState[1], 0.0f, 0.0f);
    q.tank = loadTank<L>();
    const V G = L::splat(outputLevel);
    const V wetShare = L::splat(b);
    const V dryShare = L::splat(1.0f - b);
    // Two passes over up to kQuadChunk frames: the pre-delay and diffusers, whose states the tank
    // does not touch, then the tank, the shimmer and the output; each pass keeps its own
    // constants in registers.
    int32_t j = 0;
    while (m - j >= 4) {
        const int32_t end = j + std::min((m - j) & ~3, kQuadChunk);
        alignas(16) float diffused[2][kQuadChunk];
        for (int32_t k = j; k < end; k += 4) {
            V pL, pR;
            diffuseQuad<L>(q, guardReverbInputLanes<L>(L::load(left + k)),
                           guardReverbInputLanes<L>(L::load(right + k)), k, pL, pR);
            L::store(diffused[0] + (k - j), pL);
            L::store(diffused[1] + (k - j), pR);
        }
        for (int32_t k = j; k < end; k += 4) {
            V a[8];
            readTankQuad<L>(q, a);
            writeTankQuad<L>(a, L::load(diffused[0] + (k - j)), L::load(diffused[1] + (k - j)),
                             shimmerQuad<L>(a));
            V wetL = L::mul(L::sub(L::add(L::sub(a[0], a[2]), a[4]), a[6]), G);
            V wetR = L::mul(L::sub(L::add(L::sub(a[1], a[3]), a[5]), a[7]), G);
            if (reverse) {
                float l[4], r[4];
                L::store(l, wetL);
                L::store(r, wetR);
                for (int32_t f = 0; f < 4; ++f) playReverse(l[f], r[f]);
                wetL = L::load(l);
                wetR = L::load(r);
            }
            wetL = L::mul(wetL, wetShare);
            wetR = L::mul(wetR, wetShare);
            L::store(left + k, kWetOnly ? wetL : L::mla(wetL, L::load(left + k), dryShare));
            L::store(right + k, kWetOnly ? wetR : L::mla(wetR, L::load(right + k), dryShare));
        }
        j = end;
    }
    storeTank<L>(q.tank);
    lowCutState = Float2{L::template lane<0>(q.lowCut), L::template lane<1>(q.lowCut)};
    return j;
}

template <typename L>
inline void Reverb::runBlock(float* left, float* right, int32_t n, bool wetOnly) {
    if (settledBlock()) {
        const float P = preDelay.clampDelay(std::max(preDelayTime.value, kMinReadDelay));
        const float b = fade.value * mix.value;
        // Holding nine reads costs about what a frame's reads do: a block of a few frames (a
        // host cutting at every event) reads frame by frame.
        if (n < 8) {
            for (int32_t i = 0; i < n; ++i)
                wetOnly ? frame<true, L, true, false>(left[i], right[i], P, b)
                        : frame<false, L, true, false>(left[i], right[i], P, b);
            return;
        }
        const bool quads = quadsReach(P);
        for (int32_t done = 0; done < n;) {
            const int32_t m = std::min(n - done, holdReads(P));
            float* l = left + done;
            float* r = right + done;
            int32_t j = 0;
            if (quads)
                j = wetOnly ? heldQuads<L, true>(l, r, m, b) : heldQuads<L, false>(l, r, m, b);
            if (wetOnly)
                for (; j < m; ++j) frame<true, L, true>(l[j], r[j], P, b, j);
            else
                for (; j < m; ++j) frame<false, L, true>(l[j], r[j], P, b, j);
            done += m;
        }
        return;
    }
    if (wetOnly)
        for (int32_t i = 0; i < n; ++i) frame<true, L>(left[i], right[i]);
    else
        for (int32_t i = 0; i < n; ++i) frame<false, L>(left[i], right[i]);
}

} // namespace dsp
