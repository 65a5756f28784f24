// Command-line options of the host-side tools: "--name=value" and "--name value" are both
// accepted for an option with a value; a switch takes none.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tools {

struct OptionArgument {
    std::string name;        // the argument up to '=' for "--name=value", else the whole argument
    std::string inlineValue; // the text after '='
    bool hasInline = false;
};

inline OptionArgument splitOption(const std::string& arg) {
    OptionArgument option{arg, {}, false};
    if (arg.rfind("--", 0) == 0) {
        const size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            option.inlineValue = arg.substr(eq + 1);
            option.name = arg.substr(0, eq);
            option.hasInline = true;
        }
    }
    return option;
}

// The option's value: its inline value, or the next argument (advancing i). Throws Error.
template <typename Error>
std::string optionValue(const OptionArgument& option, int argc, char** argv, int& i) {
    if (option.hasInline) return option.inlineValue;
    if (i + 1 >= argc) throw Error(option.name + " needs a value (see --help)");
    return argv[++i];
}

template <typename Error> void noValue(const OptionArgument& option) {
    if (option.hasInline) throw Error(option.name + " takes no value");
}

// A number typed for an option: the whole text, finite. Throws Error.
template <typename Error> double parseNumber(const std::string& option, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        throw Error(option + " expects a number, not '" + text + "'");
    return value;
}

// A whole number from low to high typed for an option. Throws Error.
template <typename Error>
int parseWhole(const std::string& option, const std::string& text, int low, int high) {
    const double value = parseNumber<Error>(option, text);
    if (value != std::floor(value) || value < low || value > high)
        throw Error(option + " expects a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + text + "'");
    return static_cast<int>(value);
}

} // namespace tools
