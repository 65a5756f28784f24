// Build step: writes the Turtle of the product's LV2 bundle into the bundle folder.
//   <tool> BUNDLE_DIR BINARY_NAME MINOR_VERSION MICRO_VERSION
// It reads the product through the same LV2 entry the library exports, so the URI and the tables
// are the library's own. Runs on the build machine, or under the cross build's emulator.
#include "framework/lv2/turtle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    // Written beside the target and renamed, so an interrupted build leaves no half file.
    const std::string partial = path + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        if (!file || !(file << text) || !file.flush()) return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

int32_t versionArgument(const char* text, bool& ok) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    ok = ok && end != text && *end == '\0' && value >= 0 && value < 1000000;
    return static_cast<int32_t>(value);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s BUNDLE_DIR BINARY_NAME MINOR_VERSION MICRO_VERSION\n",
                     argv[0]);
        return 2;
    }
    bool ok = true;
    rad::lv2::BundleNames names;
    names.binary = argv[2];
    // The library's stem names the plug-in's Turtle: name.so is described by name.ttl.
    const std::string stem = names.binary.substr(0, names.binary.rfind('.'));
    names.pluginFile = (stem.empty() ? std::string("plugin") : stem) + ".ttl";
    names.minorVersion = versionArgument(argv[3], ok);
    names.microVersion = versionArgument(argv[4], ok);
    if (!ok) {
        std::fprintf(stderr, "error: the versions must be whole numbers, not '%s' '%s'\n", argv[3],
                     argv[4]);
        return 2;
    }
    const LV2_Descriptor* descriptor = lv2_descriptor(0);
    if (descriptor == nullptr) {
        std::fprintf(stderr, "error: the LV2 entry describes no plug-in\n");
        return 1;
    }
    const rad::lv2::Product& product = rad::lv2::productOf(*descriptor);
    const std::unique_ptr<rad::Plugin> plugin(product.factory());
    if (!plugin) {
        std::fprintf(stderr, "error: the product could not be built\n");
        return 1;
    }
    std::string error;
    const rad::lv2::BundleText text = rad::lv2::describeBundle(product, *plugin, names, error);
    if (!error.empty()) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    const std::string dir = argv[1];
    for (const auto& [file, content] :
         {std::pair<std::string, const std::string&>{"manifest.ttl", text.manifest},
          {names.pluginFile, text.plugin},
          {"presets.ttl", text.presets}})
        if (!writeFile(dir + "/" + file, content)) {
            std::fprintf(stderr, "error: cannot write %s/%s\n", dir.c_str(), file.c_str());
            return 1;
        }
    return 0;
}
