// The library's only export. A host calls it once per instance with its callback.
#include "framework/plugin.h"

rad::Plugin* radCreateProduct();

extern "C" __attribute__((visibility("default"))) rad::EffectRecord*
VSTPluginMain(rad::HostCallback host) {
    try {
        return rad::createEffect(host, radCreateProduct);
    } catch (...) {
        return nullptr;
    }
}
