// rad::lv2, the LV2 host binding: the same product and engine as the VST 2 binding, behind LV2's
// descriptor, instance functions and state interface.
//
// A product names itself once (Product: URI, class, factory); its LV2 entry returns the
// Descriptor made from it, and the Turtle generator reads the same Product, so the bundle's
// description is written from the product's own parameter and program tables.
//
// Ports, in index order (PortLayout): the product's audio inputs, its audio outputs, one control
// input per parameter (symbol = parameter id, value = the plain value in the parameter's unit),
// one optional atom input that takes time:Position, one control output reporting the latency,
// and the optional enable switch (lv2:enabled; unconnected, the plug-in is enabled), which
// reaches the product as ProcessBlock::enabled.
//
// Threads, as LV2 classes them: instantiate, activate, deactivate and cleanup are [main thread,
// not processing]; run is [audio thread]; save and restore are [main thread] and may run while
// run does (state:threadSafeRestore). Save reads the value cells, which are atomics; restore
// checks the whole block on its own thread, then stores each value into its cell and raises the
// pending reset, which the next run() takes: the audio thread never waits for a restore. A run()
// that overlaps a restore may see some values old and some new for that one block; the reset in
// the next run() starts from the complete state.
#pragma once

#include "framework/plugin.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <string>

namespace rad::lv2 {

// Control ports a host frames or pages together (a pg:Group); members are parameter ids.
struct PortGroup {
    const char* symbol;
    const char* name;
    const char* members; // separated by spaces
};

// A bank of presets: the next `programs` programs, in program order.
struct PresetBank {
    const char* symbol;
    const char* label;
    int32_t programs;
};

struct Product {
    const char* uri;
    const char* classes; // lv2core plug-in classes, separated by spaces: "DelayPlugin ReverbPlugin"
    Plugin* (*factory)();
    // What the bundle's description says beyond the product's own tables. The maintainer is the
    // product's vendor; brand and label name it on the small displays of board platforms.
    const char* license; // a URI
    const char* mailbox; // the maintainer's
    const char* brand;   // at most 11 characters
    const char* label;   // at most 16 characters
    const PortGroup* groups;
    int32_t numGroups;
    const PresetBank* banks;
    int32_t numBanks;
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
    uint32_t enabled;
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
