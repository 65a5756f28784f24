// rad::lv2, the LV2 host binding: the same product and engine as the VST 2 binding, behind LV2's
// descriptor, instance functions and state interface.
//
// A product names itself once (Product: URI, class, factory); its LV2 entry returns the
// Descriptor made from it, and the Turtle generator reads the same Product, so the bundle's
// description is written from the product's own parameter and program tables.
//
// Ports, in index order (PortLayout): the product's audio inputs, its audio outputs, one control
// input per parameter (symbol = parameter id, value = the plain value in the parameter's unit),
// one optional atom input that takes time:Position, one control output reporting the latency.
//
// Threads, as LV2 classes them: instantiate, activate, deactivate, cleanup and restore are
// [main thread, not processing]; run is [audio thread]; save is [main thread] and may run while
// run does (it reads the value cells, which are atomics).
#pragma once

#include "framework/plugin.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <string>

namespace rad::lv2 {

struct Product {
    const char* uri;
    const char* pluginClass; // an lv2core plug-in class, e.g. "DelayPlugin"
    Plugin* (*factory)();
};

// LV2's record first, so that the pointer a host hands back leads to the product.
struct Descriptor {
    LV2_Descriptor lv2;
    const Product* product;
};

struct PortLayout {
    uint32_t firstInput;
    uint32_t firstOutput;
    uint32_t firstControl;
    uint32_t time;
    uint32_t latency;
    uint32_t count;
};

PortLayout portLayout(const Plugin& plugin);

// The state property that holds the product's state block.
std::string stateKey(const Product& product);

namespace entry {
LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                       const LV2_Feature* const* features);     // [main thread]
void connectPort(LV2_Handle handle, uint32_t port, void* data); // [audio or main thread]
void activate(LV2_Handle handle);                               // [main thread, not processing]
void run(LV2_Handle handle, uint32_t frames);                   // [audio thread]
void deactivate(LV2_Handle handle);                             // [main thread, not processing]
void cleanup(LV2_Handle handle);                                // [main thread, not processing]
const void* extensionData(const char* uri);                     // [any thread]
} // namespace entry

constexpr Descriptor describe(const Product& product) {
    return {{product.uri, entry::instantiate, entry::connectPort, entry::activate, entry::run,
             entry::deactivate, entry::cleanup, entry::extensionData},
            &product};
}

inline const Product& productOf(const LV2_Descriptor& descriptor) {
    return *reinterpret_cast<const Descriptor&>(descriptor).product;
}

} // namespace rad::lv2
