// Fuzz target: parameter text typed by a user (request 27) and the value texts that follow.
//
// The first byte picks the parameter (indices outside the table included), the rest is the text.
// Every cell stays within 0..1; a text that is accepted leaves a value whose display text types
// back to itself; every value text fits the host's 32-byte field.
#include "tests/fuzz/fuzz_support.h"

using namespace rad::effectRequest;

namespace {

std::string valueText(fuzz::Session& session, int32_t index) {
    // Exactly the room the request may use (31 characters and a NUL), so a longer write is caught.
    std::vector<char> field(32, '\x7f');
    session.dispatch(kGetParamDisplay, index, 0, field.data());
    fuzz::require(std::memchr(field.data(), '\0', field.size()) != nullptr,
                  "a value text was not terminated within its field");
    return field.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::Session session;
    // Three indices below the table and three above it.
    const int32_t index = static_cast<int32_t>(data[0] % (tarnwel::param::Count + 6)) - 3;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const float before = rad::hostGetParameter(session.record(), index);
    const intptr_t stored =
        session.dispatch(kTextToParam, index, 0, const_cast<char*>(text.c_str()));
    fuzz::requireCellsInRange(session);
    if (stored == 0) {
        fuzz::require(rad::hostGetParameter(session.record(), index) == before,
                      "a refused text changed its parameter");
        return 0;
    }
    fuzz::require(index >= 0 && index < session.record()->numParams,
                  "a text was accepted for a parameter that does not exist");
    const std::string shown = valueText(session, index);
    fuzz::require(session.dispatch(kTextToParam, index, 0, const_cast<char*>(shown.c_str())) == 1,
                  "a displayed value text was refused");
    fuzz::require(valueText(session, index) == shown,
                  "a displayed value text typed back showed another text");
    return 0;
}
