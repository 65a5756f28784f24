// A small JSON reader for plug-in descriptors: objects, arrays, strings with the usual escapes
// (\uXXXX below 0x80 only, others kept as '?'), numbers, true, false and null. Enough for the
// texts plug-ins write about themselves; not a general validator.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace render {

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;                           // Array
    std::vector<std::pair<std::string, JsonValue>> members; // Object, in order

    // The member's value, or a null value when there is none (or this is not an object).
    const JsonValue& operator[](const std::string& key) const;
};

// Returns false when the text is not one well-formed JSON value.
bool parseJson(const std::string& text, JsonValue& out);

} // namespace render
