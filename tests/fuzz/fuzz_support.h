// Shared pieces of the fuzz targets: an instance created through the framework's own entry path
// (linked directly, so the sanitizers see every line), a host callback that answers the version
// and time requests, a reader that turns fuzz bytes into arguments, and the checks that end a
// run with a finding when they fail.
#pragma once

#include "framework/plugin.h"
#include "tests/test_support.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

rad::Plugin* radCreateProduct();

namespace fuzz {

using testing_support::kOutputBound;

struct HostAnswers {
    rad::HostTimeInfo time{};
    bool answerTime = true;
};

inline HostAnswers& answers() {
    static HostAnswers a;
    return a;
}

inline intptr_t hostCallback(rad::EffectRecord*, int32_t request, int32_t, intptr_t, void*, float) {
    if (request == rad::hostRequest::kVersion) return 2400;
    if (request == rad::hostRequest::kGetTime)
        return answers().answerTime ? reinterpret_cast<intptr_t>(&answers().time) : 0;
    return 0;
}

[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) finding(what);
}

// One instance, made and closed as a host does it.
class Session {
public:
    Session() {
        answers() = HostAnswers{};
        answers().time.tempo = 120.0;
        answers().time.sampleRate = 44100.0;
        answers().time.flags = rad::timeFlag::kTempoValid;
        effect = rad::createEffect(hostCallback, radCreateProduct);
        require(effect != nullptr, "the instance could not be created");
    }
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    rad::EffectRecord* record() const { return effect; }
    rad::Plugin& plugin() const { return *static_cast<rad::Plugin*>(effect->object); }
    bool open() const { return effect != nullptr; }

    intptr_t dispatch(int32_t request, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float option = 0.0f) {
        return rad::hostDispatch(effect, request, index, value, ptr, option);
    }
    void close() {
        if (effect == nullptr) return;
        rad::hostDispatch(effect, rad::effectRequest::kClose, 0, 0, nullptr, 0.0f);
        effect = nullptr;
    }

private:
    rad::EffectRecord* effect = nullptr;
};

// Every value cell a host can read back is a number within 0..1.
inline void requireCellsInRange(Session& session) {
    const int32_t n = session.record()->numParams;
    for (int32_t i = 0; i < n; ++i) {
        const float v = rad::hostGetParameter(session.record(), i);
        require(v >= 0.0f && v <= 1.0f, "a value cell left 0..1");
    }
}

// Every sample the host receives is finite, within the output bound and not subnormal.
inline void requireSound(const float* samples, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float x = samples[i];
        require(std::isfinite(x), "an output sample is not finite");
        require(std::fabs(x) <= kOutputBound, "an output sample exceeds the output bound");
        require(std::fpclassify(x) != FP_SUBNORMAL, "an output sample is subnormal");
    }
}

// Hands out the fuzz bytes as arguments; past the end it gives zeros.
class Reader {
public:
    Reader(const uint8_t* bytesIn, size_t sizeIn) : data(bytesIn), size(sizeIn) {}
    size_t remaining() const { return size - at; }
    bool empty() const { return at >= size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(u8()) << (8 * k);
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32() {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // Up to n bytes, fewer at the end of the data.
    std::vector<uint8_t> bytes(size_t n) {
        if (n > remaining()) n = remaining();
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Processes one block with the given input; checks what comes out.
inline void processAndCheck(Session& session, std::vector<float>& left, std::vector<float>& right,
                            bool inPlace) {
    const auto n = static_cast<int32_t>(left.size());
    std::vector<float> outLeft(left.size()), outRight(right.size());
    float* ins[2] = {left.data(), right.data()};
    float* outs[2] = {outLeft.data(), outRight.data()};
    if (inPlace) {
        outs[0] = left.data();
        outs[1] = right.data();
    }
    rad::hostProcess(session.record(), ins, outs, n);
    requireSound(outs[0], n);
    requireSound(outs[1], n);
}

} // namespace fuzz
