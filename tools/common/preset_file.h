// Preset files as VST 2 hosts exchange them, in the forms that carry the plug-in's state block
// as an opaque chunk: a program file (.fxp, 'FPCh') and a bank file (.fxb, 'FBCh'). Every field is
// a big-endian 32-bit value:
//
//   .fxp  'CcnK' byteSize 'FPCh' version=1 fxID fxVersion numPrograms=1 prgName[28]
//         chunkSize chunk
//   .fxb  'CcnK' byteSize 'FBCh' version=2 fxID fxVersion numPrograms currentProgram
//         reserved[124]=0 chunkSize chunk
//
// byteSize counts the bytes after itself (file size - 8); the chunk is what request 23 returns.
// Anything that does not start with 'CcnK' is taken as a bare state block. The files come from
// other machines and hosts, so reading checks every length against the file before using it.
#pragma once

#include "tools/host/vst_host.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tools {

enum class PresetForm { StateBlock, Program, Bank };

struct Preset {
    PresetForm form = PresetForm::StateBlock;
    int32_t fxId = 0;
    int32_t fxVersion = 0;
    int32_t numPrograms = 1;
    int32_t currentProgram = 0;
    std::string programName;
    std::vector<uint8_t> chunk;
};

constexpr size_t kProgramHeaderSize = 60;
constexpr size_t kBankHeaderSize = 160;
constexpr size_t kProgramNameRoom = 28;

inline int32_t fourCharacters(const char* text) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}

// An identifier as four characters where they are printable, else as a number.
inline std::string identifierText(int32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>(static_cast<uint32_t>(id) >> shift & 0xFFu);
        if (c < 0x20 || c > 0x7E) return std::to_string(id);
        text += c;
    }
    return "'" + text + "'";
}

// The form a file name asks for: .fxp and .fxb in any case, a bare state block otherwise.
inline PresetForm presetFormForPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return PresetForm::StateBlock;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == "fxp") return PresetForm::Program;
    if (extension == "fxb") return PresetForm::Bank;
    return PresetForm::StateBlock;
}

namespace presetDetail {

inline void put(std::vector<uint8_t>& out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline int32_t get(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(in[at]) << 24 | static_cast<uint32_t>(in[at + 1]) << 16 |
        static_cast<uint32_t>(in[at + 2]) << 8 | static_cast<uint32_t>(in[at + 3]));
}

} // namespace presetDetail

// The file bytes of a preset in its form (a state block is written as it is).
inline std::vector<uint8_t> encodePreset(const Preset& preset) {
    using presetDetail::put;
    if (preset.form == PresetForm::StateBlock) return preset.chunk;
    const bool bank = preset.form == PresetForm::Bank;
    const size_t header = bank ? kBankHeaderSize : kProgramHeaderSize;
    std::vector<uint8_t> out;
    out.reserve(header + preset.chunk.size());
    put(out, fourCharacters("CcnK"));
    put(out, static_cast<int32_t>(header + preset.chunk.size() - 8));
    put(out, fourCharacters(bank ? "FBCh" : "FPCh"));
    put(out, bank ? 2 : 1);
    put(out, preset.fxId);
    put(out, preset.fxVersion);
    put(out, bank ? preset.numPrograms : 1);
    if (bank) {
        put(out, preset.currentProgram);
        out.insert(out.end(), 124, 0);
    } else {
        // The name is cut to 27 bytes; the rest of the field, its terminator included, is zero.
        char name[kProgramNameRoom] = {};
        std::strncpy(name, preset.programName.c_str(), kProgramNameRoom - 1);
        out.insert(out.end(), name, name + kProgramNameRoom);
    }
    put(out, static_cast<int32_t>(preset.chunk.size()));
    out.insert(out.end(), preset.chunk.begin(), preset.chunk.end());
    return out;
}

// Reads preset file bytes. Returns false with `why` filled when the file starts like a preset
// file but its header does not hold together.
inline bool decodePreset(const std::vector<uint8_t>& bytes, Preset& preset, std::string& why) {
    using presetDetail::get;
    preset = Preset{};
    if (bytes.size() < 4 || get(bytes, 0) != fourCharacters("CcnK")) {
        preset.chunk = bytes;
        return true;
    }
    if (bytes.size() < 12) {
        why = "the preset header is cut short";
        return false;
    }
    const int32_t kind = get(bytes, 8);
    if (kind == fourCharacters("FxCk") || kind == fourCharacters("FxBk")) {
        why = "it holds a list of parameter values, not a state block (only 'FPCh' and 'FBCh' "
              "presets are read)";
        return false;
    }
    const bool bank = kind == fourCharacters("FBCh");
    if (!bank && kind != fourCharacters("FPCh")) {
        why = "it is no program or bank preset (" + identifierText(kind) + " after 'CcnK')";
        return false;
    }
    const size_t header = bank ? kBankHeaderSize : kProgramHeaderSize;
    if (bytes.size() < header) {
        why = "the preset header is cut short";
        return false;
    }
    if (static_cast<uint32_t>(get(bytes, 4)) != bytes.size() - 8) {
        why = "its size field says " + std::to_string(static_cast<uint32_t>(get(bytes, 4))) +
              " bytes follow, but " + std::to_string(bytes.size() - 8) + " do";
        return false;
    }
    const int32_t version = get(bytes, 12);
    if (version != 1 && version != 2) {
        why = "unknown preset format version " + std::to_string(version);
        return false;
    }
    const auto chunkSize = static_cast<uint32_t>(get(bytes, header - 4));
    if (chunkSize != bytes.size() - header) {
        why = "its chunk size field says " + std::to_string(chunkSize) + " bytes, but " +
              std::to_string(bytes.size() - header) + " follow";
        return false;
    }
    preset.form = bank ? PresetForm::Bank : PresetForm::Program;
    preset.fxId = get(bytes, 16);
    preset.fxVersion = get(bytes, 20);
    preset.numPrograms = get(bytes, 24);
    if (bank) {
        preset.currentProgram = get(bytes, 28);
    } else {
        const auto* name = reinterpret_cast<const char*>(bytes.data() + 28);
        preset.programName.assign(name, strnlen(name, kProgramNameRoom));
    }
    preset.chunk.assign(bytes.begin() + static_cast<ptrdiff_t>(header), bytes.end());
    return true;
}

// The instance's state in a preset of the given form: its identity, its current program's name
// and number, and its state block (a program file asks for the program's chunk).
inline Preset capturePreset(host::Instance& plugin, PresetForm form) {
    Preset preset;
    preset.form = form;
    preset.fxId = plugin.record()->uniqueId;
    preset.fxVersion = plugin.record()->version;
    preset.numPrograms = plugin.numPrograms();
    preset.currentProgram = static_cast<int32_t>(plugin.dispatch(rad::effectRequest::kGetProgram));
    preset.programName = plugin.text(rad::effectRequest::kGetProgramName, 0, 64);
    preset.chunk = plugin.saveState(form == PresetForm::Program);
    return preset;
}

} // namespace tools
