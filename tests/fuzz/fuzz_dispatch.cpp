// Fuzz target: the request function with random requests, indices, values and options.
//
// Each request gets a buffer of exactly the size its host record or text field has (or none),
// allocated on its own so that any write or read past it is caught. Between requests some blocks
// are processed; at the end the instance must still answer, hold values within 0..1 and process
// sound, and close cleanly.
#include "tests/fuzz/fuzz_support.h"

#include <cstddef>
#include <memory>

using namespace rad::effectRequest;

namespace {

// Room the host gives for each request that writes a text: the text limit plus the NUL.
size_t textRoom(int32_t request) {
    switch (request) {
    case kGetProgramName:
    case kGetProgramNameAt:
        return 25;
    case kGetParamUnit:
    case kGetParamDisplay:
    case kGetParamName:
        return 32;
    case kGetEffectName:
        return 33;
    case kGetVendorText:
    case kGetProductText:
        return 65;
    default:
        return 0;
    }
}

std::vector<uint8_t> textFrom(fuzz::Reader& in) {
    std::vector<uint8_t> text = in.bytes(in.u8() % 48);
    text.push_back(0);
    return text;
}

// A host event list of up to 32 events, MIDI and others, built from the fuzz bytes.
struct Events {
    static_assert(offsetof(rad::HostEventList, events) == 2 * sizeof(rad::HostEvent*));
    std::vector<rad::HostMidiEvent> events;
    std::vector<rad::HostEvent*> list; // the count and the reserved word, then the pointers
};

Events eventsFrom(fuzz::Reader& in) {
    Events e;
    const size_t count = in.u8() % 33;
    e.events.resize(count);
    e.list.assign(2 + count, nullptr);
    reinterpret_cast<rad::HostEventList*>(e.list.data())->numEvents = static_cast<int32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        rad::HostMidiEvent& m = e.events[i];
        const uint8_t kind = in.u8();
        m.type = kind < 200 ? rad::kMidiEventType : kind;
        m.byteSize = 32;
        m.deltaFrames = in.i32();
        for (uint8_t& b : m.midiData) b = in.u8();
        e.list[2 + i] = kind == 255 ? nullptr : reinterpret_cast<rad::HostEvent*>(&m);
    }
    return e;
}

void processBlock(fuzz::Session& session, fuzz::Reader& in) {
    const size_t n = 1 + in.u8() % 96;
    std::vector<float> left(n), right(n);
    for (size_t i = 0; i < n; ++i) {
        left[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
        right[i] = -left[i];
    }
    fuzz::processAndCheck(session, left, right, in.u8() % 2 == 0);
}

// What every request carries besides its code; withBuffer false: the host passes no buffer.
struct Call {
    int32_t index;
    intptr_t value;
    float option;
    bool withBuffer;
};

void vendorRequest(fuzz::Session& session, fuzz::Reader& in, const Call& c) {
    const uint8_t which = in.u8() % 3;
    const int32_t code = which == 0   ? rad::kVendorMpe
                         : which == 1 ? rad::kVendorDescriptor
                                      : c.index;
    const auto sub = static_cast<int32_t>(c.value);
    const auto send = [&](void* ptr) {
        session.dispatch(kVendorSpecific, code, sub, c.withBuffer ? ptr : nullptr, c.option);
    };
    if (code == rad::kVendorMpe) {
        auto record = std::make_unique<rad::MpeSettings>();
        record->size = in.i32();
        record->enabled = in.i32();
        record->zone = in.i32();
        record->firstMember = in.i32();
        record->lastMember = in.i32();
        record->bendRange = in.i32();
        send(record.get());
    } else if (code == rad::kVendorDescriptor && sub == rad::descriptorCall::kSetAllValues) {
        // The count comes first; the record holds as many values as the count says.
        const auto count = static_cast<int32_t>(in.u8() % 40);
        std::vector<uint8_t> record(4 + 4 * static_cast<size_t>(count));
        std::memcpy(record.data(), &count, 4);
        for (int32_t k = 0; k < count; ++k) {
            const float v = in.f32();
            std::memcpy(record.data() + 4 + 4 * k, &v, 4);
        }
        send(record.data());
    } else if (code == rad::kVendorDescriptor && sub == rad::descriptorCall::kGetAllValues) {
        std::vector<float> values(static_cast<size_t>(session.record()->numParams));
        send(values.data());
    } else {
        auto slot = std::make_unique<const char*>();
        send(slot.get());
    }
}

// The requests that take a record or data of their own; false for the others.
bool requestWithData(fuzz::Session& session, fuzz::Reader& in, int32_t request, const Call& c) {
    const auto send = [&](void* ptr) {
        session.dispatch(request, c.index, c.value, c.withBuffer ? ptr : nullptr, c.option);
    };
    switch (request) {
    case kGetState: {
        auto slot = std::make_unique<void*>();
        send(slot.get());
        return true;
    }
    case kSetState: {
        std::vector<uint8_t> block = in.bytes(in.u16() % 1024);
        uint8_t empty = 0;
        session.dispatch(kSetState, c.index, static_cast<intptr_t>(block.size()),
                         c.withBuffer ? (block.empty() ? &empty : block.data()) : nullptr,
                         c.option);
        return true;
    }
    case kDeliverEvents: {
        Events events = eventsFrom(in);
        send(events.list.data());
        return true;
    }
    case kTextToParam:
    case kCanDo: {
        std::vector<uint8_t> text = textFrom(in);
        send(text.data());
        return true;
    }
    case kGetInputPin:
    case kGetOutputPin: {
        auto pin = std::make_unique<rad::PinProperties>();
        send(pin.get());
        return true;
    }
    case kGetParamProperties: {
        auto props = std::make_unique<rad::ParameterProperties>();
        send(props.get());
        return true;
    }
    case kVendorSpecific:
        vendorRequest(session, in, c);
        return true;
    default:
        return false;
    }
}

void oneRequest(fuzz::Session& session, fuzz::Reader& in) {
    int32_t request = in.u8();
    if (request >= 100) request = in.i32(); // now and then a code far outside the table
    Call c{};
    c.index = in.i32();
    c.value = static_cast<intptr_t>(in.i32());
    c.option = in.f32();
    // Sample rates: any bit pattern now and then, mostly rates that prepare quickly, so the
    // fuzzer spends its time on requests rather than on sizing lines for 768 kHz.
    if (request == kSetSampleRate && (in.u8() & 3) != 0) {
        static const float kRates[] = {8000.0f, 1234.5678f, 22050.0f, 0.0f, -1.0f, 1e-40f, 1.0f};
        c.option = kRates[in.u8() % 7];
    }
    c.withBuffer = in.u8() % 8 != 0; // sometimes the host passes no buffer at all

    // Close is the end of an instance: leave it to the destructor.
    if (request == kClose) return;

    if (const size_t room = textRoom(request)) {
        auto field = std::make_unique<char[]>(room);
        session.dispatch(request, c.index, c.value, c.withBuffer ? field.get() : nullptr, c.option);
        return;
    }
    if (requestWithData(session, in, request, c)) return;
    // A request that takes no buffer gets a small one it must leave alone.
    auto spare = std::make_unique<uint8_t[]>(8);
    session.dispatch(request, c.index, c.value, c.withBuffer ? spare.get() : nullptr, c.option);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Session session;
    // A low rate to start from keeps preparing cheap; the requests may set any other.
    session.dispatch(kSetSampleRate, 0, 0, nullptr, 8000.0f);
    fuzz::Reader in(data, size);
    int32_t requests = 0;
    while (!in.empty() && requests < 64) {
        if (in.u8() % 4 == 0)
            processBlock(session, in);
        else
            oneRequest(session, in);
        ++requests;
    }
    fuzz::requireCellsInRange(session);
    fuzz::require(session.dispatch(kGetInterfaceVersion) == 2400, "the instance stopped answering");
    fuzz::Reader tail(nullptr, 0);
    processBlock(session, tail);
    session.close();
    return 0;
}
