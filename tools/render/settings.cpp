#include "tools/render/settings.h"

#include "tools/common/preset_file.h"
#include "tools/render/audio_io.h"
#include "tools/render/cli.h"
#include "tools/render/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace render {

namespace {

namespace request = rad::effectRequest;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool sameInAnyCase(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A decimal number and what follows it: digits with an optional point and exponent, nothing a
// C library would also take ("inf", "0x1p3", "1,5" up to the comma). Returns false when the text
// does not start with one.
bool splitNumber(const std::string& text, double& value, std::string& rest) {
    size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const auto digits = [&] {
        const size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at - from;
    };
    size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        const size_t mark = at++;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (digits() == 0) at = mark; // "5e" is 5 followed by the text "e"
    }
    value = std::strtod(text.substr(0, at).c_str(), nullptr);
    rest = trimmed(text.substr(at));
    return std::isfinite(value);
}

// Units a value may be typed in, by what they measure, with the factor to the base unit.
struct Unit {
    const char* name;
    const char* measure;
    double factor;
};
constexpr Unit kUnits[] = {
    {"ms", "time", 1e-3},      {"s", "time", 1.0},  {"Hz", "frequency", 1.0},
    {"kHz", "frequency", 1e3}, {"dB", "gain", 1.0}, {"%", "share", 1.0},
};

const Unit* findUnit(const std::string& name) {
    for (const Unit& unit : kUnits)
        if (sameInAnyCase(name, unit.name)) return &unit;
    return nullptr;
}

// The units a parameter's value may be typed in, for the error text.
std::string unitsFor(const std::string& unit) {
    const Unit* own = findUnit(unit);
    if (own == nullptr) return unit;
    std::string list;
    for (const Unit& other : kUnits)
        if (std::string(other.measure) == own->measure)
            list += (list.empty() ? "" : ", ") + std::string(other.name);
    return list;
}

std::string withUnit(const std::string& value, const std::string& unit) {
    return unit.empty() ? value : value + " " + unit;
}

std::string withoutSpaces(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\t') out += c;
    return lower(out);
}

// A choice as a user may type it: in any case and spacing ("1 + 2" for "1+2"), and a choice
// that is a number with a unit by its number alone ("+12" or "12" for "+12 st").
bool sameChoice(const std::string& choice, const std::string& typed) {
    if (withoutSpaces(choice) == withoutSpaces(typed)) return true;
    double shown = 0.0;
    double wanted = 0.0;
    std::string shownUnit;
    std::string typedUnit;
    const auto isWord = [](const std::string& word) {
        return word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
               std::string::npos;
    };
    return splitNumber(choice, shown, shownUnit) && isWord(shownUnit) && !shownUnit.empty() &&
           splitNumber(typed, wanted, typedUnit) &&
           (typedUnit.empty() || sameInAnyCase(typedUnit, shownUnit)) && shown == wanted;
}

std::vector<ParamFacts> readFacts(host::Instance& plugin) {
    JsonValue descriptor;
    std::vector<ParamFacts> facts;
    if (!parseJson(plugin.describe(), descriptor)) return facts;
    const JsonValue& params = descriptor["params"];
    if (params.type != JsonValue::Type::Array ||
        params.items.size() != static_cast<size_t>(plugin.numParams()))
        return facts;
    for (const JsonValue& p : params.items) {
        ParamFacts f;
        f.id = p["id"].text;
        f.name = p["name"].text;
        f.unit = p["unit"].text;
        f.kind = p["kind"].text;
        f.min = p["min"].number;
        f.max = p["max"].number;
        f.log = p["log"].boolean;
        for (const JsonValue& choice : p["choices"].items) f.choices.push_back(choice.text);
        facts.push_back(std::move(f));
    }
    return facts;
}

} // namespace

Settings::Settings(host::Instance& instance, std::string pluginLabel, Warn warning)
    : plugin(instance), label(std::move(pluginLabel)), warn(std::move(warning)),
      described(readFacts(instance)) {}

std::string Settings::describeParameter(int32_t index) const {
    const auto i = static_cast<size_t>(index);
    if (i < described.size())
        return "parameter '" + described[i].id + "' (" + described[i].name + ")";
    return "parameter '" + plugin.paramName(index) + "' (index " + std::to_string(index) + ")";
}

int32_t Settings::find(const std::string& key) {
    const int32_t count = plugin.numParams();
    for (const bool exact : {true, false}) {
        const auto matches = [&](const std::string& candidate) {
            return exact ? candidate == key : sameInAnyCase(candidate, key);
        };
        for (size_t i = 0; i < described.size(); ++i)
            if (matches(described[i].id)) return static_cast<int32_t>(i);
        for (int32_t i = 0; i < count; ++i)
            if (matches(plugin.paramName(i))) return i;
    }
    if (!key.empty() && key.size() < 10 &&
        key.find_first_not_of("0123456789") == std::string::npos) {
        const int index = std::atoi(key.c_str());
        if (index < count) return index;
    }
    throw Failure("unknown parameter '" + key + "': no id, name or index of " + label +
                  " (see --list)");
}

namespace {

// A choice's own text for a typed one: exactly, then in any case and spacing.
std::string choiceText(const ParamFacts& facts, const std::string& text, const std::string& what) {
    for (const bool exact : {true, false})
        for (const std::string& choice : facts.choices)
            if (exact ? choice == text : sameChoice(choice, text)) return choice;
    std::string list;
    for (const std::string& choice : facts.choices) list += (list.empty() ? "" : ", ") + choice;
    throw Failure(what + "one of " + list);
}

std::string switchText(const std::string& text, const std::string& what) {
    if (sameInAnyCase(text, "on") || text == "1") return "On";
    if (sameInAnyCase(text, "off") || text == "0") return "Off";
    throw Failure(what + "On or Off");
}

// A number typed with a unit, in the parameter's own unit: the same unit, or one of the same
// measure (ms for s); refused otherwise.
double inOwnUnit(const ParamFacts& facts, double value, const std::string& unit,
                 const std::string& refusal) {
    if (unit.empty() || sameInAnyCase(unit, facts.unit)) return value;
    const Unit* typedUnit = findUnit(unit);
    const Unit* ownUnit = findUnit(facts.unit);
    if (typedUnit == nullptr || ownUnit == nullptr ||
        std::string(typedUnit->measure) != ownUnit->measure)
        throw Failure(refusal);
    return value * typedUnit->factor / ownUnit->factor;
}

} // namespace

std::string Settings::readValue(const ParamFacts& facts, const std::string& typed) {
    const std::string text = trimmed(typed);
    const std::string what = "parameter '" + facts.id + "' (" + facts.name +
                             ") rejects the value '" + typed + "': expected ";
    if (facts.kind == "choice") return choiceText(facts, text, what);
    if (facts.kind == "bool") return switchText(text, what);

    const std::string range =
        withUnit(shortNumber(facts.min) + " .. " + shortNumber(facts.max), facts.unit);
    const std::string fromTo =
        "from " + shortNumber(facts.min) + " to " + withUnit(shortNumber(facts.max), facts.unit);
    const std::string units = facts.unit.empty() ? "" : " (in " + unitsFor(facts.unit) + ")";
    double value = 0.0;
    std::string unit;
    if (!splitNumber(text, value, unit))
        throw Failure(what + (facts.kind == "int" ? "a whole number " : "a number ") + fromTo +
                      units);
    value = inOwnUnit(facts, value, unit, what + "a number " + fromTo + units);
    if (facts.kind == "int" && value != std::floor(value))
        throw Failure(what + "a whole number " + fromTo);
    // A share typed as a fraction (0.5 for half) is almost always meant as one.
    if (facts.unit == "%" && unit.empty() && value > 0.0 && value <= 1.0)
        warn("warning: " + facts.id + "=" + typed + " is read as " + shortNumber(value) +
             " % \u2014 did you mean " + shortNumber(value * 100.0) + " %?");
    const double low = std::fmin(facts.min, facts.max);
    const double high = std::fmax(facts.min, facts.max);
    if (value < low || value > high) {
        const double clamped = value < low ? low : high;
        warn("warning: " + facts.id + "=" + typed + " is outside the range " + range + "; set to " +
             withUnit(shortNumber(clamped), facts.unit));
        value = clamped;
    }
    return number(value);
}

void Settings::set(const std::string& key, const std::string& value) {
    const int32_t index = find(key);
    const auto i = static_cast<size_t>(index);
    noteSet(index);
    if (i < described.size()) {
        if (!plugin.setParamText(index, readValue(described[i], value)))
            throw Failure(describeParameter(index) + " rejects the value '" + value + "'");
        return;
    }
    if (plugin.setParamText(index, value)) return;
    setAsDisplayed(index, value);
}

namespace {

// A number as a plug-in displays it ("-30.0", "7.03 s", "-inf dB"), with what follows it.
bool readDisplay(const std::string& display, double& value, std::string& rest) {
    const std::string text = trimmed(display);
    for (const auto& [word, infinite] : {std::pair<const char*, double>{"-inf", -HUGE_VAL},
                                         std::pair<const char*, double>{"inf", HUGE_VAL}})
        if (lower(text).rfind(word, 0) == 0) {
            value = infinite;
            rest = trimmed(text.substr(std::string(word).size()));
            return true;
        }
    return splitNumber(text, value, rest);
}

} // namespace

namespace {

// One parameter's display over its normalised range, read by setting the value.
struct Display {
    host::Instance& plugin;
    int32_t index;
    std::string unit;
    std::string who; // the parameter and the plug-in, for messages

    std::string at(double normalised) const {
        plugin.setParameter(index, static_cast<float>(normalised));
        return trimmed(plugin.paramDisplay(index));
    }
    std::string range() const { return withUnit(at(0.0) + " .. " + at(1.0), unit); }
    // The display as a number at a normalised value, times direction (so that it rises).
    double rising(double normalised, double direction) const {
        double shown = 0.0;
        std::string rest;
        readDisplay(at(normalised), shown, rest);
        return direction * shown;
    }
};

// A text (a switch or a choice): the first value whose display shows it; refused when none does.
void setDisplayedText(const Display& display, const std::string& typed, const std::string& value) {
    constexpr int kSteps = 1000;
    for (int step = 0; step <= kSteps; ++step) {
        const std::string shown = display.at(static_cast<double>(step) / kSteps);
        if (sameInAnyCase(shown, typed) || sameInAnyCase(withUnit(shown, display.unit), typed))
            return;
    }
    throw Failure(display.who + " shows no value '" + value + "' (its display runs " +
                  display.range() +
                  "); give a number as it displays it, or the normalised value with --setn");
}

// Samples over the range: they tell the display's direction and unit, and whether it keeps to
// one direction (refused otherwise).
std::vector<double> sampleDisplay(const Display& display, std::string& displayUnit) {
    constexpr int kSamples = 32;
    std::vector<double> samples;
    for (int k = 0; k <= kSamples; ++k) {
        double shown = 0.0;
        std::string rest;
        if (!readDisplay(display.at(static_cast<double>(k) / kSamples), shown, rest))
            throw Failure(display.who + " does not display numbers (its display runs " +
                          display.range() +
                          "); set it with --setn and a normalised value from 0 to 1");
        if (k == 0) displayUnit = rest.empty() ? display.unit : rest;
        samples.push_back(shown);
    }
    const double direction = samples.back() >= samples.front() ? 1.0 : -1.0;
    for (size_t k = 1; k < samples.size(); ++k)
        if (direction * (samples[k] - samples[k - 1]) < 0.0)
            throw Failure(display.who + " has a display that does not run one way from 0 to 1 (" +
                          shortNumber(samples[k - 1]) + " then " + shortNumber(samples[k]) +
                          "), so a displayed value cannot be found; set it with --setn");
    return samples;
}

// The normalised value displayed as target (a rising display): the middle of the stretch shown
// as it, found by bisection from both sides; where the display jumps over the target, the
// nearer side.
double displayedAs(const Display& display, double target, double direction) {
    const auto shownAt = [&](double normalised) { return display.rising(normalised, direction); };
    const auto boundary = [&](bool atOrPast) {
        double below = 0.0;
        double above = 1.0;
        if (atOrPast ? shownAt(0.0) >= target : shownAt(1.0) <= target) return atOrPast ? 0.0 : 1.0;
        for (int step = 0; step < 40 && above - below > 1e-9; ++step) {
            const double middle = 0.5 * (below + above);
            const bool past = atOrPast ? shownAt(middle) >= target : shownAt(middle) > target;
            (past ? above : below) = middle;
        }
        return atOrPast ? above : below;
    };
    const double first = boundary(true);
    const double last = boundary(false);
    if (first <= last) return 0.5 * (first + last);
    return std::fabs(shownAt(first) - target) <= std::fabs(shownAt(last) - target) ? first : last;
}

} // namespace

// A plug-in that reads no typed values is given the value the user typed as it displays it: the
// normalised value whose display reads back as that value, found by bisection over 0 to 1. This
// relies on the display rising or falling steadily with the normalised value, as it does for
// nearly every plug-in; where it does not, the tool says so and stops.
void Settings::setAsDisplayed(int32_t index, const std::string& value) {
    const std::string typed = trimmed(value);
    const Display display{plugin, index, trimmed(plugin.paramUnit(index)),
                          describeParameter(index) + " of " + label};
    double wanted = 0.0;
    std::string typedUnit;
    if (!splitNumber(typed, wanted, typedUnit)) return setDisplayedText(display, typed, value);

    std::string displayUnit;
    const std::vector<double> samples = sampleDisplay(display, displayUnit);
    const double direction = samples.back() >= samples.front() ? 1.0 : -1.0;
    if (!typedUnit.empty() && !sameInAnyCase(typedUnit, displayUnit)) {
        const Unit* from = findUnit(typedUnit);
        const Unit* to = findUnit(displayUnit);
        if (from == nullptr || to == nullptr || std::string(from->measure) != to->measure)
            throw Failure(display.who + " rejects the value '" + value + "': it displays " +
                          withUnit("a number", displayUnit) + " (" + display.range() + ")");
        wanted = wanted * from->factor / to->factor;
    }
    if (displayUnit == "%" && typedUnit.empty() && wanted > 0.0 && wanted <= 1.0)
        warn("warning: " + plugin.paramName(index) + "=" + typed + " is read as " +
             shortNumber(wanted) + " % \u2014 did you mean " + shortNumber(wanted * 100.0) + " %?");

    const double low = std::fmin(samples.front(), samples.back());
    const double high = std::fmax(samples.front(), samples.back());
    if (wanted < low || wanted > high) {
        const bool below = wanted < low;
        const double end = (below == (direction > 0.0)) ? 0.0 : 1.0;
        const std::string range = display.range();
        const std::string shown = withUnit(display.at(end), display.unit);
        warn("warning: " + plugin.paramName(index) + "=" + typed + " is outside the range " +
             range + "; set to " + shown);
        return;
    }
    display.at(displayedAs(display, direction * wanted, direction));
}

void Settings::setNormalised(const std::string& key, const std::string& value) {
    const int32_t index = find(key);
    noteSet(index);
    double normalised = 0.0;
    std::string rest;
    if (!splitNumber(trimmed(value), normalised, rest) || !rest.empty() || normalised < 0.0 ||
        normalised > 1.0)
        throw Failure("--setn expects a normalised value from 0 to 1 for " +
                      describeParameter(index) + ", not '" + value + "'");
    plugin.setParameter(index, static_cast<float>(normalised));
}

void Settings::selectProgram(const std::string& wanted) {
    const int32_t count = plugin.numPrograms();
    for (const bool exact : {true, false})
        for (int32_t i = 0; i < count; ++i) {
            const std::string name = plugin.programName(i);
            if (exact ? name == wanted : sameInAnyCase(name, wanted)) {
                plugin.dispatch(request::kSetProgram, 0, i);
                presetName = name;
                return;
            }
        }
    const bool digits =
        !wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos;
    if (digits && wanted.size() < 10) {
        const int32_t number = std::atoi(wanted.c_str());
        if (number < count) {
            plugin.dispatch(request::kSetProgram, 0, number);
            presetName = plugin.programName(number);
            return;
        }
    }
    throw Failure("unknown program '" + wanted + "' (" + label + " has " + std::to_string(count) +
                  " programs, numbered from 0; see --programs)");
}

void Settings::loadPresetFile(const std::string& path) {
    tools::Preset preset;
    std::string why;
    if (!tools::decodePreset(readSmallFile(path, "state file"), preset, why))
        throw Failure("cannot read state file '" + path + "': " + why);
    const int32_t own = plugin.record()->uniqueId;
    if (preset.form != tools::PresetForm::StateBlock && preset.fxId != own)
        throw Failure("state file '" + path + "' is a preset of another plug-in (ID " +
                      tools::identifierText(preset.fxId) + "; " + label + " is " +
                      tools::identifierText(own) + ")");
    // A bank's current program number is not selected: selecting it would replace the values
    // the chunk has just set with the program's own.
    if (preset.chunk.empty() ||
        !plugin.loadState(preset.chunk, preset.form == tools::PresetForm::Program))
        throw Failure(label + " rejected the state in '" + path + "'");
    // A program file carries the name of what it holds; the plug-in's own programs keep theirs.
    if (preset.form == tools::PresetForm::Program) presetName = preset.programName;
}

void Settings::savePresetFile(const std::string& path, const std::string& name) {
    tools::Preset preset = tools::capturePreset(plugin, tools::presetFormForPath(path));
    if (!name.empty())
        preset.programName = name;
    else if (!presetName.empty())
        preset.programName = presetName;
    if (preset.chunk.empty()) throw Failure(label + " gives no state block to save");
    writeFileAtomically(path, tools::encodePreset(preset), "state file");
}

void Settings::noteSet(int32_t index) {
    changed.erase(std::remove(changed.begin(), changed.end(), index), changed.end());
    changed.push_back(index);
}

std::string Settings::valuesSet() {
    std::string text;
    for (const int32_t index : changed) {
        const auto i = static_cast<size_t>(index);
        const std::string name = i < described.size() ? described[i].id : plugin.paramName(index);
        text += (text.empty() ? "" : ", ") + name + "=" +
                withUnit(trimmed(plugin.paramDisplay(index)), trimmed(plugin.paramUnit(index)));
    }
    return text;
}

} // namespace render
