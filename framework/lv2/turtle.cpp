/*
 * Turns a product's record and a plug-in's tables into the Turtle texts of an LV2 bundle:
 * manifest, plug-in description and presets. describeBundle() drives the work and checks first; at
 * a fault it returns empty texts and the reason in its error argument. That order matters, because
 * the writers put ids into the text unescaped and index groups and choice labels without bounds
 * checks, relying on what the checks established. Port indices come from portLayout(), which the
 * running instance also uses to sort out connectPort() calls, so description and binding agree on
 * every index.
 */
#include "framework/lv2/turtle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace rad::lv2 {

namespace {

// Opens each of the three texts, since prefixes declared in one Turtle document do not reach
// another. A writer that uses a new vocabulary needs its prefix added here, or the document will
// not parse.
const char* const kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                              "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                              "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                              "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix mod: <http://moddevices.com/ns/mod#> .\n"
                              "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                              "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                              "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                              "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                              "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                              "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
                              "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                              "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// Makes a Turtle string literal, quotes included. Quote, backslash and line breaks would end or
// break a short literal, so they are escaped; other bytes, UTF-8 among them, pass unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Lower-cases ASCII letters, keeps digits and turns each run of anything else into one hyphen,
// with none at either end: "Big Hall (Dark)" gives "big-hall-dark". A name with no ASCII letter or
// digit gives an empty string, which presetUri() allows for.
std::string slug(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep)
            out += c;
        else if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// LV2 symbols follow the rule of C identifiers: ASCII letters, digits and underscores, with no
// digit first. controlPort() writes ids between plain quotes without quoted(), which holds only
// because ids that fail here are refused beforehand.
bool validSymbol(const std::string& id) {
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// The units vocabulary's resource for a parameter's unit text; null where none fits.
const char* unitResource(const std::string& unit) {
    // The match is exact, case included. A unit not listed leaves the port without a units:unit
    // line, so the host shows a bare number.
    if (unit == "ms") return "units:ms";
    if (unit == "s") return "units:s";
    if (unit == "Hz") return "units:hz";
    if (unit == "dB") return "units:db";
    if (unit == "%") return "units:pc";
    return nullptr;
}

// Two channels are told apart as left and right, any other count by numbers from 1: the symbols of
// a stereo input are in_l and in_r, that of a mono one is in_1. checkSymbols() reserves the names
// through this same function, so a change here carries over to the check.
std::string channelSuffix(int32_t channel, int32_t count, bool symbol) {
    if (count == 2) return symbol ? (channel == 0 ? "_l" : "_r") : (channel == 0 ? " L" : " R");
    return (symbol ? "_" : " ") + std::to_string(channel + 1);
}

// Each port begins with its own separating comma, the very first one too; describeBundle() cuts
// that one off. Thus a product without inputs, an instrument for instance, needs no special case.
void audioPorts(std::string& out, uint32_t first, int32_t count, bool input) {
    for (int32_t c = 0; c < count; ++c) {
        const std::string base = input ? "in" : "out";
        out += " , [\n        a lv2:AudioPort , " +
               std::string(input ? "lv2:InputPort" : "lv2:OutputPort") + " ;\n";
        out += "        lv2:index " + std::to_string(first + static_cast<uint32_t>(c)) + " ;\n";
        out += "        lv2:symbol \"" + base + channelSuffix(c, count, true) + "\" ;\n";
        out += "        lv2:name \"" + std::string(input ? "In" : "Out") +
               channelSuffix(c, count, false) + "\"\n    ]";
    }
}

// Display labels win over the choice texts when there are any. Indexing by k is in range because
// checkChoiceLabels() has required one label per choice.
const std::string& choiceLabel(const ParamInfo& info, size_t k) {
    return info.choiceLabels.empty() ? info.choices[k] : info.choiceLabels[k];
}

// Runs of spaces and spaces at either end yield no empty words, and a null text yields an empty
// list, which checkIdentity() then reports for the classes.
std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    std::string word;
    for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
        if (*c != ' ') {
            word += *c;
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    // The last word has no space after it to push it out.
    if (!word.empty()) out.push_back(word);
    return out;
}

// Used both where the group is defined and where a port refers to it; the two must be the same
// string, or the port points at a group nobody described.
std::string groupUri(const Product& product, const PortGroup& group) {
    return "<" + std::string(product.uri) + "#group-" + group.symbol + ">";
}

std::string bankUri(const Product& product, const PresetBank& bank) {
    return "<" + std::string(product.uri) + "#bank-" + bank.symbol + ">";
}

// The record's brand, label and classes, as platforms read them; empty when they hold.
std::string checkIdentity(const Product& product) {
    // A null text counts as length 0, so a missing brand or label is refused like an empty one,
    // and quoted() never receives a null for them.
    const auto length = [](const char* text) { return text == nullptr ? 0 : std::strlen(text); };
    if (length(product.brand) == 0 || length(product.brand) > 11)
        return "the brand must have 1 to 11 characters";
    if (length(product.label) == 0 || length(product.label) > 16)
        return "the label must have 1 to 16 characters";
    if (words(product.classes).empty()) return "the product names no plug-in class";
    return {};
}

// One label per choice, none the start of another; empty when they hold.
std::string checkChoiceLabels(const ParamInfo& info) {
    const std::vector<std::string>& labels =
        info.choiceLabels.empty() ? info.choices : info.choiceLabels;
    // The sizes must match before any label is written, as choiceLabel() indexes the labels by the
    // choice's number. A parameter with neither choices nor labels passes.
    if (labels.size() != info.choices.size())
        return "parameter '" + info.id + "' has " + std::to_string(labels.size()) +
               " choice labels for " + std::to_string(info.choices.size()) + " choices";
    // Hosts that match a label by its start (Ardour's LV2 editor) would drop the longer one.
    for (const std::string& a : labels)
        for (const std::string& b : labels)
            if (&a != &b && b.compare(0, a.size(), a) == 0)
                return "parameter '" + info.id + "': the choice label '" + a +
                       "' starts the label '" + b + "'";
    return {};
}

// Every parameter in exactly one group when there are groups; groupOf gets each one's group.
std::string checkGroups(const Product& product, const Plugin& plugin,
                        std::vector<std::string>& groupOf) {
    // Sized even when the product has no groups, because describeBundle() looks up an entry for
    // every parameter. An empty entry means that no pg:group line is written.
    groupOf.assign(plugin.params.size(), std::string());
    for (int32_t g = 0; g < product.numGroups; ++g) {
        const PortGroup& group = product.groups[g];
        if (!validSymbol(group.symbol)) return std::string("group symbol '") + group.symbol + "'";
        for (const std::string& id : words(group.members)) {
            const int32_t index = plugin.findParameter(id);
            if (index < 0)
                return "group '" + std::string(group.symbol) + "' names no parameter " + id;
            // The slot doubles as the record of membership: a parameter that already holds a group
            // URI has been claimed, so a second mention is refused.
            std::string& slot = groupOf[static_cast<size_t>(index)];
            if (!slot.empty()) return "parameter '" + id + "' is in two groups";
            slot = groupUri(product, group);
        }
    }
    if (product.numGroups > 0)
        for (size_t i = 0; i < groupOf.size(); ++i)
            if (groupOf[i].empty()) return "parameter '" + plugin.params[i].id + "' is in no group";
    return {};
}

// What the product's LV2 record and tables would describe wrongly; empty when nothing.
std::string checkProduct(const Product& product, const Plugin& plugin,
                         std::vector<std::string>& groupOf) {
    if (std::string fault = checkIdentity(product); !fault.empty()) return fault;
    for (const ParamInfo& info : plugin.params)
        if (std::string fault = checkChoiceLabels(info); !fault.empty()) return fault;
    if (std::string fault = checkGroups(product, plugin, groupOf); !fault.empty()) return fault;
    // With banks present, their sizes must add up to the number of programs: banks of 8 and 4 fit
    // exactly 12 programs. describePresets() hands out programs by running count and depends on
    // this sum.
    int32_t banked = 0;
    for (int32_t b = 0; b < product.numBanks; ++b) banked += product.banks[b].programs;
    if (product.numBanks > 0 && banked != static_cast<int32_t>(plugin.programs.size()))
        return "the banks hold " + std::to_string(banked) + " programs of " +
               std::to_string(plugin.programs.size());
    return {};
}

void controlPort(std::string& out, uint32_t index, const ParamInfo& info,
                 const std::string& group) {
    // Switches, integers and choices get their bounds written as integers ("1"), Float parameters
    // as decimals ("1.0").
    const bool whole = info.kind != ParamKind::Float;
    out += " , [\n        a lv2:ControlPort , lv2:InputPort ;\n";
    out += "        lv2:index " + std::to_string(index) + " ;\n";
    out += "        lv2:symbol \"" + info.id + "\" ;\n";
    out += "        lv2:name " + quoted(info.name) + " ;\n";
    out += "        lv2:default " + numberText(info.defaultValue, !whole) + " ;\n";
    out += "        lv2:minimum " + numberText(info.min, !whole) + " ;\n";
    // The statement is left open here: each optional clause below starts with its own semicolon,
    // so any mix of them stays valid and only the closing bracket ends the port.
    out += "        lv2:maximum " + numberText(info.max, !whole);
    switch (info.kind) {
    case ParamKind::Bool:
        out += " ;\n        lv2:portProperty lv2:toggled";
        break;
    case ParamKind::Int:
        out += " ;\n        lv2:portProperty lv2:integer";
        break;
    case ParamKind::Choice:
        out += " ;\n        lv2:portProperty lv2:integer , lv2:enumeration";
        // A scale point's value is the choice's index, so with three choices the host sends 0, 1
        // or 2. The first point names the predicate, and later ones join it with commas.
        for (size_t k = 0; k < info.choices.size(); ++k)
            out += std::string(k == 0 ? " ;\n        lv2:scalePoint" : " ,") + " [\n" +
                   "            rdfs:label " + quoted(choiceLabel(info, k)) + " ;\n" +
                   "            rdf:value " + std::to_string(k) + "\n        ]";
        break;
    case ParamKind::Float:
        // A logarithmic scale has no place for zero or negative values, so the hint is dropped
        // unless both bounds are positive.
        if (info.log && info.min > 0.0f && info.max > 0.0f)
            out += " ;\n        lv2:portProperty pprops:logarithmic";
        break;
    }
    if (const char* unit = unitResource(info.unit))
        out += " ;\n        units:unit " + std::string(unit);
    // May be a second lv2:portProperty line in the same port; Turtle adds the values together
    // rather than replacing the first.
    if (!info.automatable) out += " ;\n        lv2:portProperty pprops:notAutomatic";
    if (!group.empty()) out += " ;\n        pg:group " + group;
    out += "\n    ]";
}

} // namespace

// Finds a short decimal text that reads back as exactly the same float, without an exponent.
// checkSymbols() has refused non-finite bounds before controlPort() brings them here.
std::string numberText(float value, bool decimal) {
    char text[96] = "0";
    bool found = false;
    // Nine significant digits tell any two floats apart, so trying 1 to 9 finds the shortest. Text
    // with an exponent is passed over: 20000 gives "2e+04" up to precision 4 and is accepted as
    // "20000" at 5.
    for (int precision = 1; precision <= 9 && !found; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
        found =
            std::strtof(text, nullptr) == value && std::string(text).find('e') == std::string::npos;
    }
    // Reached by values that %g writes with an exponent at every precision tried. 0.00002 fails as
    // "0.0000" with four decimals, since that reads back as zero, and succeeds as "0.00002" with
    // five; 1000000000 succeeds with none.
    for (int decimals = 0; decimals <= 60 && !found; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        found = std::strtof(text, nullptr) == value;
    }
    std::string out = text;
    // Turtle reads "1" as an integer and "1.0" as a decimal, so the point decides the literal's
    // type.
    if (decimal && out.find('.') == std::string::npos) out += ".0";
    return out;
}

// Labels count from 1 while presetUri() counts from 0: program 0 named "Big Hall" is shown as "01
// Big Hall" and has a URI ending in #preset-00-big-hall.
std::string presetLabel(int32_t number, const std::string& programName) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d ", static_cast<int>(number + 1));
    return digits + programName;
}

// The number keeps the URIs apart when two programs share a name or a name leaves no slug.
// Renaming or moving a program changes its URI, and with it what a host may have stored to find
// the preset.
std::string presetUri(const Product& product, int32_t number, const std::string& programName) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", static_cast<int>(number));
    std::string uri = std::string(product.uri) + "#preset-" + digits;
    const std::string tail = slug(programName);
    if (!tail.empty()) uri += "-" + tail;
    return uri;
}

// Every parameter id a port symbol of its own and every bound finite; empty when they hold.
std::string checkSymbols(const Plugin& plugin) {
    // Starts with the symbols of the fixed ports and adds those of the audio ports, so that a
    // parameter called "latency" or "in_l" is caught as well as one that repeats another
    // parameter's id.
    std::set<std::string> symbols = {"time", "latency", "enabled"};
    for (int32_t c = 0; c < plugin.numInputs; ++c)
        symbols.insert("in" + channelSuffix(c, plugin.numInputs, true));
    for (int32_t c = 0; c < plugin.numOutputs; ++c)
        symbols.insert("out" + channelSuffix(c, plugin.numOutputs, true));
    for (const ParamInfo& info : plugin.params) {
        std::string fault;
        if (!validSymbol(info.id))
            fault = "parameter id '" + info.id + "' is not a port symbol";
        else if (!symbols.insert(info.id).second)
            fault = "parameter id '" + info.id + "' names two ports";
        for (const float v : {info.min, info.max, info.defaultValue})
            if (!std::isfinite(v)) fault = "parameter '" + info.id + "' has a non-finite bound";
        if (!fault.empty()) return fault;
    }
    return {};
}

// The presets: one entry each in the manifest, and presets.ttl with the banks and every value.
void describePresets(const Product& product, const Plugin& plugin, const std::string& uri,
                     BundleText& text) {
    // Assigned, whereas the manifest is only appended to: the caller must have put the prefixes
    // and the plug-in's entry there first.
    text.presets = kPrefixes;
    for (int32_t b = 0; b < product.numBanks; ++b)
        text.presets += bankUri(product, product.banks[b]) +
                        "\n    a pset:Bank ;\n    rdfs:label " + quoted(product.banks[b].label) +
                        " .\n\n";
    int32_t bank = 0;
    // One past the last program of the current bank, counted over all banks.
    int32_t bankEnd = product.numBanks > 0 ? product.banks[0].programs : 0;
    for (size_t p = 0; p < plugin.programs.size(); ++p) {
        const Program& program = plugin.programs[p];
        const auto number = static_cast<int32_t>(p);
        const std::string preset = "<" + presetUri(product, number, program.name) + ">";
        text.manifest += "\n" + preset + "\n    a pset:Preset ;\n    lv2:appliesTo " + uri +
                         " ;\n    rdfs:seeAlso <presets.ttl> .\n";
        text.presets += preset + "\n    a pset:Preset ;\n    lv2:appliesTo " + uri +
                        " ;\n    rdfs:label " + quoted(presetLabel(number, program.name)) + " ;\n";
        if (product.numBanks > 0) {
            // A loop rather than a single step, so that a bank of no programs is passed over. With
            // banks of 3 and 2, program 3 reaches the end at 3, moves to the second bank and sets
            // the end to 5.
            while (number >= bankEnd && bank + 1 < product.numBanks)
                bankEnd += product.banks[++bank].programs;
            text.presets += "    pset:bank " + bankUri(product, product.banks[bank]) + " ;\n";
        }
        text.presets += "    lv2:port";
        // Every value as a decimal, the type of a control port, switches and choices included:
        // lilv hands an integer literal on as an integer atom, which some hosts read as a float.
        for (size_t k = 0; k < plugin.params.size() && k < program.values.size(); ++k) {
            const ParamInfo& info = plugin.params[k];
            text.presets += std::string(k == 0 ? " [\n" : " , [\n") + "        lv2:symbol \"" +
                            info.id + "\" ;\n        pset:value " +
                            numberText(program.values[k], true) + "\n    ]";
        }
        text.presets += " .\n\n";
    }
}

BundleText describeBundle(const Product& product, const Plugin& plugin, const BundleNames& names,
                          std::string& error) {
    // Symbols and bounds are checked before the product's record. On success error is left empty,
    // which is how the caller tells a good result from a refused one.
    error = checkSymbols(plugin);
    if (!error.empty()) return {};
    std::vector<std::string> groupOf;
    error = checkProduct(product, plugin, groupOf);
    if (!error.empty()) return {};

    const std::string uri = "<" + std::string(product.uri) + ">";
    const PortLayout layout = portLayout(plugin);
    BundleText text;

    text.manifest = kPrefixes;
    text.manifest += uri + "\n    a lv2:Plugin ;\n    lv2:binary <" + names.binary +
                     "> ;\n    rdfs:seeAlso <" + names.pluginFile + "> .\n";
    // Adds the preset entries to the manifest begun above, so it cannot move ahead of that.
    describePresets(product, plugin, uri, text);

    std::string& out = text.plugin;
    out = kPrefixes;
    for (int32_t g = 0; g < product.numGroups; ++g)
        out += groupUri(product, product.groups[g]) + "\n    a pg:Group ;\n    lv2:symbol \"" +
               product.groups[g].symbol + "\" ;\n    lv2:name " + quoted(product.groups[g].name) +
               " .\n\n";
    out += uri + "\n    a lv2:Plugin";
    for (const std::string& pluginClass : words(product.classes)) out += " , lv2:" + pluginClass;
    out += " , doap:Project ;\n";
    out += "    doap:name " + quoted(plugin.name != nullptr ? plugin.name : "") + " ;\n";
    if (product.license != nullptr)
        out += "    doap:license <" + std::string(product.license) + "> ;\n";
    out += "    doap:maintainer [\n        foaf:name " +
           quoted(plugin.vendor != nullptr ? plugin.vendor : "");
    if (product.mailbox != nullptr)
        out += " ;\n        foaf:mbox <mailto:" + std::string(product.mailbox) + ">";
    out += "\n    ] ;\n";
    out += "    mod:brand " + quoted(product.brand) + " ;\n";
    out += "    mod:label " + quoted(product.label) + " ;\n";
    out += "    lv2:minorVersion " + std::to_string(names.minorVersion) + " ;\n";
    out += "    lv2:microVersion " + std::to_string(names.microVersion) + " ;\n";
    // All optional, as instantiate() also succeeds without urid:map; the instance then runs with
    // tempo and state switched off.
    out += "    lv2:optionalFeature lv2:hardRTCapable , urid:map , state:threadSafeRestore ;\n";
    out += "    lv2:extensionData state:interface ;\n";
    out += "    lv2:port";
    std::string ports;
    audioPorts(ports, layout.firstInput, plugin.numInputs, true);
    audioPorts(ports, layout.firstOutput, plugin.numOutputs, false);
    for (int32_t i = 0; i < plugin.numParameters(); ++i)
        controlPort(ports, layout.firstControl + static_cast<uint32_t>(i),
                    plugin.params[static_cast<size_t>(i)], groupOf[static_cast<size_t>(i)]);
    // connectionOptional matches processBlock(), which treats a null time port as a block without
    // tempo events.
    ports += " , [\n        a atom:AtomPort , lv2:InputPort ;\n"
             "        atom:bufferType atom:Sequence ;\n"
             "        atom:supports time:Position ;\n"
             "        lv2:index " +
             std::to_string(layout.time) +
             " ;\n"
             "        lv2:symbol \"time\" ;\n"
             "        lv2:name \"Time\" ;\n"
             "        lv2:portProperty lv2:connectionOptional\n    ]";
    // run() writes plugin.latency to this port. The maximum is the latency the plug-in reports
    // while the bundle is being written, with a negative one taken as 0.
    ports += " , [\n        a lv2:ControlPort , lv2:OutputPort ;\n"
             "        lv2:index " +
             std::to_string(layout.latency) +
             " ;\n"
             "        lv2:symbol \"latency\" ;\n"
             "        lv2:name \"Latency\" ;\n"
             "        lv2:designation lv2:latency ;\n"
             "        lv2:portProperty lv2:integer , pprops:notOnGUI ;\n"
             "        units:unit units:frame ;\n"
             "        lv2:minimum 0 ;\n"
             "        lv2:maximum " +
             std::to_string(plugin.latency > 0 ? plugin.latency : 0) + "\n    ]";
    // The default of 1 agrees with run(), where an unconnected switch counts as on.
    ports += " , [\n        a lv2:ControlPort , lv2:InputPort ;\n"
             "        lv2:index " +
             std::to_string(layout.enabled) +
             " ;\n"
             "        lv2:symbol \"enabled\" ;\n"
             "        lv2:name \"Enabled\" ;\n"
             "        lv2:designation lv2:enabled ;\n"
             "        lv2:portProperty lv2:toggled , lv2:connectionOptional ;\n"
             "        lv2:default 1 ;\n"
             "        lv2:minimum 0 ;\n"
             "        lv2:maximum 1\n    ]";
    // Drops the leading space and comma of the first port, so that "lv2:port" is followed directly
    // by its bracket. The time, latency and enabled ports are always present, so the list is never
    // empty.
    out += ports.substr(2) + " .\n";
    return text;
}

} // namespace rad::lv2
