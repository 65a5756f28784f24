// The LV2 instance: ports to value cells, time:Position to the block's tempo, the state property
// to the state block, and run() through the block frame the VST 2 binding uses.
//
// A port value reaches its cell as a typed value does in the VST 2 binding (plain to normalised,
// clamped; a NaN never stored), and only when the host changed it: after a restore, the restored
// values hold until the host moves a control. The values present at the first run() after
// activate() are starting values: the first activate() prepares (it allocates), the first run()
// after each one stores them and resets, which is what the VST 2 edition does with values set
// before resume. Nothing in run() allocates, locks or calls the system; host data (ports, atoms,
// state) is never trusted for its sizes or types.
#include "framework/lv2/binding.h"

#include "framework/fpu.h"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace rad::lv2 {

namespace {

// Bits no port value is compared equal to before the first run: a NaN, which is never applied.
constexpr uint32_t kNeverSeen = 0x7FA5A5A5u;

struct Uris {
    LV2_URID sequence = 0;
    LV2_URID object = 0;
    LV2_URID blank = 0;
    LV2_URID chunk = 0;
    LV2_URID atomFloat = 0;
    LV2_URID atomDouble = 0;
    LV2_URID atomInt = 0;
    LV2_URID atomLong = 0;
    LV2_URID position = 0;
    LV2_URID beatsPerMinute = 0;
    LV2_URID speed = 0;
    LV2_URID state = 0;
};

struct Instance {
    std::unique_ptr<Plugin> plugin;
    PortLayout layout{};
    bool mapped = false; // the host gave urid:map: tempo and state work
    Uris uris;
    std::vector<const float*> audioIn;
    std::vector<float*> audioOut;
    std::vector<const float*> controls;
    std::vector<uint32_t> seen; // the port value bits last taken from each control
    const LV2_Atom_Sequence* time = nullptr;
    float* latency = nullptr;
    const float* enabledPort = nullptr;
    bool enabled = true; // the switch as this run() reads it
    // The buffers of the part of a block being processed (a block is cut where the tempo moves).
    std::vector<float*> partIn;
    std::vector<float*> partOut;
    bool startPending = false;
    // After a restore: the port values are taken as seen, not applied. Set by restore(), which
    // may run while run() does.
    std::atomic<bool> adoptPorts{false};
    bool transport = false;
    bool playing = false;
    bool tempoKnown = false;
    double tempo = 120.0;
};

// Atoms in a sequence or an object start at 64-bit boundaries.
size_t padded(size_t size) { return (size + 7u) & ~size_t{7}; }

Instance* instanceOf(LV2_Handle handle) { return static_cast<Instance*>(handle); }

const LV2_URID_Map* findMap(const LV2_Feature* const* features) {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, LV2_URID__map) == 0 &&
            (*f)->data != nullptr)
            return static_cast<const LV2_URID_Map*>((*f)->data);
    return nullptr;
}

void mapUris(Instance& instance, const LV2_URID_Map& map, const std::string& key) {
    const auto id = [&map](const char* uri) { return map.map(map.handle, uri); };
    Uris& u = instance.uris;
    u.sequence = id(LV2_ATOM__Sequence);
    u.object = id(LV2_ATOM__Object);
    u.blank = id(LV2_ATOM__Blank);
    u.chunk = id(LV2_ATOM__Chunk);
    u.atomFloat = id(LV2_ATOM__Float);
    u.atomDouble = id(LV2_ATOM__Double);
    u.atomInt = id(LV2_ATOM__Int);
    u.atomLong = id(LV2_ATOM__Long);
    u.position = id(LV2_TIME__Position);
    u.beatsPerMinute = id(LV2_TIME__beatsPerMinute);
    u.speed = id(LV2_TIME__speed);
    u.state = id(key.c_str());
    // A map that answers 0 (no URID) for any of them cannot tell the atoms apart.
    instance.mapped = u.sequence != 0 && u.object != 0 && u.chunk != 0 && u.position != 0 &&
                      u.beatsPerMinute != 0 && u.state != 0;
}

// An atom inside a host's buffer: its header copied out, its body where it lies. Every field is
// copied rather than read in place, so that no alignment of the host's bytes is assumed.
struct AtomView {
    uint32_t size;
    uint32_t type;
    const uint8_t* body;
};

// A number atom of any of LV2's four numeric types; false for anything else or a short body.
bool numberOf(const Uris& u, const AtomView& atom, double& out) {
    if (atom.type == u.atomFloat && atom.size >= sizeof(float)) {
        float v;
        std::memcpy(&v, atom.body, sizeof v);
        out = static_cast<double>(v);
    } else if (atom.type == u.atomDouble && atom.size >= sizeof(double)) {
        std::memcpy(&out, atom.body, sizeof out);
    } else if (atom.type == u.atomInt && atom.size >= sizeof(int32_t)) {
        int32_t v;
        std::memcpy(&v, atom.body, sizeof v);
        out = static_cast<double>(v);
    } else if (atom.type == u.atomLong && atom.size >= sizeof(int64_t)) {
        int64_t v;
        std::memcpy(&v, atom.body, sizeof v);
        out = static_cast<double>(v);
    } else {
        return false;
    }
    return true;
}

bool isPosition(const Uris& u, const AtomView& atom) {
    if ((atom.type != u.object && atom.type != u.blank) || atom.size < sizeof(LV2_Atom_Object_Body))
        return false;
    LV2_Atom_Object_Body head;
    std::memcpy(&head, atom.body, sizeof head);
    return head.otype == u.position;
}

// Takes a position's tempo and speed; properties are read only where they lie wholly inside the
// object.
void readPosition(Instance& instance, const AtomView& object) {
    const Uris& u = instance.uris;
    const size_t size = object.size;
    size_t at = sizeof(LV2_Atom_Object_Body);
    while (size - at >= sizeof(LV2_Atom_Property_Body)) {
        LV2_Atom_Property_Body property;
        std::memcpy(&property, object.body + at, sizeof property);
        if (property.value.size > size - at - sizeof property) break;
        const AtomView value{property.value.size, property.value.type,
                             object.body + at + sizeof property};
        double number = 0.0;
        if (property.key == u.beatsPerMinute && numberOf(u, value, number)) {
            instance.tempo = number;
            instance.tempoKnown = true;
        } else if (property.key == u.speed && numberOf(u, value, number)) {
            instance.playing = number != 0.0;
        }
        const size_t step = padded(sizeof property + property.value.size);
        if (step > size - at) break;
        at += step;
    }
    instance.transport = true;
}

void takePorts(Instance& instance) {
    Plugin& plugin = *instance.plugin;
    const bool adopt = instance.adoptPorts.exchange(false, std::memory_order_acq_rel);
    for (int32_t i = 0; i < plugin.numParameters(); ++i) {
        const float* port = instance.controls[static_cast<size_t>(i)];
        if (port == nullptr) continue;
        const float value = *port;
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        uint32_t& seen = instance.seen[static_cast<size_t>(i)];
        if (bits == seen) continue;
        seen = bits;
        if (adopt || std::isnan(value)) continue;
        plugin.setPlainValue(i, value);
    }
}

// The frames of one call to the block frame, which counts them in 32-bit signed integers.
constexpr uint32_t kMaxPart = 1u << 20;

void processPart(Instance& instance, uint32_t start, uint32_t end) {
    for (; end > start && end - start > kMaxPart; start += kMaxPart)
        processPart(instance, start, start + kMaxPart);
    if (end <= start) return;
    Plugin& plugin = *instance.plugin;
    for (size_t c = 0; c < instance.audioIn.size(); ++c)
        // The frame only reads inputs; ProcessBlock's buffers are mutable for outputs' sake.
        instance.partIn[c] = instance.audioIn[c] == nullptr
                                 ? nullptr
                                 : const_cast<float*>(instance.audioIn[c]) + start;
    for (size_t c = 0; c < instance.audioOut.size(); ++c)
        instance.partOut[c] =
            instance.audioOut[c] == nullptr ? nullptr : instance.audioOut[c] + start;
    ProcessBlock block;
    block.inputs = instance.partIn.data();
    block.outputs = instance.partOut.data();
    block.numInputs = plugin.numInputs;
    block.numOutputs = plugin.numOutputs;
    block.numFrames = static_cast<int32_t>(end - start);
    block.sampleRate = plugin.hostSampleRate();
    block.hasTransport = instance.transport;
    block.playing = instance.playing;
    block.tempoValid = instance.tempoKnown;
    block.enabled = instance.enabled;
    if (instance.tempoKnown) block.tempo = instance.tempo;
    runFrame(plugin, block);
}

// Processes the block in parts cut at each time:Position event, which changes the tempo from
// its own frame on. Events are read only where they lie wholly inside the sequence.
void processBlock(Instance& instance, uint32_t frames) {
    uint32_t done = 0;
    const LV2_Atom_Sequence* sequence = instance.time;
    if (sequence != nullptr && instance.mapped && sequence->atom.type == instance.uris.sequence &&
        sequence->atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&sequence->body);
        const size_t size = sequence->atom.size;
        size_t at = sizeof(LV2_Atom_Sequence_Body);
        while (size - at >= sizeof(LV2_Atom_Event)) {
            LV2_Atom_Event event;
            std::memcpy(&event, bytes + at, sizeof event);
            if (event.body.size > size - at - sizeof event) break;
            const AtomView body{event.body.size, event.body.type, bytes + at + sizeof event};
            if (isPosition(instance.uris, body)) {
                int64_t frame = event.time.frames;
                if (frame < static_cast<int64_t>(done)) frame = done;
                if (frame > static_cast<int64_t>(frames)) frame = frames;
                const auto cut = static_cast<uint32_t>(frame);
                processPart(instance, done, cut);
                done = cut;
                readPosition(instance, body);
            }
            const size_t step = padded(sizeof event + event.body.size);
            if (step > size - at) break;
            at += step;
        }
    }
    processPart(instance, done, frames);
}

void silence(Instance& instance, uint32_t frames) {
    for (float* out : instance.audioOut)
        if (out != nullptr) std::memset(out, 0, sizeof(float) * frames);
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store,
                      LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*) {
    Instance* instance = instanceOf(handle);
    if (instance == nullptr || store == nullptr) return LV2_STATE_ERR_UNKNOWN;
    if (!instance->mapped) return LV2_STATE_ERR_NO_FEATURE;
    try {
        const std::vector<uint8_t>& block = instance->plugin->buildStateBlock();
        return store(stateHandle, instance->uris.state, block.data(), block.size(),
                     instance->uris.chunk, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*) {
    Instance* instance = instanceOf(handle);
    if (instance == nullptr || retrieve == nullptr) return LV2_STATE_ERR_UNKNOWN;
    if (!instance->mapped) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* data = retrieve(stateHandle, instance->uris.state, &size, &type, &flags);
    if (data == nullptr) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != instance->uris.chunk) return LV2_STATE_ERR_BAD_TYPE;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Checked whole first: a block that would be refused changes nothing.
    Plugin& plugin = *instance->plugin;
    if (!Plugin::stateBlockReadable(bytes, size)) return LV2_STATE_ERR_UNKNOWN;
    try {
        if (!plugin.applyStateBlock(bytes, size)) return LV2_STATE_ERR_UNKNOWN;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    instance->adoptPorts.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kStateInterface = {save, restore};

} // namespace

PortLayout portLayout(const Plugin& plugin) {
    PortLayout layout{};
    layout.firstInput = 0;
    layout.firstOutput = static_cast<uint32_t>(plugin.numInputs);
    layout.firstControl = layout.firstOutput + static_cast<uint32_t>(plugin.numOutputs);
    layout.time = layout.firstControl + static_cast<uint32_t>(plugin.numParameters());
    layout.latency = layout.time + 1;
    layout.enabled = layout.latency + 1;
    layout.count = layout.enabled + 1;
    return layout;
}

std::string stateKey(const Product& product) { return std::string(product.uri) + "#state"; }

namespace entry {

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) {
    if (descriptor == nullptr) return nullptr;
    try {
        const Product& product = productOf(*descriptor);
        auto instance = std::make_unique<Instance>();
        instance->plugin.reset(product.factory());
        if (!instance->plugin) return nullptr;
        Plugin& plugin = *instance->plugin;
        plugin.setSampleRate(rate);
        instance->layout = portLayout(plugin);
        instance->audioIn.assign(static_cast<size_t>(plugin.numInputs), nullptr);
        instance->audioOut.assign(static_cast<size_t>(plugin.numOutputs), nullptr);
        instance->partIn.assign(static_cast<size_t>(plugin.numInputs), nullptr);
        instance->partOut.assign(static_cast<size_t>(plugin.numOutputs), nullptr);
        instance->controls.assign(static_cast<size_t>(plugin.numParameters()), nullptr);
        instance->seen.assign(static_cast<size_t>(plugin.numParameters()), kNeverSeen);
        if (const LV2_URID_Map* map = findMap(features); map != nullptr && map->map != nullptr)
            mapUris(*instance, *map, stateKey(product));
        return instance.release();
    } catch (...) {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance* instance = instanceOf(handle);
    if (instance == nullptr) return;
    const PortLayout& layout = instance->layout;
    if (port < layout.firstOutput)
        instance->audioIn[port - layout.firstInput] = static_cast<const float*>(data);
    else if (port < layout.firstControl)
        instance->audioOut[port - layout.firstOutput] = static_cast<float*>(data);
    else if (port < layout.time)
        instance->controls[port - layout.firstControl] = static_cast<const float*>(data);
    else if (port == layout.time)
        instance->time = static_cast<const LV2_Atom_Sequence*>(data);
    else if (port == layout.latency)
        instance->latency = static_cast<float*>(data);
    else if (port == layout.enabled)
        instance->enabledPort = static_cast<const float*>(data);
}

void activate(LV2_Handle handle) {
    Instance* instance = instanceOf(handle);
    if (instance == nullptr) return;
    Plugin& plugin = *instance->plugin;
    // As the VST 2 binding's resume: prepared once (the rate never changes), or again after a
    // preparation that failed, here where allocating is allowed; the first run() takes the
    // values it finds and resets.
    try {
        plugin.prepareForStart();
    } catch (...) {}
    instance->startPending = true;
}

void run(LV2_Handle handle, uint32_t frames) {
    Instance* instance = instanceOf(handle);
    if (instance == nullptr) return;
    const FlushToZeroScope flushToZero;
    try {
        Plugin& plugin = *instance->plugin;
        takePorts(*instance);
        // A toggle is off at 0 and below; a NaN leaves the plug-in on.
        instance->enabled = instance->enabledPort == nullptr || !(*instance->enabledPort <= 0.0f);
        if (instance->latency != nullptr) *instance->latency = static_cast<float>(plugin.latency);
        if (!plugin.isPrepared()) {
            // Not activated, or the activation failed: there is no engine to run.
            silence(*instance, frames);
            return;
        }
        const bool resetAsked = plugin.takePendingReset();
        if (instance->startPending || resetAsked) plugin.reset();
        instance->startPending = false;
        processBlock(*instance, frames);
    } catch (...) {}
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete instanceOf(handle); }

const void* extensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    return nullptr;
}

} // namespace entry

} // namespace rad::lv2
