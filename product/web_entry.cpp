// Tarnwel's web edition: the product the module's exports make, and what an instance needs.
#include "framework/web/binding.h"

rad::Plugin* radCreateProduct();

namespace {

// The units' lines grow with the rate (the digital delay's seconds of stereo, the tape heads,
// the reverb's tanks and the reverse buffer); the rest is the product's tables. The module's
// memory grew by 97 bytes per hertz of rate at 192000 and 384000 Hz: a quarter more is asked.
size_t memoryNeed(double sampleRate) {
    constexpr double kBytesPerHertz = 125.0;
    return static_cast<size_t>(kBytesPerHertz * sampleRate) + (size_t{2} << 20);
}

constexpr rad::web::Product kTarnwel = {radCreateProduct, memoryNeed};

} // namespace

const rad::web::Product& rad::web::product() { return kTarnwel; }
