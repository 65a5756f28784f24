/*
 * Parses a JSON text by recursive descent into a tree of JsonValue and looks up members in the
 * result. parseJson clears the target and hands it to a Reader, whose value method picks a parser
 * by the first character; arrays and objects call back into value for what they contain. The
 * parsers share one cursor, which moves only forward, and each leaves it just past what it
 * accepted. A false from any of them ends the whole parse, and the target then keeps whatever was
 * filled in before the failure.
 */
#include "tools/render/json.h"

#include <cstdlib>
#include <cstring>

namespace render {

namespace {

// Holds the text by reference, so the string must outlive the reader. One reader serves one parse,
// as the cursor is never reset.
class Reader {
public:
    explicit Reader(const std::string& source) : text(source) {}

    bool document(JsonValue& out) {
        if (!value(out, 0)) return false;
        skipSpace();
        // Anything but space after the value fails the parse: "1 2" stops with the cursor on the
        // 2.
        return at == text.size();
    }

private:
    // Deeper nesting than any descriptor has is refused rather than recursed into.
    static constexpr int kMaxDepth = 64;

    void skipSpace() {
        while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr) ++at;
    }

    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        // Near the end of the text compare sees a shorter piece, which cannot match, so "tru" is
        // refused without reading past the end.
        if (text.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }

    bool value(JsonValue& out, int depth) {
        // The outermost value has depth 0, so 65 nested arrays pass and the 66th, at depth 65, is
        // refused.
        if (depth > kMaxDepth) return false;
        skipSpace();
        if (at >= text.size()) return false;
        const char c = text[at];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.type = JsonValue::Type::String;
            return string(out.text);
        }
        if (literal("true")) {
            out.type = JsonValue::Type::Bool;
            out.boolean = true;
            return true;
        }
        if (literal("false")) {
            out.type = JsonValue::Type::Bool;
            // The flag is not written because every value is parsed into a fresh JsonValue, where
            // it is already false; null relies on the default type in the same way.
            return true;
        }
        if (literal("null")) return true;
        const char* begin = text.c_str() + at;
        char* end = nullptr;
        out.number = std::strtod(begin, &end);
        // No character consumed means no number either; this also catches a stray ']' or ','.
        if (end == begin) return false;
        out.type = JsonValue::Type::Number;
        at += static_cast<size_t>(end - begin);
        return true;
    }

    // Expects the cursor on the opening quote and appends to the target, which must therefore
    // start empty.
    bool string(std::string& out) {
        ++at; // opening quote
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size()) return false;
            const char e = text[at++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (at + 4 > text.size()) return false;
                const std::string hex = text.substr(at, 4);
                char* end = nullptr;
                const long code = std::strtol(hex.c_str(), &end, 16);
                // All four characters must be hex digits: "00g1" stops strtol after two and is
                // refused.
                if (end != hex.c_str() + 4) return false;
                out += code < 0x80 ? static_cast<char>(code) : '?';
                at += 4;
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool array(JsonValue& out, int depth) {
        out.type = JsonValue::Type::Array;
        ++at;
        skipSpace();
        if (at < text.size() && text[at] == ']') {
            ++at;
            return true;
        }
        while (true) {
            out.items.emplace_back();
            // The element is parsed in place. After a comma a value must follow, so "[1,]" fails
            // here.
            if (!value(out.items.back(), depth + 1)) return false;
            skipSpace();
            if (at >= text.size()) return false;
            if (text[at] == ']') {
                ++at;
                return true;
            }
            if (text[at++] != ',') return false;
        }
    }

    bool object(JsonValue& out, int depth) {
        out.type = JsonValue::Type::Object;
        ++at;
        skipSpace();
        if (at < text.size() && text[at] == '}') {
            ++at;
            return true;
        }
        while (true) {
            skipSpace();
            if (at >= text.size() || text[at] != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (at >= text.size() || text[at++] != ':') return false;
            // Repeated keys are all kept, in order; lookup returns the first.
            out.members.emplace_back(std::move(key), JsonValue{});
            if (!value(out.members.back().second, depth + 1)) return false;
            skipSpace();
            if (at >= text.size()) return false;
            if (text[at] == '}') {
                ++at;
                return true;
            }
            if (text[at++] != ',') return false;
        }
    }

    const std::string& text;
    size_t at = 0;
};

} // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // One shared null value outlives every call, so a chain of lookups through missing keys stays
    // valid and ends in null.
    static const JsonValue none;
    for (const auto& member : members)
        if (member.first == key) return member.second;
    return none;
}

bool parseJson(const std::string& text, JsonValue& out) {
    out = JsonValue{};
    return Reader(text).document(out);
}

} // namespace render
