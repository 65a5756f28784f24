// Parameter values and audio blocks: the set/get-parameter functions, the block frame and the
// MIDI intake.
//
// [audio thread] hostProcess, runBlock, runFrame and queueMidi. Nothing on this path allocates,
// locks or calls the system; the MIDI queues and the host event records are storage inside the
// object.
#include "framework/fpu.h"
#include "framework/plugin.h"

#include <cstring>

namespace rad {

namespace {

// Gives null both for a null record and for a record whose object is null, so callers need only
// one test.
Plugin* objectOf(EffectRecord* effect) {
    return effect == nullptr ? nullptr : static_cast<Plugin*>(effect->object);
}

void sortByOffset(MidiQueue& queue) {
    // Stable insertion sort: events at the same offset keep their order of arrival.
    for (int32_t i = 1; i < queue.count; ++i) {
        const MidiEvent event = queue.events[i];
        int32_t j = i - 1;
        // The strict comparison stops at an equal offset, which gives the stable order: with
        // offsets 5, 9, 5 the last event moves past 9, stops at the first 5 and lands in the
        // middle.
        while (j >= 0 && queue.events[j].frameOffset > event.frameOffset) {
            queue.events[j + 1] = queue.events[j];
            --j;
        }
        queue.events[j + 1] = event;
    }
}

// Fills the transport fields from the host's answer. A field whose valid flag is not set keeps the
// value the block was constructed with, so process must test tempoValid and ppqValid before
// relying on the tempo or position.
void readTimeInfo(Plugin& plugin, ProcessBlock& block) {
    const intptr_t answer =
        plugin.callHost(hostRequest::kGetTime, 0, kTimeRequestMask, nullptr, 0.0f);
    // Without an answer hasTransport is left as constructed, and nothing is dereferenced.
    if (answer == 0) return;
    const auto* info = reinterpret_cast<const HostTimeInfo*>(answer);
    const int32_t flags = info->flags;
    block.hasTransport = true;
    block.playing = (flags & timeFlag::kPlaying) != 0;
    block.cycleActive = (flags & timeFlag::kCycleActive) != 0;
    block.recording = (flags & timeFlag::kRecording) != 0;
    block.tempoValid = (flags & timeFlag::kTempoValid) != 0;
    block.ppqValid = (flags & timeFlag::kPpqValid) != 0;
    if (block.tempoValid) block.tempo = info->tempo;
    if (block.ppqValid) block.ppqPosition = info->ppqPos;
    if ((flags & timeFlag::kBarsValid) != 0) block.barStartPosition = info->barStartPos;
    if ((flags & timeFlag::kCyclePosValid) != 0) {
        block.cycleStart = info->cycleStartPos;
        block.cycleEnd = info->cycleEndPos;
    }
    if ((flags & timeFlag::kTimeSigValid) != 0) {
        block.timeSigNumerator = info->timeSigNumerator;
        block.timeSigDenominator = info->timeSigDenominator;
    }
    // Unlike the musical positions, the sample position is copied without a flag test.
    block.samplePosition = info->samplePos;
}

bool isInputBuffer(const float* buffer, float** inputs, int32_t numInputs) {
    if (inputs == nullptr) return false;
    for (int32_t c = 0; c < numInputs; ++c)
        if (inputs[c] == buffer) return true;
    return false;
}

bool isEarlierOutput(const float* buffer, float** outputs, int32_t before) {
    for (int32_t c = 0; c < before; ++c)
        if (outputs[c] == buffer) return true;
    return false;
}

// Turns the queued events into host records and passes them on in one call, then empties the
// queue. The list holds pointers into the records of the same storage, so both stay in place while
// the host reads them.
void sendMidiOut(const Plugin& plugin, MidiQueue& queue, MidiOutStorage& out) {
    const int32_t count = queue.count;
    for (int32_t i = 0; i < count; ++i) {
        const MidiEvent& e = queue.events[i];
        HostMidiEvent& r = out.records[i];
        // Clears whatever an earlier block left in the record, so the fields not assigned below
        // reach the host as 0.
        std::memset(&r, 0, sizeof r);
        r.type = kMidiEventType;
        r.byteSize = static_cast<int32_t>(sizeof(HostMidiEvent));
        r.deltaFrames = e.frameOffset;
        r.midiData[0] = e.status;
        r.midiData[1] = e.data1;
        r.midiData[2] = e.data2;
        out.list.events[i] = reinterpret_cast<HostEvent*>(&r);
    }
    out.list.numEvents = count;
    out.list.reserved = 0;
    plugin.callHost(hostRequest::kProcessEvents, 0, 0, &out.list, 0.0f);
    queue.count = 0;
}

} // namespace

// A product's slot that throws must not take the host down with it: each record function ends
// the call there and returns as if nothing had been asked.
void hostSetParameter(EffectRecord* effect, int32_t index, float value) {
    try {
        if (Plugin* plugin = objectOf(effect)) plugin->setNormalised(index, value);
    } catch (...) {}
}

float hostGetParameter(EffectRecord* effect, int32_t index) {
    Plugin* plugin = objectOf(effect);
    return plugin == nullptr ? 0.0f : plugin->normalisedValue(index);
}

void hostProcess(EffectRecord* effect, float** inputs, float** outputs, int32_t frames) {
    Plugin* plugin = objectOf(effect);
    if (frames < 1 || plugin == nullptr) return;
    try {
        runBlock(*plugin, inputs, outputs, frames);
    } catch (...) {}
}

// Runs one block in a fixed order: prepare, reset, order the MIDI, read the transport, process,
// send MIDI. Needs frames of at least 1, which hostProcess checks, because late events are moved
// to frames - 1.
void runBlock(Plugin& plugin, float** inputs, float** outputs, int32_t frames) {
    const FlushToZeroScope flushToZero;

    plugin.ensurePrepared(frames);
    // Follows ensurePrepared so that the reset acts on a plugin already prepared for this block.
    if (plugin.takePendingReset()) plugin.reset();

    ProcessBlock block;

    MidiQueue& in = plugin.midiIn;
    if (in.count >= 2) sortByOffset(in);
    // Late events go to the last frame: with 512 frames an offset of 700 becomes 511. Limiting
    // after the sort cannot disturb the order, since larger offsets never end up below smaller
    // ones.
    for (int32_t i = 0; i < in.count; ++i)
        if (in.events[i].frameOffset >= frames) in.events[i].frameOffset = frames - 1;

    block.inputs = inputs;
    block.outputs = outputs;
    block.numInputs = plugin.numInputs;
    block.numOutputs = plugin.numOutputs;
    block.numFrames = frames;
    // Points into the input queue rather than copying it, so the queue is emptied only after
    // runFrame.
    block.events = in.events;
    block.numEvents = in.count;
    block.sampleRate = plugin.sampleRate;

    readTimeInfo(plugin, block);

    // Also discards events that the previous block queued but did not send, for example when
    // sendsMidi is false.
    plugin.midiOut.count = 0;
    runFrame(plugin, block);

    in.count = 0;

    if (plugin.midiOut.count != 0 && plugin.host != nullptr && plugin.effect != nullptr &&
        plugin.sendsMidi)
        sendMidiOut(plugin, plugin.midiOut, plugin.midiOutStorage);
}

void runFrame(Plugin& plugin, ProcessBlock& block) {
    float** inputs = block.inputs;
    float** outputs = block.outputs;
    const int32_t frames = block.numFrames;
    if (outputs != nullptr)
        for (int32_t c = 0; c < plugin.numOutputs; ++c) {
            float* out = outputs[c];
            // An output that shares any input's buffer, even another channel's, still holds audio
            // that process has to read, so it is not zeroed.
            if (out == nullptr || isInputBuffer(out, inputs, plugin.numInputs)) continue;
            for (int32_t i = 0; i < frames; ++i) out[i] = 0.0f;
        }

    plugin.process(block);

    const float scale = plugin.outputScale();
    // Skipped when the block is marked as already scaled, so that the gain is not applied twice.
    if (scale != 1.0f && outputs != nullptr && !block.outputsScaled)
        for (int32_t c = 0; c < plugin.numOutputs; ++c)
            // A host may hand the same buffer for two outputs; it is scaled once.
            if (float* out = outputs[c]; out != nullptr && !isEarlierOutput(out, outputs, c))
                for (int32_t i = 0; i < frames; ++i) out[i] *= scale;
}

void queueMidi(Plugin& plugin, const HostEventList* list) {
    if (list == nullptr || list->numEvents < 1) return;
    MidiQueue& queue = plugin.midiIn;
    // The host allocates the pointer array past the declared two entries.
    HostEvent* const* events = list->events;
    for (int32_t i = 0; i < list->numEvents; ++i) {
        const HostEvent* event = events[i];
        if (event == nullptr || event->type != kMidiEventType) continue;
        // A full queue drops the rest of the list; the events already taken stay.
        if (queue.count >= kMidiQueueSize) return;
        const auto* midi = reinterpret_cast<const HostMidiEvent*>(event);
        MidiEvent& e = queue.events[queue.count++];
        // Negative offsets become 0 here; the upper limit waits for runBlock, where the block's
        // length is known.
        e.frameOffset = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
        e.status = midi->midiData[0];
        e.data1 = midi->midiData[1];
        e.data2 = midi->midiData[2];
        // Message length in bytes, status included. The mask 0xE0 joins 0xC0 to 0xDF, program
        // change and channel pressure, which carry one data byte: 0xD3 gives 0xC0 and length 2,
        // while 0x93 gives 0x80 and length 3.
        if (e.status < 0xF0)
            e.length = (e.status & 0xE0) == 0xC0 ? 2 : 3;
        else if (e.status == 0xF2)
            e.length = 3;
        else if (e.status == 0xF1 || e.status == 0xF3)
            e.length = 2;
        else
            e.length = 1;
    }
}

} // namespace rad
