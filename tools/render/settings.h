// The settings a user types for tarnwel-render: parameter values, program names and preset files,
// read strictly before the plug-in sees them. A value the tool cannot read exactly is an error
// that names the parameter, its range and, for a choice, the valid texts; it is never passed on
// for the plug-in to read as something else ("0.35 s" would otherwise be read as 0.35 ms).
#pragma once

#include "tools/host/vst_host.h"

#include <functional>
#include <string>
#include <vector>

namespace render {

// One parameter as the plug-in's descriptor describes it.
struct ParamFacts {
    std::string id;
    std::string name;
    std::string unit;
    std::string kind; // "float", "int", "bool" or "choice"
    double min = 0.0;
    double max = 1.0;
    bool log = false;
    std::vector<std::string> choices;
};

// Warnings (a value clamped into range) go to standard error as one line each.
using Warn = std::function<void(const std::string&)>;

class Settings {
public:
    Settings(host::Instance& instance, std::string pluginLabel, Warn warning);

    // The descriptor's facts, index by index; empty when the plug-in has no descriptor.
    const std::vector<ParamFacts>& facts() const { return described; }

    // The parameter a user names: by id, by name (exact, then in any case) or by index number.
    // Throws Failure for a name that is none of these.
    int32_t find(const std::string& key);
    // --set KEY=VALUE: the value as the plug-in displays it. With a descriptor the value is read
    // strictly (a number with the parameter's unit or one convertible to it, or a choice text in
    // any case and spacing) and a value out of range is clamped with a warning. Without one the
    // plug-in reads the text itself where it can (request 27); otherwise the normalised value
    // whose display reads back as the value is searched for.
    void set(const std::string& key, const std::string& value);
    // --setn KEY=VALUE: a normalised value from 0 to 1, for any plug-in.
    void setNormalised(const std::string& key, const std::string& value);
    // --program NAME|NUMBER: the name exactly, then in any case, then the number.
    void selectProgram(const std::string& wanted);
    // --state FILE: a state block, an .fxp or an .fxb. Throws Failure when the file is no preset
    // of this plug-in or the plug-in refuses its chunk.
    void loadPresetFile(const std::string& path);
    // --save-state FILE: .fxp or .fxb by extension, a bare state block otherwise. An .fxp is
    // named `name` if given, else after the preset loaded or the program selected last.
    void savePresetFile(const std::string& path, const std::string& name);
    // Each parameter set by --set or --setn, as the plug-in now displays it ("rvdec=4.5 s, ...").
    std::string valuesSet();

    // The text the plug-in is given for a typed value of a described parameter; throws Failure.
    // Exposed for the tool's own checks of its reading.
    std::string readValue(const ParamFacts& facts, const std::string& typed);

private:
    std::string describeParameter(int32_t index) const;
    void setAsDisplayed(int32_t index, const std::string& value);
    void noteSet(int32_t index);
    host::Instance& plugin;
    std::string label;
    Warn warn;
    std::vector<ParamFacts> described;
    std::string presetName;       // what a program file saved now is called
    std::vector<int32_t> changed; // parameters set, in the order last set
};

} // namespace render
