// The LV2 library's only export, and Tarnwel's LV2 identity: the plug-in URI and class. The
// Turtle generator reads the same record, so the bundle describes what the library is.
#include "framework/lv2/binding.h"

rad::Plugin* radCreateProduct();

namespace {

constexpr rad::lv2::Product kTarnwel = {"urn:kestrum:tarnwel", "DelayPlugin", radCreateProduct};
constexpr rad::lv2::Descriptor kDescriptor = rad::lv2::describe(kTarnwel);

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor.lv2 : nullptr;
}
