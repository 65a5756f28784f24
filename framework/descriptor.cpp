// The 'MPcs' vendor call: a one-line JSON description of the plug-in for host-side tools, and
// setting or reading every parameter's plain value at once.
#include "framework/plugin.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace rad {

namespace {

void appendNumber(std::string& out, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    out += text;
}

// Control bytes become \u00XX, a quote and a backslash get a backslash; all other bytes are
// copied as they are, so the text stays valid JSON for any name a product declares.
void appendString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            out += escape;
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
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
    case ParamKind::Int: return "int";
    case ParamKind::Bool: return "bool";
    case ParamKind::Choice: return "choice";
    default: return "float";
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
        appendNumber(out, p.min);
        out += ',';
        appendKey(out, "max");
        appendNumber(out, p.max);
        out += ',';
        appendKey(out, "default");
        appendNumber(out, p.defaultValue);
        out += ',';
        appendKey(out, "skew");
        appendNumber(out, p.skew);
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
            appendNumber(out, programs[i].values[v]);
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
        // A value that is not a number leaves its parameter as it is.
        storeNormalised(i, toNormalised(params[static_cast<size_t>(i)], plain));
    }
    resetPending.store(true, std::memory_order_release);
    return count;
}

int32_t Plugin::getAllValues(float* values) const {
    for (int32_t i = 0; i < numParameters(); ++i) values[i] = plainValue(i);
    return numParameters();
}

int32_t Plugin::handleDescriptorCall(int32_t subCommand, void* ptr) {
    if (ptr == nullptr) return 0;
    switch (subCommand) {
    case 1: {
        const std::string& text = describe();
        *static_cast<const char**>(ptr) = text.c_str();
        return static_cast<int32_t>(text.size());
    }
    case 2:
        return setAllValues(ptr);
    case 3:
        return getAllValues(static_cast<float*>(ptr));
    default:
        return 0;
    }
}

} // namespace rad
