// The 'MPcs' vendor call: a one-line JSON description of the plug-in for host-side tools, and
// setting or reading every parameter's plain value at once.
#include "framework/plugin.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace rad {

namespace {

void appendNumber(std::string& out, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    out += text;
}

// Length of the well-formed UTF-8 sequence that starts at text[at], or 0 when the bytes there
// do not form one (a stray continuation byte, a cut sequence, an overlong form, a surrogate).
size_t utf8SequenceLength(const std::string& text, size_t at) {
    const auto byteAt = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byteAt(at);
    size_t length = 0;
    unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byteAt(at + 1) < lo || byteAt(at + 1) > hi) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byteAt(at + i) < 0x80 || byteAt(at + i) > 0xBF) return 0;
    return length;
}

// Control bytes become \u00XX, a quote and a backslash get a backslash, and all other bytes are
// copied as they are. JSON text is UTF-8, so a byte from 128 up that is not part of a well-formed
// UTF-8 sequence (a Latin-1 character in a product's name, say) is written as \u00XX as well:
// copied raw it would make the whole descriptor unreadable for a JSON parser.
void appendString(std::string& out, const std::string& text) {
    const auto appendEscaped = [&out](unsigned byte) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        out += escape;
    };
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32) {
            appendEscaped(byte);
        } else if (byte < 128) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        } else if (const size_t length = utf8SequenceLength(text, i)) {
            out.append(text, i, length);
            i += length;
            continue;
        } else {
            appendEscaped(byte);
        }
        ++i;
    }
    out += '"';
}

void appendKey(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

const char* kindText(ParamKind kind) {
    switch (kind) {
    case ParamKind::Int:
        return "int";
    case ParamKind::Bool:
        return "bool";
    case ParamKind::Choice:
        return "choice";
    default:
        return "float";
    }
}

} // namespace

const std::string& Plugin::describe() {
    std::string& out = descriptorText;
    out.clear();
    out += "{\"sdkTools\":1,";
    appendKey(out, "name");
    appendString(out, name != nullptr ? name : "");
    out += ',';
    appendKey(out, "vendor");
    appendString(out, vendor != nullptr ? vendor : "");
    out += ',';
    appendKey(out, "uniqueId");
    char id[16];
    std::snprintf(id, sizeof id, "%u", static_cast<unsigned>(static_cast<uint32_t>(uniqueId)));
    out += id;
    out += ',';
    appendKey(out, "version");
    appendNumber(out, version);
    out += ',';
    appendKey(out, "isInstrument");
    out += isInstrument ? "true" : "false";
    out += ',';
    appendKey(out, "mpe");
    out += mpeEnabledParam >= 0 ? "true" : "false";
    out += ',';
    appendKey(out, "numInputs");
    appendNumber(out, numInputs);
    out += ',';
    appendKey(out, "numOutputs");
    appendNumber(out, numOutputs);
    out += ',';
    appendKey(out, "params");
    out += '[';
    for (size_t i = 0; i < params.size(); ++i) {
        const ParamInfo& p = params[i];
        if (i != 0) out += ',';
        out += '{';
        appendKey(out, "index");
        appendNumber(out, static_cast<double>(static_cast<uint32_t>(i)));
        out += ',';
        appendKey(out, "id");
        appendString(out, p.id);
        out += ',';
        appendKey(out, "name");
        appendString(out, p.name);
        out += ',';
        appendKey(out, "unit");
        appendString(out, p.unit);
        out += ',';
        appendKey(out, "kind");
        out += '"';
        out += kindText(p.kind);
        out += "\",";
        appendKey(out, "min");
        appendNumber(out, static_cast<double>(p.min));
        out += ',';
        appendKey(out, "max");
        appendNumber(out, static_cast<double>(p.max));
        out += ',';
        appendKey(out, "default");
        appendNumber(out, static_cast<double>(p.defaultValue));
        out += ',';
        appendKey(out, "skew");
        appendNumber(out, static_cast<double>(p.skew));
        out += ',';
        appendKey(out, "log");
        out += p.log ? "true" : "false";
        out += ',';
        appendKey(out, "decimals");
        appendNumber(out, p.decimals);
        out += ',';
        appendKey(out, "choices");
        out += '[';
        for (size_t c = 0; c < p.choices.size(); ++c) {
            if (c != 0) out += ',';
            appendString(out, p.choices[c]);
        }
        out += "]}";
    }
    out += "],";
    appendKey(out, "programs");
    out += '[';
    for (size_t i = 0; i < programs.size(); ++i) {
        if (i != 0) out += ',';
        out += '{';
        appendKey(out, "name");
        appendString(out, programs[i].name);
        out += ',';
        appendKey(out, "values");
        out += '[';
        for (size_t v = 0; v < programs[i].values.size(); ++v) {
            if (v != 0) out += ',';
            appendNumber(out, static_cast<double>(programs[i].values[v]));
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

int32_t Plugin::setAllValues(const void* record) {
    int32_t count;
    std::memcpy(&count, record, sizeof count);
    if (count != numParameters()) return 0;
    const auto* values = static_cast<const uint8_t*>(record) + sizeof(int32_t);
    for (int32_t i = 0; i < count; ++i) {
        float plain;
        std::memcpy(&plain, values + static_cast<size_t>(i) * sizeof(float), sizeof plain);
        // A value that is not a number leaves its parameter as it is (a switch would read it
        // as off).
        if (std::isnan(plain)) continue;
        storeNormalised(i, toNormalised(params[static_cast<size_t>(i)], plain));
    }
    requestReset();
    return count;
}

int32_t Plugin::getAllValues(float* values) const {
    for (int32_t i = 0; i < numParameters(); ++i) values[i] = plainValue(i);
    return numParameters();
}

int32_t Plugin::handleDescriptorCall(int32_t subCommand, void* ptr) {
    if (ptr == nullptr) return 0;
    switch (subCommand) {
    case descriptorCall::kDescribe: {
        const std::string& text = describe();
        *static_cast<const char**>(ptr) = text.c_str();
        return static_cast<int32_t>(text.size());
    }
    case descriptorCall::kSetAllValues:
        return setAllValues(ptr);
    case descriptorCall::kGetAllValues:
        return getAllValues(static_cast<float*>(ptr));
    default:
        return 0;
    }
}

} // namespace rad
