// DigitalDelay: a stereo delay of up to 4 seconds, set in milliseconds or as a note division of
// the host tempo.
//
// Per channel, with tap = line.read(time) taken before either line is written:
//
//   y    = cubicClip(highCutLowPass(lowCutHighPass(tap)))
//   line <- in + feedback * y                         plain
//   left <- (inL + inR) / 2 + feedback * yR,          ping-pong: the input enters the left line
//   right <- feedback * yL                            and every pass crosses to the other side
//   out  = in + fade * mix * y
//
// The filtered, clipped signal is both what is heard and what recirculates, so each repeat is one
// pass darker and thinner than the last. cubicClip bounds a repeat to +-1 and the feedback gain
// stays below 1 (0.98 at the top), so the loop cannot run away.
//
// Limits: delays are held to 4 samples .. 4 s, the lines hold 4.1 s. A tap that turns non-finite
// (a NaN or infinite input, or a huge one whose interpolation overflows) is dropped and that
// channel's filters are cleared, so the loop forgets it instead of carrying it for ever.
#pragma once

#include "dsp/blocks.h"
#include "dsp/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dsp {

// The loop's soft clipper: x - (4/27) x^3 within the knee, meeting +-1 with zero slope at the
// knee +-1.5, +-1 beyond; a NaN stays a NaN. The cubic is formed in every lane, the ends are then
// selected.
constexpr float kClipKnee = 1.5f;
// Ping-pong feeds the sum of the two inputs halved into its first line.
constexpr float kMonoSum = 0.5f;
constexpr float kClipCubic = 4.0f / 27.0f;
template <typename L, typename V = typename L::Vec> [[gnu::always_inline]] inline V cubicClip(V x) {
    V y = L::mls(x, L::mul(L::mul(x, x), x), L::splat(kClipCubic));
    y = L::select(L::atLeast(x, L::splat(kClipKnee)), L::splat(1.0f), y);
    return L::select(L::atLeast(L::splat(-kClipKnee), x), L::splat(-1.0f), y);
}

// What the digital delay takes from its parameters and the host's tempo, in their own units; the
// engine fills it once per block. The initial values are the plug-in's defaults.
struct DigitalDelaySettings {
    bool on = false;
    bool synced = false; // the time is a division of the tempo, not timeMs
    bool pingPong = true;
    float timeMs = 350.0f;  // the free time
    float syncBeats = 0.5f; // the division in quarter-note beats (1/8)
    double tempo = 120.0;   // beats per minute as the host reports it, whatever that is
    float feedback = 40.0f; // %
    float lowCutHz = 100.0f;
    float highCutHz = 6000.0f;
    float mix = 30.0f; // %
};

class DigitalDelay {
public:
    // "Dly Feedback" percent to the loop gain: 100 % is 0.98, so the loop always decays.
    static constexpr float kFeedbackPerPercent = 0.0098f;

    void prepare(float fs);                                  // allocates the lines
    void reset();                                            // clears lines and filter states
    void updateParameters(const DigitalDelaySettings& from); // once per block, before any sample
    inline void processSample(float& left, float& right, bool wetOnly);
    // zeroQuietStates, then processSample over n frames in place: the same samples, with the work
    // that only depends on the block's settled values done once.
    void processBlock(float* left, float* right, int32_t n, bool wetOnly);
    // Sets the filter states that have decayed below kQuietState to 0 (dsp/blocks.h): once per
    // block, which processBlock does first.
    void zeroQuietStates();
    // Not yet switched on since prepare: the unit then passes its input (adds nothing when wet
    // only) and its state stands still, so a caller may skip it.
    bool isCold() const { return cold; }

    // For the engine's sleep, as the tape echo's (dsp/tape_echo.h): the loops hold no
    // oscillator, so idle only moves the write position.
    bool gliding() const {
        return !(fade.settled() && time.settled() && feedback.settled() && mix.settled());
    }
    float heldPeak(int32_t ago, int32_t count) const {
        return std::max({lines.peak(ago, count), std::fabs(lowCutState[0]),
                         std::fabs(lowCutState[1]), std::fabs(highCutState[0]),
                         std::fabs(highCutState[1])});
    }
    int32_t reach() const { return lines.maxDelaySamples() + 2; }
    void sleep() {
        lowCutState = Float2{0.0f, 0.0f};
        highCutState = Float2{0.0f, 0.0f};
    }
    template <typename F> void forEachBuffer(F&& f) { f(lines.samples()); }
    void idle(int32_t n, bool zeroed) { lines.advance(n, zeroed); }

    // Delay in samples for a setting: free milliseconds, or a division of the tempo (in beats)
    // when synced.
    static float delaySamples(bool synced, float ms, float beats, double tempo, float fs);
    // Seconds from the input's end until the repeats have fallen 90 dB below the first: the delay
    // for each pass the feedback gain needs, plus the first. The loop's filters and clip only
    // shorten it.
    static double tailSeconds(const DigitalDelaySettings& s, float fs);

private:
    void clearHistory();
    // Per lane: highCut.lowPass(lowCut.highPass(x)), then cubicClip; the filter states of a lane
    // whose result is not finite are cleared and its value becomes 0.
    template <typename L, typename V = typename L::Vec>
    [[gnu::always_inline]] static inline V filterTaps(V x, V& lowCut, V& highCut, V lowC, V highC);
    // tap: the loops read at the frame's delay.
    inline Float2 frame(Float2 in, Float2 tap, float f, float w, bool pingPongOn, bool wetOnly,
                        Float2& lowCut, Float2& highCut, float lowC, float highC);
    // The block once nothing glides, over the two-lane operations L.
    template <typename L, bool kPingPong, bool kWetOnly>
    void steadyBlock(float* left, float* right, int32_t n);
    // processBlock's work, its steady blocks over L; compiled once more for NEON where the lanes
    // have a NEON copy (L = Neon2 there).
    template <typename L = NativeLanes2>
    inline void runBlock(float* left, float* right, int32_t n, bool wetOnly);
#if TARNWEL_NEON_LANES
    void processBlockNeon(float* left, float* right, int32_t n, bool wetOnly);
    bool neon = false;
#endif

    float sampleRate = 44100.0f;
    Smoother fade;
    bool cold = true;
    StereoDelayLine lines; // left and right loops
    // One-pole states and coefficients, lanes left and right.
    Float2 lowCutState = {0.0f, 0.0f};
    Float2 highCutState = {0.0f, 0.0f};
    float lowCutCoefficient = 1.0f;
    float highCutCoefficient = 1.0f;
    Smoother time;
    Smoother feedback;
    Smoother mix;
    bool pingPong = true;
    bool enabled = false;
};

template <typename L, typename V>
inline V DigitalDelay::filterTaps(V x, V& lowCut, V& highCut, V lowC, V highC) {
    lowCut = onePoleLanes<L>(lowCut, x, lowC);
    const V hp = L::sub(x, lowCut);
    highCut = onePoleLanes<L>(highCut, hp, highC);
    const V y = cubicClip<L>(highCut);
    // Every finite value is now within +-1; anything else is a NaN that would stay in the
    // filters and circulate for ever.
    const auto inRange = L::atMostAbs(y, L::splat(1.0f));
    if (L::all(inRange)) return y;
    const V zero = L::splat(0.0f);
    lowCut = L::select(inRange, lowCut, zero);
    highCut = L::select(inRange, highCut, zero);
    return L::select(inRange, y, zero);
}

// One frame after the smoothers have stepped: f the feedback, w = fade * mix.
inline Float2 DigitalDelay::frame(Float2 in, Float2 tap, float f, float w, bool pingPongOn,
                                  bool wetOnly, Float2& lowCut, Float2& highCut, float lowC,
                                  float highC) {
    using L = Lanes<Float2>;
    const Float2 y = filterTaps<L>(tap, lowCut, highCut, L::splat(lowC), L::splat(highC));
    if (pingPongOn)
        lines.write(kMonoSum * (in[0] + in[1]) + f * y[1], f * y[0]);
    else
        lines.write(in[0] + f * y[0], in[1] + f * y[1]);
    return wetOnly ? w * y : in + w * y;
}

inline void DigitalDelay::processSample(float& left, float& right, bool wetOnly) {
    fade.step();
    if (cold) {
        if (wetOnly) left = right = 0.0f;
        return;
    }
    time.step();
    feedback.step();
    mix.step();
    const Float2 out = frame(Float2{left, right}, lines.readClamped(lines.clampDelay(time.value)),
                             feedback.value, fade.value * mix.value, pingPong, wetOnly, lowCutState,
                             highCutState, lowCutCoefficient, highCutCoefficient);
    left = out[0];
    right = out[1];
}

template <typename L, bool kPingPong, bool kWetOnly>
void DigitalDelay::steadyBlock(float* left, float* right, int32_t n) {
    using V = typename L::Vec;
    // Nothing glides in this block: the smoothers would step onto their own values, so they are
    // left alone and their values held in registers with the filter states, and the read at the
    // block's delay is held (HeldRead).
    const float d = lines.clampDelay(time.value);
    const float f = feedback.value;
    const V fv = L::splat(f);
    const V w = L::splat(fade.value * mix.value);
    const V lowC = L::splat(lowCutCoefficient);
    const V highC = L::splat(highCutCoefficient);
    V lowCut = L::load(floatsOf(lowCutState));
    V highCut = L::load(floatsOf(highCutState));
    for (int32_t done = 0; done < n;) {
        HeldRead held;
        const int32_t m = std::min(n - done, lines.hold(d, held));
        const V t = L::splat(held.t);
        const float* frames = lines.heldFrames(held, 0);
        float* l = left + done;
        float* r = right + done;
        for (int32_t j = 0; j < m; ++j) {
            const V tap = StereoDelayLine::interpolateFrames<L>(frames + 2 * j, t);
            const V y = filterTaps<L>(tap, lowCut, highCut, lowC, highC);
            const V in = L::loadEach(l + j, r + j);
            if constexpr (kPingPong)
                lines.write(kMonoSum * (L::template lane<0>(in) + L::template lane<1>(in)) +
                                f * L::template lane<1>(y),
                            f * L::template lane<0>(y));
            else
                lines.writeLanes<L>(L::mla(in, fv, y));
            const V wet = L::mul(w, y);
            L::storeEach(l + j, r + j, kWetOnly ? wet : L::add(in, wet));
        }
        done += m;
    }
    L::store(floatsOf(lowCutState), lowCut);
    L::store(floatsOf(highCutState), highCut);
}

template <typename L>
inline void DigitalDelay::runBlock(float* left, float* right, int32_t n, bool wetOnly) {
    if (cold || !(fade.settled() && time.settled() && feedback.settled() && mix.settled())) {
        for (int32_t i = 0; i < n; ++i) processSample(left[i], right[i], wetOnly);
        return;
    }
    if (pingPong)
        wetOnly ? steadyBlock<L, true, true>(left, right, n)
                : steadyBlock<L, true, false>(left, right, n);
    else
        wetOnly ? steadyBlock<L, false, true>(left, right, n)
                : steadyBlock<L, false, false>(left, right, n);
}

} // namespace dsp
