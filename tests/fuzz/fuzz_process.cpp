// Fuzz target: block processing with fuzzed sample rates, programs, parameter values, time
// records, block lengths and input samples (any bit pattern: not-a-number, infinities, huge and
// subnormal values).
//
// Every output sample must be finite, within the output bound and not subnormal.
#include "tests/fuzz/fuzz_support.h"

using namespace rad::effectRequest;

namespace {

// Real rates kept low, so that preparing is cheap and the fuzzer stays fast; the hostile ones
// take the engine's stand-in rates.
constexpr float kRates[] = {8000.0f, 11025.0f, 1234.5678f, 22050.0f, 44100.0f,
                            0.0f,    -1.0f,    1e-40f,     1.0f,     100.0f};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Session session;
    fuzz::Reader in(data, size);
    const uint8_t rateChoice = in.u8();
    const float rate = rateChoice < 250 ? kRates[rateChoice % 10] : in.f32();
    session.dispatch(kSetSampleRate, 0, 0, nullptr, rate);
    // One number past the last program now and then: it must change nothing.
    session.dispatch(kSetProgram, 0, in.u8() % (testing_support::numPrograms() + 1));
    const uint8_t tempoChoice = in.u8();
    fuzz::answers().answerTime = tempoChoice % 8 != 0;
    fuzz::answers().time.flags = in.i32();
    fuzz::answers().time.tempo = tempoChoice < 128 ? static_cast<double>(in.f32()) : 120.0;
    if (in.u8() % 2 == 0) session.dispatch(kSwitchProcessing, 0, 1);

    int32_t framesLeft = 4096;
    while (!in.empty() && framesLeft > 0) {
        const int32_t changes = in.u8() % 6;
        for (int32_t c = 0; c < changes; ++c)
            rad::hostSetParameter(session.record(), in.u8() % (tarnwel::param::Count + 2),
                                  in.f32());
        int32_t n = 1 + in.u16() % 2048;
        if (n > framesLeft) n = framesLeft;
        framesLeft -= n;
        // The fuzz bytes give the first samples; the rest of the block repeats them, so short
        // inputs still drive long blocks.
        std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
        const size_t given = 1 + in.u8() % 32;
        std::vector<float> pattern(2 * given);
        for (float& x : pattern) x = in.f32();
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            left[i] = pattern[(2 * i) % pattern.size()];
            right[i] = pattern[(2 * i + 1) % pattern.size()];
        }
        fuzz::processAndCheck(session, left, right, in.u8() % 2 == 0);
    }
    fuzz::requireCellsInRange(session);
    return 0;
}
