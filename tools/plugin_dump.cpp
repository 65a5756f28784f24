// plugin_dump: writes what a plug-in hands its host to a file, for tools that read it outside a
// host (the JSON checks of the descriptor, state fixtures shared between builds).
//
//   plugin_dump PLUGIN descriptor OUT             the 'MPcs' descriptor text
//   plugin_dump PLUGIN state OUT [INDEX=VALUE...]  the state block after setting normalised values
//   plugin_dump PLUGIN presets DIR                 each program as DIR/NAME.fxp, and the state of
//                                                  a fresh instance as the bank DIR/Factory.fxb
// The presets are written at build time, for every target, by the target's own plug-in.
#include "tools/common/preset_file.h"
#include "tools/host/vst_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

int usage() {
    std::fputs("usage: plugin_dump PLUGIN descriptor OUT\n"
               "       plugin_dump PLUGIN state OUT [INDEX=NORMALISED ...]\n"
               "       plugin_dump PLUGIN presets DIR\n",
               stderr);
    return 2;
}

bool writeFile(const char* path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeFile(path.c_str(), bytes.data(), bytes.size());
}

// A program name as a file name: a slash would make a folder of it.
std::string fileNameFor(std::string name) {
    for (char& c : name)
        if (c == '/') c = '-';
    return name;
}

bool writePresets(host::Instance& instance, const std::string& directory) {
    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // The bank first, while the instance is as fresh as a host finds it.
    tools::Preset bank = tools::capturePreset(instance, tools::PresetForm::Bank);
    if (bank.chunk.empty() || !writeBytes(directory + "/Factory.fxb", tools::encodePreset(bank)))
        return false;
    for (int32_t program = 0; program < instance.numPrograms(); ++program) {
        instance.dispatch(rad::effectRequest::kSetProgram, 0, program);
        const tools::Preset preset = tools::capturePreset(instance, tools::PresetForm::Program);
        const std::string name = fileNameFor(preset.programName);
        if (preset.chunk.empty() || name.empty() ||
            !writeBytes(directory + "/" + name + ".fxp", tools::encodePreset(preset)))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    std::string error;
    auto library = host::Library::open(argv[1], error);
    if (!library) {
        std::fprintf(stderr, "plugin_dump: %s\n", error.c_str());
        return 1;
    }
    auto instance = host::Instance::create(library, error);
    if (!instance) {
        std::fprintf(stderr, "plugin_dump: %s\n", error.c_str());
        return 1;
    }
    const std::string what = argv[2];
    bool written = false;
    if (what == "descriptor") {
        const std::string text = instance->describe();
        written = writeFile(argv[3], text.data(), text.size());
    } else if (what == "state") {
        for (int i = 4; i < argc; ++i) {
            const std::string setting = argv[i];
            const size_t equals = setting.find('=');
            if (equals == std::string::npos) return usage();
            instance->setParameter(std::atoi(setting.substr(0, equals).c_str()),
                                   std::strtof(setting.c_str() + equals + 1, nullptr));
        }
        const std::vector<uint8_t> block = instance->saveState();
        written = writeFile(argv[3], block.data(), block.size());
    } else if (what == "presets") {
        written = writePresets(*instance, argv[3]);
    } else {
        return usage();
    }
    if (!written) {
        std::fprintf(stderr, "plugin_dump: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
