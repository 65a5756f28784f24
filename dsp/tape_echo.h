// TapeEcho: a stereo echo modelled on a tape loop.
//
// Up to three playback heads read each channel's loop at 1x, 2x and 3x the base delay D; the
// delay is modulated by wow (0.62 Hz), flutter (7.3 Hz) and a slow random drift, all scaled by
// the wow depth. Per channel, with n active heads and g = 1 / sqrt(n):
//
//   x = g * sum(heads)                              what the heads play
//   h = dcHighPass(tanh(k * toneLowPass(x)) / k)    k = 1 + 2 * saturation
//   line <- in + 1.05 * intensity * g * h           the recirculating copy
//   out  = in + fade * volume * trebleShelf(bassShelf(x))
//
// The heard echoes are the clean head sum; only the recirculating copies are darkened,
// saturated and stripped of their lowest frequencies on each pass. The small-signal loop gain is
// 1.05 * intensity whatever the number of heads, so from about 95 % intensity the loop runs away
// and is then held by the tanh: |tanh(k t) / k| <= 1 / k.
//
// Limits: the longest head (3 x 400 ms plus modulation) stays below the 1.45 s lines. A sample
// that turns non-finite inside a loop (a NaN or infinite input, or a huge one whose interpolation
// overflows) is dropped at the feedback flush and at the output, and the filters it passed are
// cleared, so the loop forgets it once the heads have passed it instead of carrying it for ever.
#pragma once

#include "dsp/blocks.h"
#include "dsp/lanes.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace dsp {

// What the tape echo takes from its parameters, in the parameters' own units; the engine fills it
// once per block. The initial values are the plug-in's defaults.
struct TapeEchoSettings {
    bool on = false;
    int32_t heads = 3;        // choice: 1, 2, 3, 1+2, 2+3, 1+3, 1+2+3
    float rateMs = 140.0f;    // the base delay D
    float intensity = 40.0f;  // %, the feedback
    float volume = 50.0f;     // %, the heard echo
    float bass = 0.0f;        // %, -100 .. 100 of the low shelf's range
    float treble = 0.0f;      // %, -100 .. 100 of the high shelf's range
    float wow = 25.0f;        // %, wow, flutter and drift depth
    float saturation = 35.0f; // %
};

// portableTanh per lane of a pair.
inline Float2 portableTanh2(Float2 x) { return portableTanhLanes<Lanes<Float2>>(x); }

// Biquad::process per lane, both lanes with the same coefficients.
inline Float2 biquad2(const BiquadCoefficients& k, Float2 x, Float2& z1, Float2& z2) {
    return biquadLanes<Lanes<Float2>>(k, x, z1, z2);
}

class TapeEcho {
public:
    // Scalings from the settings' units: "Echo Volume" percent to gain (100 % is +2.8 dB), shelf
    // percent to dB (100 % is 12 dB).
    static constexpr float kVolumeGainPerPercent = 0.0138f;
    static constexpr float kShelfDbPerPercent = 0.12f;
    // The loop's small-signal gain at 100 % intensity, and the smallest recirculating value kept
    // (below it the copy is written as 0, so a silent loop does not fall into subnormals).
    static constexpr float kLoopGain = 1.05f;
    // The wow and flutter oscillators' rates, and the modulation's mix of wow, flutter and the
    // smoothed random drift (its smoothing per frame: kDriftSmoothing).
    static constexpr float kWowHz = 0.62f;
    static constexpr float kFlutterHz = 7.3f;
    static constexpr float kWowMix = 1.6f;
    static constexpr float kFlutterMix = 0.12f;
    static constexpr float kDriftMix = 1.1f;
    static constexpr float kDriftSmoothing = 0.00008f;
    static constexpr float kLoopFloor = 1e-20f;

    void prepare(float fs);                              // allocates the lines
    void reset();                                        // clears lines and filter states
    void updateParameters(const TapeEchoSettings& from); // once per block, before any sample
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
    // Seconds from the input's end until the echoes have fallen 90 dB below the first: the
    // longest active head's delay for each pass the loop gain 1.05 * intensity needs, plus the
    // first; infinity for a loop that sustains itself (an intensity from about 95 % on).
    static double tailSeconds(const TapeEchoSettings& s);

    // While the engine sleeps it runs no unit (see product/engine.cpp); these keep the unit where
    // running it over silence would have it. gliding: a smoother still moves, so silence would
    // not keep the unit as it is. heldPeak: the largest magnitude of the loop's filter states
    // and of the frames the loops wrote ago .. ago + count - 1 frames before the newest; reach:
    // how far back a read goes. sleep clears the filter states and forEachBuffer hands over the
    // lines' samples for the engine to zero (what reset clears, but the write position and the
    // modulation stay); idle steps both over n frames of silence.
    bool gliding() const {
        return !(fade.settled() && delayTime.settled() && intensity.settled() && volume.settled() &&
                 wowDepth.settled());
    }
    float heldPeak(int32_t ago, int32_t count) const;
    int32_t reach() const { return line.maxDelaySamples() + 2; }
    void sleep();
    template <typename F> void forEachBuffer(F&& f) { f(line.samples()); }
    // eachFrame runs once per frame in idle's loop: the engine steps the reverb's oscillators
    // there, so that the two chains of dependent steps overlap. zeroed: the lines hold nothing
    // but 0 already (DelayLine::advance).
    template <typename F> void idle(int32_t n, bool zeroed, F&& eachFrame);

private:
    // Active heads (bits 0..2 for heads 1..3) and the scale 1 / sqrt(n) for each "echeads"
    // choice; the scales are the correctly rounded floats of 1 / sqrt(2) and 1 / sqrt(3).
    static constexpr uint32_t kHeadMask[7] = {1u, 2u, 4u, 3u, 6u, 5u, 7u};
    static constexpr float kHeadGain[7] = {1.0f,        1.0f,        1.0f,       0.70710677f,
                                           0.70710677f, 0.70710677f, 0.57735026f};

    // The recursive state of both channels, copied to locals for a block: as pairs, and as the
    // lanes of lane operations L.
    template <typename L> struct LoopLanes {
        typename L::Vec tone, dc, bass1, bass2, treble1, treble2;
    };
    using LoopState = LoopLanes<Lanes<Float2>>;
    template <typename L> static LoopLanes<L> loopLanes(const LoopState& s) {
        return {L::load(floatsOf(s.tone)),    L::load(floatsOf(s.dc)),
                L::load(floatsOf(s.bass1)),   L::load(floatsOf(s.bass2)),
                L::load(floatsOf(s.treble1)), L::load(floatsOf(s.treble2))};
    }
    template <typename L> static void storeLoop(LoopState& to, const LoopLanes<L>& s) {
        L::store(floatsOf(to.tone), s.tone);
        L::store(floatsOf(to.dc), s.dc);
        L::store(floatsOf(to.bass1), s.bass1);
        L::store(floatsOf(to.bass2), s.bass2);
        L::store(floatsOf(to.treble1), s.treble1);
        L::store(floatsOf(to.treble2), s.treble2);
    }
    // The loop's filter coefficients, shared by both channels.
    struct Shape {
        float tone = 1.0f;
        float dc = 1.0f;
        BiquadCoefficients bass;
        BiquadCoefficients treble;
    };
    // The modulation state: LFO phases and the smoothed random drift.
    struct Drift {
        float wowPhase, flutterPhase, noiseSmoothed, noiseHeld;
        uint32_t noiseState;
    };

    void clearHistory();
    template <bool kUnitPhases> inline float modulation(Drift& s, float wowStep, float flutterStep);
    // Both channels of one frame over the lane operations L, inlined into the frame loops, where
    // its states live in registers. kMask: the heads' mask when it is known at compile time (0:
    // mask says).
    template <typename L, uint32_t kMask = 0, typename V = typename L::Vec>
    [[gnu::always_inline]] inline V channels(V in, float d1, float d2, float d3, uint32_t mask, V g,
                                             float k, V feed, const Shape& c, LoopLanes<L>& s);
    // What a steady block takes once from the settled values, for both copies of its loop: the
    // delay D, 2 D, 3 D, the wow depth in samples per ms, the heads' choice.
    struct SteadyValues {
        float D, twoD, threeD, depth;
        int32_t choice;
    };
    SteadyValues steadyValues() const {
        const float D = delayTime.value;
        return {D, 2.0f * D, 3.0f * D, sampleRate * wowDepth.value,
                heads < 0 ? 0 : (heads > 6 ? 6 : heads)};
    }
    // The block once nothing glides, over the two-lane operations L.
    template <typename L, bool kWetOnly, uint32_t kMask = 0>
    void steadyBlock(float* left, float* right, int32_t n);
    // processBlock's work, its steady blocks over L; compiled once more for NEON where the lanes
    // have a NEON copy (L = Neon2 there).
    template <typename L = NativeLanes2>
    inline void runBlock(float* left, float* right, int32_t n, bool wetOnly);
#if TARNWEL_NEON_LANES
    void processBlockNeon(float* left, float* right, int32_t n, bool wetOnly);
    bool neon = false;
#endif
    Drift drift() const { return {wowPhase, flutterPhase, noiseSmoothed, noiseHeld, noiseState}; }
    void setDrift(const Drift& s) {
        wowPhase = s.wowPhase;
        flutterPhase = s.flutterPhase;
        noiseSmoothed = s.noiseSmoothed;
        noiseHeld = s.noiseHeld;
        noiseState = s.noiseState;
    }

    float sampleRate = 44100.0f;
    // The LFOs' phase steps per frame at the rate (prepare).
    float wowPhaseStep = kWowHz / 44100.0f;
    float flutterPhaseStep = kFlutterHz / 44100.0f;
    Smoother fade;
    bool cold = true;
    StereoDelayLine line; // the left and right loops
    Shape shape;
    LoopState loop{};
    float wowPhase = 0.0f;
    float flutterPhase = 0.0f;
    float noiseSmoothed = 0.0f;
    float noiseHeld = 0.0f;
    uint32_t noiseState = 0x01234567u;
    Smoother delayTime;
    Smoother intensity;
    Smoother volume;
    Smoother wowDepth;
    int32_t heads = 3;
    float saturation = 0.35f;
    // k = 1 + 2 saturation: the tanh's drive, whose 1 / k bounds a runaway loop.
    float saturationDrive() const { return 1.0f + 2.0f * saturation; }
    float bassDb = 1e9f; // gain the shelves were last designed for; 1e9: not yet designed
    float trebleDb = 1e9f;
    bool enabled = false;
};

// Steps the LFOs and the drift; returns 1.6 wow + 0.12 flutter + 1.1 drift. kUnitPhases: both
// phases are known to stay within [0, 1), where floor(phase) is 0.
template <bool kUnitPhases>
inline float TapeEcho::modulation(Drift& s, float wowStep, float flutterStep) {
    s.wowPhase += wowStep;
    if (s.wowPhase >= 1.0f) s.wowPhase -= 1.0f;
    s.flutterPhase += flutterStep;
    if (s.flutterPhase >= 1.0f) s.flutterPhase -= 1.0f;

    if ((s.noiseState & 0xffu) == 0u) {
        s.noiseState = xorshift32(s.noiseState);
        s.noiseHeld =
            static_cast<float>(static_cast<int32_t>(s.noiseState)) * (1.0f / 2147483648.0f);
    }
    s.noiseSmoothed += (s.noiseHeld - s.noiseSmoothed) * kDriftSmoothing;
    s.noiseState = xorshift32(s.noiseState);

    float wow, flutter;
    if (kUnitPhases) {
        wow = parabolicSineOfUnitPhase(s.wowPhase);
        flutter = parabolicSineOfUnitPhase(s.flutterPhase);
    } else {
        wow = parabolicSine(s.wowPhase);
        flutter = parabolicSine(s.flutterPhase);
    }
    return kWowMix * wow + kFlutterMix * flutter + kDriftMix * s.noiseSmoothed;
}

template <typename F> void TapeEcho::idle(int32_t n, bool zeroed, F&& eachFrame) {
    // The same state steps as the frame loops take; the modulation's value goes unused.
    const float wowPerFrame = wowPhaseStep, flutterPerFrame = flutterPhaseStep;
    Drift d = drift();
    for (int32_t i = 0; i < n; ++i) {
        modulation<true>(d, wowPerFrame, flutterPerFrame);
        eachFrame();
    }
    setDrift(d);
    line.advance(n, zeroed);
}

// Both channels of one frame: heads, loop and heard echo. feed = 1.05 * intensity * g.
template <typename L, uint32_t kMask, typename V>
inline V TapeEcho::channels(V in, float d1, float d2, float d3, uint32_t mask, V g, float k, V feed,
                            const Shape& c, LoopLanes<L>& s) {
    if constexpr (kMask != 0) mask = kMask;
    // The active heads in order; where the lanes have a wider form the first two are read side
    // by side. The sum starts from 0 and adds the heads in order, as a sum of separate reads
    // would.
    float active[3];
    int32_t count = 0;
    if (mask & 1u) active[count++] = d1;
    if (mask & 2u) active[count++] = d2;
    if (mask & 4u) active[count++] = d3;
    V sum = L::splat(0.0f);
    int32_t read = 0;
    if constexpr (hasWideLanes<L>) {
        if (count >= 2) {
            const auto pair = line.readClampedPairLanes<L>(line.clampDelay(active[0]),
                                                           line.clampDelay(active[1]));
            sum = L::add(L::add(sum, L::lowOf(pair)), L::highOf(pair));
            read = 2;
        }
    }
    for (; read < count; ++read)
        sum = L::add(sum, line.readClampedLanes<L>(line.clampDelay(active[read])));
    const V x = L::mul(g, sum);

    const V kv = L::splat(k);
    s.tone = onePoleLanes<L>(s.tone, x, L::splat(c.tone));
    const V u = L::div(portableTanhLanes<L>(L::mul(kv, s.tone)), kv);
    s.dc = onePoleLanes<L>(s.dc, u, L::splat(c.dc));
    V h = L::sub(u, s.dc);
    // Below 1e-20 a decaying loop would linger in denormals. A non-finite value would stay in
    // the two filters and circulate for ever, so it is dropped together with their states.
    const V zero = L::splat(0.0f);
    const V largest = L::splat(std::numeric_limits<float>::max());
    const auto finite = L::atMostAbs(h, largest);
    if (!L::all(finite)) {
        s.tone = L::select(finite, s.tone, zero);
        s.dc = L::select(finite, s.dc, zero);
        h = L::select(finite, h, zero);
    }
    h = L::select(L::absBelow(h, L::splat(kLoopFloor)), zero, h);
    line.writeLanes<L>(L::mla(in, feed, h));

    V y =
        biquadLanes<L>(c.treble, biquadLanes<L>(c.bass, x, s.bass1, s.bass2), s.treble1, s.treble2);
    const auto heard = L::atMostAbs(y, largest);
    if (L::all(heard)) return y;
    s.bass1 = L::select(heard, s.bass1, zero);
    s.bass2 = L::select(heard, s.bass2, zero);
    s.treble1 = L::select(heard, s.treble1, zero);
    s.treble2 = L::select(heard, s.treble2, zero);
    return L::select(heard, y, zero);
}

inline void TapeEcho::processSample(float& left, float& right, bool wetOnly) {
    fade.step();
    if (cold) {
        if (wetOnly) left = right = 0.0f;
        return;
    }
    delayTime.step();
    intensity.step();
    volume.step();
    wowDepth.step();

    Drift d = drift();
    const float lfo = modulation<false>(d, wowPhaseStep, flutterPhaseStep);
    setDrift(d);
    const float m = sampleRate * wowDepth.value * lfo * kSecondsPerMs;
    const float D = delayTime.value;
    const float d1 = D + m;
    const float d2 = 2.0f * D + 2.0f * m;
    const float d3 = 3.0f * D + 3.0f * m;

    const int32_t choice = heads < 0 ? 0 : (heads > 6 ? 6 : heads);
    const uint32_t mask = kHeadMask[choice];
    const float g = kHeadGain[choice];
    const float k = saturationDrive();

    using L = Lanes<Float2>;
    const Float2 in = {left, right};
    const Float2 y = channels<L>(in, d1, d2, d3, mask, L::splat(g), k,
                                 L::splat(kLoopGain * intensity.value * g), shape, loop);
    const Float2 wet = fade.value * (volume.value * y);
    const Float2 out = wetOnly ? wet : in + wet;
    left = out[0];
    right = out[1];
}

template <typename L, bool kWetOnly, uint32_t kMask>
void TapeEcho::steadyBlock(float* left, float* right, int32_t n) {
    using V = typename L::Vec;
    // Nothing glides in this block: the smoothers would step onto their own values, so their
    // values and every product of them that the frame forms first are taken once.
    const auto [D, twoD, threeD, depth, choice] = steadyValues();
    const uint32_t mask = kHeadMask[choice];
    // For the default heads (1 and 2) and for all three, the heads' selection is resolved at
    // compile time rather than per frame.
    if constexpr (kMask == 0) {
        if (mask == 3u) return steadyBlock<L, kWetOnly, 3u>(left, right, n);
        if (mask == 7u) return steadyBlock<L, kWetOnly, 7u>(left, right, n);
    }
    const float g = kHeadGain[choice];
    const float k = saturationDrive();
    const V gv = L::splat(g);
    const V feed = L::splat(kLoopGain * intensity.value * g);
    const V f = L::splat(fade.value);
    const V v = L::splat(volume.value);
    const Shape c = shape;
    LoopLanes<L> s = loopLanes<L>(loop);
    const float wowPerFrame = wowPhaseStep, flutterPerFrame = flutterPhaseStep;
    Drift d = drift();
    for (int32_t i = 0; i < n; ++i) {
        const float m = depth * modulation<true>(d, wowPerFrame, flutterPerFrame) * kSecondsPerMs;
        const float d1 = D + m;
        const float d2 = twoD + 2.0f * m;
        const float d3 = threeD + 3.0f * m;
        const V in = L::loadEach(left + i, right + i);
        const V wet =
            L::mul(f, L::mul(v, channels<L, kMask>(in, d1, d2, d3, mask, gv, k, feed, c, s)));
        L::storeEach(left + i, right + i, kWetOnly ? wet : L::add(in, wet));
    }
    storeLoop<L>(loop, s);
    setDrift(d);
}

template <typename L>
inline void TapeEcho::runBlock(float* left, float* right, int32_t n, bool wetOnly) {
    // With steps below 1 and phases in [0, 1) the phases stay in [0, 1) (p + step < 2 rounds
    // below 2, and p - 1 is exact).
    const bool unitPhases = wowPhaseStep < 1.0f && flutterPhaseStep < 1.0f && wowPhase >= 0.0f &&
                            wowPhase < 1.0f && flutterPhase >= 0.0f && flutterPhase < 1.0f;
    const bool steady = !cold && unitPhases && fade.settled() && delayTime.settled() &&
                        intensity.settled() && volume.settled() && wowDepth.settled();
    if (!steady) {
        for (int32_t i = 0; i < n; ++i) processSample(left[i], right[i], wetOnly);
        return;
    }
    if (wetOnly)
        steadyBlock<L, true>(left, right, n);
    else
        steadyBlock<L, false>(left, right, n);
}

} // namespace dsp
