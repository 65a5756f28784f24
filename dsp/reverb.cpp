// Reverb: preparation, reset and the per-block parameter update. The sample path is inline in
// dsp/reverb.h, where the engine's block loop runs it.
#include "dsp/reverb.h"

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

    reverseCapacity = truncToInt(2.7f * sampleRate) + 64;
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

void Reverb::updateParameters(const ReverbSettings& from) {
    enabled = from.on;
    const int32_t type = tableIndex(from.type, kNumReverbTypes);
    const ReverbType& row = kReverbTypes[type];
    reverse = type == kReverseType;

    mix.target = from.mix * kPercent;
    decay.target = from.decaySeconds;
    size.target = reverbSizeTarget(row.sizeScale, from.size);
    preDelayTime.target = from.preDelayMs * kSecondsPerMs * sampleRate;
    damping = std::clamp(from.damping * kPercent + row.dampingOffset, 0.0f, 1.0f);
    modDepth = from.modulation * kPercent * row.modulationScale;
    modulationSamples = modDepth * 0.0011f * sampleRate;
    diffusion = std::clamp(from.diffusion * kPercent + row.diffusionOffset, 0.0f, 1.0f);

    // Only the shimmer type opens the shimmer path; elsewhere its amount glides to 0 and freezes.
    shimmerAmount.target = type == kShimmerType ? from.shimmer * kPercent : 0.0f;
    pitchRatio = kShimmerPitchRatios[tableIndex(from.shimmerPitch, kNumShimmerPitches)];

    reverseLength = reverseSegmentLength(from.reverseMs, sampleRate, reverseCapacity);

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

} // namespace dsp
