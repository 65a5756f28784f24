// Instance creation: the effect record that points back to the product object.
#include "framework/plugin.h"

#include <cstdlib>
#include <cstring>

namespace rad {

EffectRecord* createEffect(HostCallback host, Plugin* (*factory)()) {
    if (host != nullptr && host(nullptr, hostRequest::kVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    Plugin* plugin = factory();
    if (plugin == nullptr) return nullptr;

    // calloc, not new: the record is plain bytes that the host may read before anything else,
    // and a failure must come back as null rather than an exception.
    auto* record = static_cast<EffectRecord*>(std::calloc(1, sizeof(EffectRecord)));
    if (record == nullptr) {
        delete plugin;
        return nullptr;
    }
    record->magic = kEffectMagic;
    record->dispatch = hostDispatch;
    record->legacyProcess = nullptr;
    record->setParameter = hostSetParameter;
    record->getParameter = hostGetParameter;
    record->numPrograms = plugin->numProgramsReported();
    record->numParams = plugin->numParameters();
    record->numInputs = plugin->numInputs;
    record->numOutputs = plugin->numOutputs;
    record->flags =
        kFlagReplacing | kFlagOpaqueState | (plugin->isInstrument ? kFlagInstrument : 0);
    record->initialDelay = plugin->latency;
    record->ioRatio = 1.0f;
    record->object = plugin;
    record->uniqueId = plugin->uniqueId;
    record->version = plugin->version;
    record->processReplacing = hostProcess;
    record->processDoubleReplacing = nullptr;

    plugin->effect = record;
    plugin->host = host;
    return record;
}

void destroyEffect(EffectRecord* record) {
    delete static_cast<Plugin*>(record->object);
    record->object = nullptr;
    std::free(record);
}

} // namespace rad
