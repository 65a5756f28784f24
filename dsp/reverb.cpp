// Reverb: preparation, reset and the per-block parameter update. The sample path is inline in
// dsp/reverb.h, where the engine's block loop runs it.
#include "dsp/reverb.h"

#include <initializer_list>

namespace dsp {

namespace {

// The choices come within their range from the engine; the clamp keeps the table reads safe
// whatever a caller sends.
int32_t tableIndex(int32_t choice, int32_t count) {
    return std::clamp(choice, int32_t{0}, count - 1);
}

} // namespace

void Reverb::prepare(float fs) {
    sampleRate = fs;
#if TARNWEL_NEON_LANES
    neon = neonLanes();
#endif
    fade.setTimeConstant(0.015f, sampleRate);
    fade.value = 0.0f;
    fade.target = 0.0f;
    cold = true;

    tank.allocate(truncToInt(0.2f * sampleRate));
    for (int32_t i = 0; i < 8; ++i)
        lfoStep[i / 4][i % 4] = (0.11f + 0.043f * static_cast<float>(i)) / sampleRate;
    preDelay.allocate(truncToInt(0.27f * sampleRate));
    for (StereoDelayLine& line : diffusers) line.allocate(truncToInt(0.03f * sampleRate));
    shimmer.allocate(sampleRate);

    reverseCapacity = reverseCapacityAt(sampleRate);
    for (std::vector<float>& buffer : reverseBuffer)
        buffer.assign(static_cast<size_t>(reverseCapacity), 0.0f);

    mix.setTimeConstant(0.025f, sampleRate);
    shimmerAmount.setTimeConstant(0.040f, sampleRate);
    decay.setTimeConstant(0.120f, sampleRate);
    size.setTimeConstant(0.250f, sampleRate);
    preDelayTime.setTimeConstant(0.080f, sampleRate);

    reset();
}

void Reverb::refreshShape(float S, float T, bool sizeMoved, bool decayMoved) {
    uint32_t sBits, tBits;
    std::memcpy(&sBits, &S, sizeof sBits);
    std::memcpy(&tBits, &T, sizeof tBits);
    if (sizeMoved) {
        for (int32_t i = 0; i < 8; ++i)
            nominalDelay[i / 4][i % 4] = tankNominalDelay(S, i, sampleRate);
        const float spread = 0.6f + 0.4f * S;
        for (int32_t k = 0; k < 4; ++k) {
            const StereoDelayLine& line = diffusers[k];
            diffuserDelay[k][0] =
                line.clampDelay(spread * kDiffuserDelayMs[k] * kSecondsPerMs * sampleRate * 1.0f);
            diffuserDelay[k][1] = line.clampDelay(spread * kDiffuserDelayMs[k] * kSecondsPerMs *
                                                  sampleRate * kRightDiffuserStretch);
        }
        sizeBits = sBits;
        sizeKnown = true;
    }
    for (int32_t i = 0; i < 8; ++i)
        lineGain[i / 4][i % 4] = tankLineGain(nominalDelay[i / 4][i % 4], T, sampleRate);
    if (decayMoved) {
        outputLevel = reverbOutputLevel(T);
        decayBits = tBits;
        decayKnown = true;
    }
}

void Reverb::zeroQuietStates() {
    // The tank needs no such care: its writes are held to 0 below 1e-20 (writeTank), and what the
    // pre-delay and the diffusers carry reaches the output only through those writes.
    zeroIfQuiet(dampingState[0]);
    zeroIfQuiet(dampingState[1]);
    zeroIfQuiet(lowCutState);
    zeroIfQuiet(shimmerHighPass.state);
    zeroIfQuiet(shimmerTone.state);
}

void Reverb::reset() {
    tank.clear();
    preDelay.clear();
    for (StereoDelayLine& line : diffusers) line.clear();

    // The LFOs start an eighth of a cycle apart so the lines never bend in step.
    for (int32_t i = 0; i < 8; ++i) {
        dampingState[i / 4][i % 4] = 0.0f;
        lfoPhase[i / 4][i % 4] = static_cast<float>(i) / 8.0f;
    }
    lowCutState = Float2{};

    shimmer.clear();
    shimmerHighPass.state = 0.0f;
    shimmerTone.state = 0.0f;

    for (std::vector<float>& buffer : reverseBuffer) std::fill(buffer.begin(), buffer.end(), 0.0f);
    reverseWrite = 0;
    for (ReverseVoice& v : voices) v = ReverseVoice{};
    grainCountdown = 0;
    nextVoice = 0;
    sizeKnown = false;
    decayKnown = false;
}

double Reverb::tailSeconds(const ReverbSettings& s, float fs) {
    const double decay = static_cast<double>(std::max(s.decaySeconds, 0.15f));
    double seconds = static_cast<double>(s.preDelayMs * kSecondsPerMs) +
                     1.5 * static_cast<double>(kDecayStretch) * decay;
    if (kReverbTypes[tableIndex(s.type, kNumReverbTypes)].path == ReverbPath::Reverse) {
        seconds +=
            reverseSegmentLength(s.reverseMs, fs, reverseCapacityAt(fs)) / static_cast<double>(fs);
    }
    return seconds;
}

void Reverb::updateParameters(const ReverbSettings& from) {
    enabled = from.on;
    const ReverbType& row = kReverbTypes[tableIndex(from.type, kNumReverbTypes)];
    reverse = row.path == ReverbPath::Reverse;

    mix.target = from.mix * kPercent;
    decay.target = from.decaySeconds;
    size.target = reverbSizeTarget(row.sizeScale, from.size);
    preDelayTime.target = from.preDelayMs * kSecondsPerMs * sampleRate;
    damping = std::clamp(from.damping * kPercent + row.dampingOffset, 0.0f, 1.0f);
    modDepth = from.modulation * kPercent * row.modulationScale;
    modulationSamples = modDepth * 0.0011f * sampleRate;
    diffusion = std::clamp(from.diffusion * kPercent + row.diffusionOffset, 0.0f, 1.0f);

    // Only the shimmer type opens the shimmer path; elsewhere its amount glides to 0 and freezes.
    shimmerAmount.target = row.path == ReverbPath::Shimmer ? from.shimmer * kPercent : 0.0f;
    pitchRatio = kShimmerPitches[tableIndex(from.shimmerPitch, kNumShimmerPitches)].ratio;

    reverseLength = reverseSegmentLength(from.reverseMs, sampleRate, reverseCapacity);

    // Until the first switch-on the parameters do not glide: the unit starts at its settings,
    // with only the fade-in of its output.
    if (cold)
        for (Smoother* s : {&mix, &shimmerAmount, &decay, &size, &preDelayTime})
            s->value = s->target;

    fade.target = enabled ? 1.0f : 0.0f;
    if (enabled && cold) {
        cold = false;
        reset();
    }

    const float lineCutoff = 16000.0f * std::pow(0.075f, damping);
    dampingCoefficient = onePoleCoefficient(lineCutoff, sampleRate);
    lowCutCoefficient = onePoleCoefficient(from.lowCutHz, sampleRate);
    shimmerTone.setCutoff(1800.0f + 7700.0f * from.shimmerTone * kPercent, sampleRate);
    shimmerHighPass.setCutoff(180.0f, sampleRate);

    diffuserGain = 0.15f + 0.6f * diffusion;
}

float Reverb::heldPeak(int32_t ago, int32_t count) const {
    float peak = std::max(tank.peak(ago, count), preDelay.peak(ago, count));
    for (const StereoDelayLine& line : diffusers) peak = std::max(peak, line.peak(ago, count));
    peak = std::max(peak, shimmer.buffer().peak(ago, count));
    for (const std::vector<float>& buffer : reverseBuffer)
        peak = std::max(peak, ringPeak(buffer.data(), reverseCapacity, 1, reverseWrite, ago, count,
                                       reverseCapacity));
    for (const Float4& s : dampingState)
        for (int32_t j = 0; j < 4; ++j) peak = std::max(peak, std::fabs(s[j]));
    peak = std::max({peak, std::fabs(lowCutState[0]), std::fabs(lowCutState[1])});
    return std::max({peak, std::fabs(shimmerHighPass.state), std::fabs(shimmerTone.state)});
}

int32_t Reverb::reach() const {
    return std::max({tank.maxDelay + 2, preDelay.maxDelaySamples() + 2,
                     shimmer.buffer().maxDelaySamples() + 2, reverseCapacity});
}

void Reverb::sleep() {
    shimmerHighPass.state = 0.0f;
    shimmerTone.state = 0.0f;
    for (Float4& state : dampingState) state = Float4{};
    lowCutState = Float2{};
}

Reverb::IdleSteps Reverb::idleSteps() {
    // As the frame: the shimmer's window moves only while its path is open.
    const bool shimmering = shimmerOpen();
    if (shimmering) shimmer.useRatio(pitchRatio);
    return {lfoPhase[0], lfoPhase[1],           lfoStep[0],
            lfoStep[1],  shimmer.windowPhase(), shimmering ? &shimmer : nullptr};
}

void Reverb::idle(int32_t n, bool zeroed, const IdleSteps& steps) {
    lfoPhase[0] = steps.lo;
    lfoPhase[1] = steps.hi;
    if (steps.shimmer != nullptr) {
        shimmer.setWindowPhase(steps.window);
        shimmer.advance(n, zeroed);
    }
    tank.advance(n, zeroed);
    preDelay.advance(n, zeroed);
    for (StereoDelayLine& line : diffusers) line.advance(n, zeroed);
    if (!reverse) return;
    // playReverse over n frames of a silent buffer: only the write position, the countdown to
    // the next segment and the segments' positions move.
    const auto advanceVoices = [&](int32_t k) {
        for (ReverseVoice& v : voices)
            if (v.active) {
                v.position = static_cast<int32_t>(
                    std::min<int64_t>(int64_t{v.position} + k, int64_t{v.length}));
                v.active = v.position < v.length;
            }
        for (std::vector<float>& buffer : reverseBuffer)
            if (!zeroed) ringZero(buffer.data(), reverseCapacity, 1, 0, reverseWrite, k);
        reverseWrite = static_cast<int32_t>((int64_t{reverseWrite} + k) % reverseCapacity);
    };
    for (int32_t left = n; left > 0;) {
        // Frames before the one whose countdown reaches 0 and starts a segment.
        const int32_t quiet = std::min(left, std::max(grainCountdown - 1, 0));
        grainCountdown -= quiet;
        advanceVoices(quiet);
        left -= quiet;
        if (left == 0) break;
        startSegment();
        advanceVoices(1);
        --left;
    }
}

} // namespace dsp
