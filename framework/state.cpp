// The state block hosts keep in their projects: "MPCP", version, parameters by id with plain and
// normalised values, then product bytes. Little-endian, no padding, on every build.
//
// Blocks come from project files moved between machines and versions, so reading never trusts a
// length: every field is bounds-checked against the data before it is read.
#include "framework/plugin.h"

#include <cmath>
#include <cstring>

namespace rad {

namespace {

constexpr uint8_t kMagic[4] = {'M', 'P', 'C', 'P'};
constexpr uint32_t kWrittenVersion = 2;

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    appendU32(out, bits);
}

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float readF32(const uint8_t* p) {
    const uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

const std::vector<uint8_t>& Plugin::buildStateBlock() {
    stateBuffer.clear();
    for (const uint8_t byte : kMagic) stateBuffer.push_back(byte);
    appendU32(stateBuffer, kWrittenVersion);
    appendU32(stateBuffer, static_cast<uint32_t>(params.size()));
    for (int32_t i = 0; i < numParameters(); ++i) {
        const std::string& id = params[static_cast<size_t>(i)].id;
        const size_t length = id.size() < 255 ? id.size() : 255;
        stateBuffer.push_back(static_cast<uint8_t>(length));
        stateBuffer.insert(stateBuffer.end(), id.begin(),
                           id.begin() + static_cast<ptrdiff_t>(length));
        appendF32(stateBuffer, plainValue(i));
        appendF32(stateBuffer, cell(i).load(std::memory_order_relaxed));
    }
    std::vector<uint8_t> extra;
    saveExtraState(extra);
    appendU32(stateBuffer, static_cast<uint32_t>(extra.size()));
    stateBuffer.insert(stateBuffer.end(), extra.begin(), extra.end());
    return stateBuffer;
}

namespace {

// Walks the entries of a block whose header was checked, calling entry(id, length, plain,
// normalised) for each; false for a block that ends inside an entry or before `count` entries.
// end receives the offset just past the last entry.
template <typename Entry>
bool walkEntries(const uint8_t* data, size_t size, Entry&& entry, size_t& end) {
    const uint32_t blockVersion = readU32(data + 4);
    const uint32_t count = readU32(data + 8);
    const bool hasNormalised = blockVersion >= 2;
    // p never exceeds size and each step adds at most 264, so the sums below cannot overflow.
    size_t p = 12;
    for (uint32_t j = 0; j < count; ++j) {
        if (p >= size) return false;
        const size_t length = data[p];
        const char* id = reinterpret_cast<const char*>(data + p + 1);
        const size_t k = p + 1 + length;
        if (k + 4 > size) return false;
        p = k + 4;
        const float plain = readF32(data + k);
        float normalised = 0.0f;
        if (hasNormalised) {
            if (k + 8 > size) return false;
            normalised = readF32(data + k + 4);
            p = k + 8;
        }
        entry(id, length, plain, hasNormalised, normalised);
    }
    end = p;
    return true;
}

bool headerReadable(const uint8_t* data, size_t size) {
    return data != nullptr && size >= 12 && std::memcmp(data, kMagic, 4) == 0;
}

} // namespace

bool Plugin::stateBlockReadable(const uint8_t* data, size_t size) {
    size_t end = 0;
    return headerReadable(data, size) &&
           walkEntries(
               data, size, [](const char*, size_t, float, bool, float) {}, end);
}

bool Plugin::applyStateBlock(const uint8_t* data, size_t size) {
    if (!headerReadable(data, size)) return false;
    const uint8_t mask = lockMask();

    const auto store = [&](const char* id, size_t length, float plain, bool hasNormalised,
                           float normalised) {
        const int32_t index = findParameter(id, length);
        if (index < 0 || isLocked(index, mask)) return;
        // A plain value that is not a number names no value (and a switch would read it as
        // off): the entry is skipped and the parameter keeps the value it has.
        if (std::isnan(plain)) return;
        const ParamInfo& info = params[static_cast<size_t>(index)];

        bool useNormalised = false;
        if (hasNormalised && normalised >= 0.0f && normalised <= 1.0f) {
            const float m = toPlain(info, normalised);
            useNormalised = std::fabs(m - plain) <= (std::fabs(plain) + 1.0f) * 0.0001f;
        }
        storeNormalised(index, useNormalised ? (normalised < 1.0f ? normalised : 1.0f)
                                             : toNormalised(info, plain));
    };
    size_t p = 0;
    if (!walkEntries(data, size, store, p)) return false;

    if (p + 4 <= size) {
        const uint32_t extraLength = readU32(data + p);
        if (extraLength != 0 && extraLength <= size - p - 4)
            loadExtraState(data + p + 4, extraLength);
    }
    requestReset();
    return true;
}

} // namespace rad
