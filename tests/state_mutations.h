// Mutations of valid state blocks, shared by every binding's hostile-state tests: bit flips, byte
// changes, truncations, insertions and splices, and floats that are not numbers or lie outside
// every range written over any four bytes.
#pragma once

#include "tests/torture_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace torture {

// One to four mutations of a block drawn from `valid` (four blocks).
inline std::vector<uint8_t> mutatedBlock(const std::vector<std::vector<uint8_t>>& valid,
                                         Random& random) {
    const uint8_t kSpecialFloats[][4] = {
        {0x00, 0x00, 0xC0, 0x7F}, // NaN
        {0x00, 0x00, 0x80, 0x7F}, // +inf
        {0x00, 0x00, 0x80, 0xFF}, // -inf
        {0x01, 0x00, 0x00, 0x00}, // smallest subnormal
        {0xFF, 0xFF, 0x7F, 0x7F}, // largest float
        {0x00, 0x00, 0x80, 0xBF}, // -1
        {0x00, 0x00, 0x00, 0x40}, // 2
    };
    std::vector<uint8_t> block = valid[static_cast<size_t>(random.below(4))];
    const int32_t steps = 1 + random.below(4);
    for (int32_t s = 0; s < steps && !block.empty(); ++s) {
        const auto at = static_cast<size_t>(random.below(static_cast<int32_t>(block.size())));
        switch (random.below(6)) {
        case 0:
            block[at] ^= static_cast<uint8_t>(1u << random.below(8));
            break;
        case 1:
            block[at] = static_cast<uint8_t>(random.next());
            break;
        case 2:
            block.resize(at);
            break;
        case 3:
            block.insert(block.begin() + static_cast<ptrdiff_t>(at),
                         static_cast<size_t>(1 + random.below(12)),
                         static_cast<uint8_t>(random.next()));
            break;
        case 4: {
            const auto& other = valid[static_cast<size_t>(random.below(4))];
            const auto from = static_cast<size_t>(random.below(static_cast<int32_t>(other.size())));
            block.resize(at);
            block.insert(block.end(), other.begin() + static_cast<ptrdiff_t>(from), other.end());
            break;
        }
        default:
            if (at + 4 <= block.size())
                std::memcpy(block.data() + at, kSpecialFloats[random.below(7)], 4);
            break;
        }
    }
    return block;
}

} // namespace torture
