// Command-line options of the host-side tools: "--name=value" and "--name value" are both
// accepted for an option with a value; a switch takes none.
#pragma once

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

} // namespace tools
