// Tarnwel: tape echo, digital delay and reverb in series or in parallel.
#pragma once

#include "dsp/blocks.h"
#include "dsp/digital_delay.h"
#include "dsp/reverb.h"
#include "dsp/tape_echo.h"
#include "framework/plugin.h"
#include "product/parameters.h"

#include <atomic>

namespace tarnwel {

// Fixed output scale of about -1.8 dB after the soft clipper.
constexpr float kOutputScale = 0.81283f;

class Tarnwel final : public rad::Plugin {
public:
    Tarnwel();
    ~Tarnwel() override;

    void prepare(double sampleRate, int32_t maxBlock) override; // [audio or main, not processing]
    void reset() override;                                      // [audio or main, not processing]
    // Switched off (block.enabled false) it bypasses with trails: see product/engine.cpp.
    void process(rad::ProcessBlock& block) override;      // [audio thread]
    float outputScale() override { return kOutputScale; } // [audio thread]
    double tailTime() const override;                     // [main thread]

    // The engine's sample rate: the host's rate, or a safe stand-in for a rate no engine can run.
    static float engineSampleRate(double hostRate);

    // The units' settings from the parameter values (and the host's tempo), as the frame fills
    // them once per block: the only place where the parameter cells meet the units.
    dsp::TapeEchoSettings echoSettings() const;
    dsp::DigitalDelaySettings delaySettings(double tempo) const;
    dsp::ReverbSettings reverbSettings() const;
    // Quarter-note beats of a "Dly Division" choice, held to the table.
    static float divisionBeats(int32_t division);

private:
    // The frame runs the units one after another over chunks of at most kChunk frames.
    static constexpr int32_t kChunk = 128;
    // The two channels of a block; a mono side reads or writes its first channel.
    struct Stereo {
        const float* inL;
        const float* inR;
        float* outL;
        float* outR;
    };
    // Where a chunk's mix is: the input itself when no unit runs, the mix buffers otherwise.
    struct Mix {
        const float* l;
        const float* r;
    };
    // The units in their order in series, and the order of their wet signals in parallel.
    template <typename F> void forEachUnit(F&& f) {
        f(echo);
        f(delay);
        f(reverb);
    }
    template <typename F> void forEachWarmUnit(F&& f) {
        forEachUnit([&](auto& unit) {
            if (!unit.isCold()) f(unit);
        });
    }
    // The engine's block as it runs switched on, and around it the bypass: the units' input
    // faded toward `target` (1 on, 0 off) and the plain input crossfaded in against it.
    void processEnabled(rad::ProcessBlock& block);
    void processBypassing(rad::ProcessBlock& block, float target);
    // The block's two channels (a mono side on its first), and any further output silenced; false
    // for a block without buffers or without a first channel, which has nowhere to read or write.
    static bool stereoOf(const rad::ProcessBlock& block, Stereo& io);
    // The plain input of a chunk into dryL/R and, under the gain as it moves to target, into
    // fedL/R (fedGain: the gain of each frame); true when the gain was 0 throughout.
    bool fadeInput(const float* inL, const float* inR, int32_t n, float target);
    // Compares the parameter values and the tempo with those of the last call.
    bool parametersChanged(double tempo);
    // The stages of a block: the units' settings, the units over one chunk, and a block asleep.
    void updateUnits(double tempo);
    Mix runUnits(const float* inL, const float* inR, int32_t n, bool parallel);
    void stayAsleep(const Stereo& io, int32_t frames);
    // Sleep when silent (the rule is in product/engine.cpp's header comment).
    void watchForSleep(int32_t n, float outputPeak);
    void idleUnits(int32_t n);
    void clearUnitBuffers(size_t budget);
    template <bool kSteadyGain>
    void outputStage(const float* l, const float* r, float* outL, float* outR, int32_t n);

    float sampleRate = 44100.0f;
    dsp::Smoother outputGain;
    dsp::TapeEcho echo;
    dsp::DigitalDelay delay;
    dsp::Reverb reverb;
    // False when prepare could not allocate the lines: the engine then writes silence.
    bool engineReady = false;
#if TARNWEL_NEON_LANES
    bool neon = false; // the output stage's NEON kernel (dsp/lanes.h), chosen at prepare
#endif
    // The host's tempo as the last block reported it, for the synced delay's tail.
    std::atomic<double> tailTempo{120.0};
    // Normalised parameter values and tempo the per-block updates last ran with.
    float knownValues[param::Count] = {};
    double knownTempo = 0.0;
    bool knownValid = false;
    // The sleep watch: asleep, the units stand cleared and only what runs free is stepped.
    struct SleepWatch {
        bool asleep = false;
        int32_t quietFrames = 0; // silent input and quiet units so far, saturating
        int32_t scanned = 0;     // frames, back from the run's start, of held signal found quiet
        int32_t after = 1;       // frames of a quiet run before the engine sleeps: half a second
        size_t cleared = 0;      // samples of the units' buffers zeroed since it fell asleep
        bool clearing = false;
        void wake() {
            asleep = false;
            clearing = false;
            quietFrames = 0;
            scanned = 0;
        }
    };
    SleepWatch sleepWatch;
    // The signal between units (mix) and each unit's wet signal in parallel routing.
    float mixL[kChunk] = {}, mixR[kChunk] = {};
    float wetL[3][kChunk] = {}, wetR[3][kChunk] = {};
    // The bypass: the gain of the units' input (1 on, 0 off) and its step per frame, which
    // makes a 15 ms fade; a chunk's plain input, what the units are fed and each frame's gain.
    float unitsGain = 1.0f;
    float unitsGainStep = 1.0f;
    float dryL[kChunk] = {}, dryR[kChunk] = {};
    float fedL[kChunk] = {}, fedR[kChunk] = {};
    float fedGain[kChunk] = {};
};

// Continuous soft clip: identity up to 0.9, then a tanh knee toward 1.
inline float softClip(float v) {
    const float a = std::fabs(v);
    if (a <= 0.9f) return v;
    const float t = dsp::portableTanh(10.0f * (a - 0.9f));
    const float y = 0.9f + 0.1f * t;
    return v < 0.0f ? -y : y;
}

} // namespace tarnwel
