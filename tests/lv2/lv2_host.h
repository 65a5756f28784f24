// A small LV2 host for the tests: loads the built bundle's library through lv2_descriptor, maps
// URIs, connects every port to buffers of its own and runs the instance as an LV2 host does.
#pragma once

#include "product/tarnwel.h"
#include "tests/state_rules.h"
#include "tests/torture_support.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lv2host {

// Besides naming the plug-in, this is the stem of the state key: save() and restore() both append
// "#state" to it, so the two stay in step.
constexpr const char* kUri = "urn:kestrum:tarnwel";
constexpr uint32_t kControls = 4; // first control port
// Ports 0 to 3 carry audio, then one control port follows per parameter in table order, so
// parameter 2 sits on port 6 and the time port comes directly after the last parameter.
constexpr uint32_t kTimePort = kControls + static_cast<uint32_t>(tarnwel::param::Count);
constexpr uint32_t kLatencyPort = kTimePort + 1;
constexpr uint32_t kEnabledPort = kLatencyPort + 1; // left unconnected unless a test connects it

// The product's own tables, for defaults, ranges, ids and programs.
inline const tarnwel::Tarnwel& tables() { return testing_support::product(); }

// Gives each new URI the next number. The feature holds a pointer to this object, so the map has
// to stay where it was built for as long as the plug-in may call it.
class UridMap {
public:
    UridMap() {
        feature.handle = this;
        feature.map = [](LV2_URID_Map_Handle handle, const char* uri) {
            return static_cast<UridMap*>(handle)->id(uri);
        };
    }
    LV2_URID id(const char* uri) {
        // Numbers are index plus one, because LV2 reserves 0 for a failed mapping: the first URI
        // gets 1, the second 2, and asking again returns the same number. Each Instance has its
        // own map, so numbers must not be carried from one to another.
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    LV2_URID_Map feature{};

private:
    std::vector<std::string> uris;
};

// The library is loaded once, on first use, and never closed, so the descriptor and its function
// pointers stay valid for the rest of the process. A failed load is also remembered: the test
// failure is reported once and later calls just return null.
inline const LV2_Descriptor* descriptor() {
    static const LV2_Descriptor* found = [] {
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the
        // load with a message and not in the middle of a later call.
        void* handle = dlopen(TARNWEL_LV2_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << dlerror();
            return static_cast<const LV2_Descriptor*>(nullptr);
        }
        using Entry = const LV2_Descriptor* (*)(uint32_t);
        auto entry = reinterpret_cast<Entry>(dlsym(handle, "lv2_descriptor"));
        if (entry == nullptr) {
            ADD_FAILURE() << "no lv2_descriptor in " << TARNWEL_LV2_PATH;
            return static_cast<const LV2_Descriptor*>(nullptr);
        }
        return entry(0);
    }();
    return found;
}

// One instance with every port connected to the host's own buffers (the audio ports per run).
class Instance {
public:
    // Leaves the handle null when the library or the instance is not available, so a test checks
    // the bool conversion before using the other calls. With withMap false the plug-in receives no
    // feature list and therefore no URI map.
    explicit Instance(double rate = 48000.0, bool withMap = true) {
        const LV2_Descriptor* d = descriptor();
        if (d == nullptr) return;
        features[0] = {LV2_URID__map, &map.feature};
        const LV2_Feature* list[] = {&features[0], nullptr};
        handle = d->instantiate(d, rate, "", withMap ? list : nullptr);
        if (handle == nullptr) return;
        // The size is fixed from here on. The plug-in keeps pointers to the elements, and a later
        // resize could move them.
        controls.resize(tables().params.size());
        setDefaults();
        for (uint32_t i = 0; i < controls.size(); ++i)
            d->connect_port(handle, kControls + i, &controls[i]);
        // This allocates the event buffer, so it has to come before events.data() is given to the
        // time port.
        clearEvents();
        d->connect_port(handle, kTimePort, events.data());
        d->connect_port(handle, kLatencyPort, &latency);
    }
    ~Instance() {
        if (handle != nullptr) descriptor()->cleanup(handle);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    explicit operator bool() const { return handle != nullptr; }
    LV2_Handle raw() const { return handle; }
    void connect(uint32_t port, void* data) { descriptor()->connect_port(handle, port, data); }
    // The constructor and render() do not activate the instance; the test does so before its first
    // run.
    void activate() { descriptor()->activate(handle); }
    void deactivate() { descriptor()->deactivate(handle); }
    void run(uint32_t frames) { descriptor()->run(handle, frames); }

    float& control(const char* id) { return controls[index(id)]; }
    static size_t index(const char* id) {
        // An unknown id records a failure and falls back to parameter 0, which keeps the test from
        // indexing out of range.
        const int32_t i = tables().findParameter(id);
        if (i < 0) ADD_FAILURE() << "no parameter " << id;
        return static_cast<size_t>(i < 0 ? 0 : i);
    }
    // In place: the ports point into controls.
    void setDefaults() {
        for (size_t i = 0; i < controls.size(); ++i) controls[i] = tables().params[i].defaultValue;
    }
    void applyProgram(int32_t number) {
        const rad::Program& program = tables().programs[static_cast<size_t>(number)];
        for (size_t i = 0; i < controls.size(); ++i) controls[i] = program.values[i];
    }

    // The time port's sequence: emptied, then events appended in frame order.
    void clearEvents() {
        // The word count is the same each time, so after the first call assign reuses the storage
        // and the address connected to the time port remains valid.
        events.assign(kEventWords, 0);
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(events.data());
        sequence->atom.type = map.id(LV2_ATOM__Sequence);
        // An atom's size leaves out its own 8-byte header, so an empty sequence has size 8, just
        // the sequence body's header, and not 0.
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    }
    // Appends an event whose body is the given atom type and bytes.
    void addEvent(int64_t frame, LV2_URID type, const void* body, uint32_t size) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(events.data());
        // The sequence body starts after its atom header; events follow the body's header.
        const size_t at = sizeof(LV2_Atom) + sequence->atom.size;
        LV2_Atom_Event event{};
        event.time.frames = frame;
        event.body.type = type;
        event.body.size = size;
        auto* bytes = reinterpret_cast<uint8_t*>(events.data());
        std::memcpy(bytes + at, &event, sizeof event);
        std::memcpy(bytes + at + sizeof event, body, size);
        // Events start on 8-byte boundaries, so the sequence grows by the padded length while the
        // event keeps its true size. A 4-byte body takes 16 + 4 = 20 bytes, padded to 24: the
        // sequence size goes from 8 to 32 and the next event starts at byte 40.
        sequence->atom.size += static_cast<uint32_t>((sizeof event + size + 7u) & ~7u);
    }
    // A time:Position object's body with the given tempo (an atom of the given numeric type)
    // and speed.
    std::vector<uint8_t> positionBody(double bpm, const char* numberType = LV2_ATOM__Float,
                                      float speed = 1.0f) {
        std::vector<uint8_t> body(sizeof(LV2_Atom_Object_Body));
        LV2_Atom_Object_Body head{0, map.id(LV2_TIME__Position)};
        std::memcpy(body.data(), &head, sizeof head);
        appendProperty(body, map.id(LV2_TIME__speed), map.id(LV2_ATOM__Float), &speed, 4);
        const LV2_URID type = map.id(numberType);
        if (type == map.id(LV2_ATOM__Double)) {
            appendProperty(body, map.id(LV2_TIME__beatsPerMinute), type, &bpm, 8);
        } else if (type == map.id(LV2_ATOM__Long)) {
            // A Long tempo drops its fraction, so 120.5 is sent as 120.
            const auto v = static_cast<int64_t>(bpm);
            appendProperty(body, map.id(LV2_TIME__beatsPerMinute), type, &v, 8);
        } else {
            const auto v = static_cast<float>(bpm);
            appendProperty(body, map.id(LV2_TIME__beatsPerMinute), type, &v, 4);
        }
        return body;
    }
    void addPosition(int64_t frame, double bpm, const char* numberType = LV2_ATOM__Float) {
        const std::vector<uint8_t> body = positionBody(bpm, numberType);
        addEvent(frame, map.id(LV2_ATOM__Object), body.data(), static_cast<uint32_t>(body.size()));
    }
    LV2_Atom_Sequence& sequence() { return *reinterpret_cast<LV2_Atom_Sequence*>(events.data()); }

    // Renders input in runs whose lengths nextRun() gives; beforeRun(run, frame) may change
    // controls and events; the events are emptied after each run, as a host's port is.
    torture::Stereo render(const torture::Stereo& input, const std::function<int32_t()>& nextRun,
                           const std::function<void(int32_t, size_t)>& beforeRun = {}) {
        const size_t total = input.size();
        torture::Stereo output(total);
        std::vector<float> a, b, c, d;
        size_t at = 0;
        for (int32_t number = 0; at < total; ++number) {
            size_t n = static_cast<size_t>(nextRun());
            if (n > total - at) n = total - at;
            a.assign(input.left.begin() + static_cast<ptrdiff_t>(at),
                     input.left.begin() + static_cast<ptrdiff_t>(at + n));
            b.assign(input.right.begin() + static_cast<ptrdiff_t>(at),
                     input.right.begin() + static_cast<ptrdiff_t>(at + n));
            // The outputs are prefilled with -7, so frames the plug-in fails to write stand out in
            // the result.
            c.assign(n, -7.0f);
            d.assign(n, -7.0f);
            if (beforeRun) beforeRun(number, at);
            // The audio ports are reconnected for every run, since assign may have moved the
            // buffers when the length grew.
            connect(0, a.data());
            connect(1, b.data());
            connect(2, c.data());
            connect(3, d.data());
            run(static_cast<uint32_t>(n));
            clearEvents();
            std::copy(c.begin(), c.end(), output.left.begin() + static_cast<ptrdiff_t>(at));
            std::copy(d.begin(), d.end(), output.right.begin() + static_cast<ptrdiff_t>(at));
            at += n;
        }
        return output;
    }

    static const LV2_State_Interface* stateInterface() {
        return static_cast<const LV2_State_Interface*>(
            descriptor()->extension_data(LV2_STATE__interface));
    }
    // The state property as saved; status receives what save answered.
    std::vector<uint8_t> save(LV2_State_Status* status = nullptr) {
        struct Sink {
            std::vector<uint8_t> bytes;
            uint32_t key = 0, type = 0;
        } sink;
        // The value is copied during the call, as the plug-in's pointer need not outlive it. Only
        // the last stored property is kept.
        const auto store = [](LV2_State_Handle h, uint32_t key, const void* value, size_t size,
                              uint32_t type, uint32_t) {
            auto* s = static_cast<Sink*>(h);
            s->key = key;
            s->type = type;
            s->bytes.assign(static_cast<const uint8_t*>(value),
                            static_cast<const uint8_t*>(value) + size);
            return LV2_STATE_SUCCESS;
        };
        const LV2_State_Status answer = stateInterface()->save(handle, store, &sink, 0, nullptr);
        if (status != nullptr) *status = answer;
        // Key and type are checked only after a successful save; after any other answer the bytes
        // are whatever was stored, empty if nothing was.
        if (answer == LV2_STATE_SUCCESS) {
            EXPECT_EQ(sink.key, map.id((std::string(kUri) + "#state").c_str()));
            EXPECT_EQ(sink.type, map.id(LV2_ATOM__Chunk));
        }
        return sink.bytes;
    }
    // Restores a state that holds bytes under the plug-in's key, or under none (present false).
    LV2_State_Status restore(const std::vector<uint8_t>& bytes, const char* type = LV2_ATOM__Chunk,
                             bool present = true) {
        struct Source {
            const std::vector<uint8_t>* bytes;
            uint32_t key, type;
            bool present;
        } source{&bytes, map.id((std::string(kUri) + "#state").c_str()), map.id(type), present};
        const auto retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* t,
                                 uint32_t* flags) -> const void* {
            auto* s = static_cast<Source*>(h);
            // A null return tells the plug-in that the property is absent, which is what present
            // false and any other key produce.
            if (!s->present || key != s->key) return nullptr;
            *size = s->bytes->size();
            *t = s->type;
            *flags = LV2_STATE_IS_POD;
            // An empty vector's data() may be null, which would read as absent, so a stored but
            // empty state gets a real address with size 0.
            static const uint8_t empty = 0;
            return s->bytes->empty() ? &empty : s->bytes->data();
        };
        return stateInterface()->restore(handle, retrieve, &source, 0, nullptr);
    }

    UridMap map;
    std::vector<float> controls;
    // Stays at -1 until the plug-in writes its latency port.
    float latency = -1.0f;

private:
    static constexpr size_t kEventWords = 512;
    static void appendProperty(std::vector<uint8_t>& body, LV2_URID key, LV2_URID type,
                               const void* value, uint32_t size) {
        LV2_Atom_Property_Body head{key, 0, {size, type}};
        const size_t at = body.size();
        // Pads the property to 8 bytes with zeros, while its header keeps the true size: a float
        // takes 16 + 4 = 20 bytes, stored as 24. Resizing may move the data, so the pointers are
        // taken afterwards.
        body.resize(at + ((sizeof head + size + 7u) & ~size_t{7}), 0);
        std::memcpy(body.data() + at, &head, sizeof head);
        std::memcpy(body.data() + at + sizeof head, value, size);
    }
    LV2_Feature features[1]{};
    LV2_Handle handle = nullptr;
    std::vector<uint64_t> events; // 64-bit words: the sequence is 8-byte aligned
};

// The normalised values of a state block's entries, in entry order.
inline std::vector<float> blockNormalised(const std::vector<uint8_t>& block) {
    std::vector<float> values;
    // Entries start after 12 bytes, the last four of which hold the entry count, so the block must
    // be at least that long.
    size_t p = 12;
    const uint32_t count = state_rules::readU32(block.data() + 8);
    for (uint32_t j = 0; j < count && p < block.size(); ++j) {
        // Skips the length byte, the bytes it counts and four more to reach the float. With a
        // length of 4 at offset 12, the float is at 12 + 1 + 4 + 4 = 21 and the next entry at 25.
        p += size_t{1} + block[p] + 4u;
        float v;
        // Copied bytewise because the varying lengths leave the float unaligned.
        std::memcpy(&v, block.data() + p, 4);
        values.push_back(v);
        p += 4;
    }
    return values;
}

} // namespace lv2host
