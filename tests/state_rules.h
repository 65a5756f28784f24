// An independent reading of the state block's walk, used as the oracle of the torture suite and
// of the state-block fuzzer: given any bytes, it says whether the plug-in must accept them.
//
// The rules: at least 12 bytes starting with "MPCP"; then `count` entries, each an id length
// byte, the id, a float32 plain value and, from version 2 on, a float32 normalised value. A block
// that ends inside an entry, or before `count` entries were read, is refused. Whatever follows
// the last entry (the extra section, complete or not) does not affect the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace state_rules {

inline uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline bool accepted(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 12 || std::memcmp(data, "MPCP", 4) != 0) return false;
    const bool withNormalised = readU32(data + 4) >= 2;
    const uint32_t count = readU32(data + 8);
    const size_t entryTail = withNormalised ? 8 : 4;
    // Written as remaining-byte checks so that no sum can wrap, whatever the count.
    size_t remaining = size - 12;
    size_t p = 12;
    for (uint32_t j = 0; j < count; ++j) {
        if (remaining == 0) return false;
        const size_t length = data[p];
        if (remaining < 1 + length + entryTail) return false;
        p += 1 + length + entryTail;
        remaining -= 1 + length + entryTail;
    }
    return true;
}

} // namespace state_rules
