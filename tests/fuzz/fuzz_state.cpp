// Fuzz target: the state block a host restores from a project (request 24).
//
// Any bytes: accepted exactly when the block's walk says so, every value cell stays within 0..1,
// and the state saved afterwards restores on a fresh instance to the same bytes.
#include "tests/fuzz/fuzz_support.h"
#include "tests/state_rules.h"

using namespace rad::effectRequest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Session session;
    // An exact copy, so that a read one byte past the block is caught; a host never hands null.
    std::vector<uint8_t> block(data, data + size);
    uint8_t empty = 0;
    uint8_t* bytes = block.empty() ? &empty : block.data();
    const intptr_t answer = session.dispatch(kSetState, 0, static_cast<intptr_t>(size), bytes);
    fuzz::require(answer == (state_rules::accepted(bytes, size) ? 1 : 0),
                  "the state block was answered against its rules");
    fuzz::requireCellsInRange(session);

    void* saved = nullptr;
    const intptr_t length = session.dispatch(kGetState, 0, 0, &saved);
    fuzz::require(length > 0 && saved != nullptr, "no state block was saved");
    const std::vector<uint8_t> first(static_cast<const uint8_t*>(saved),
                                     static_cast<const uint8_t*>(saved) + length);
    fuzz::Session fresh;
    fuzz::require(fresh.dispatch(kSetState, 0, length, const_cast<uint8_t*>(first.data())) == 1,
                  "a saved state block was refused");
    void* again = nullptr;
    const intptr_t againLength = fresh.dispatch(kGetState, 0, 0, &again);
    fuzz::require(againLength == length && std::memcmp(again, first.data(), first.size()) == 0,
                  "save, load and save again gave different bytes");
    return 0;
}
