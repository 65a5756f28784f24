/*
 * Turns the benchmark's command line into a filled Options record and holds the table of named
 * scenarios. parseOptions walks the arguments once and offers each one that is not --plugin first
 * to pluginOption, which changes one plug-in's entry, and then to runOption, which changes the run
 * as a whole. Values are checked as they are read, and a bad one throws Failure, so the caller
 * gets either a complete record or an exception. An entry keeps only its scenario's name;
 * findScenario leads from that name to the settings in the shared table.
 */
#include "tools/bench/bench_options.h"
#include "tools/common/option_argument.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

// The tape echo with all three heads, wow and saturation clearly in play.
const std::vector<Setting> kEcho = {
    {"econ", "On"}, {"echeads", "1+2+3"}, {"ecwow", "40"}, {"ecsat", "50"}};
// The digital delay synced to the host tempo in eighths, ping-pong.
const std::vector<Setting> kDelay = {
    {"dlon", "On"}, {"dlsync", "Sync"}, {"dldiv", "1/8"}, {"dlping", "On"}};

// Concatenates the parts in the order given. Nothing is merged, so an id that occurs in two parts
// would appear twice in the result; the scenarios below name each id once.
std::vector<Setting> join(std::initializer_list<std::vector<Setting>> parts) {
    std::vector<Setting> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Switches the other two units off explicitly, so that the timing of a reverb type does not depend
// on what the plug-in has on by default.
std::vector<Setting> reverbAlone(const char* type) {
    return {{"econ", "Off"}, {"dlon", "Off"}, {"rvon", "On"}, {"rvtype", type}};
}

// Each scenario sets all three switches (econ, dlon, rvon), even those of the units it leaves out;
// a new one should do the same, or its result will depend on the plug-in's defaults. The names are
// matched by --scenario and become report labels, and helpText repeats them by hand.
std::vector<Scenario> makeScenarios() {
    return {
        {"dry",
         "all units off: the block frame and the output stage",
         {{"econ", "Off"}, {"dlon", "Off"}, {"rvon", "Off"}}},
        {"echo", "tape echo alone, heads 1+2+3, wow 40 %, saturation 50 %",
         join({kEcho, {{"dlon", "Off"}, {"rvon", "Off"}}})},
        {"delay", "digital delay alone, synced 1/8, ping-pong",
         join({{{"econ", "Off"}}, kDelay, {{"rvon", "Off"}}})},
        {"hall", "reverb alone, type Hall", reverbAlone("Hall")},
        {"shimmer", "reverb alone, type Shimmer", reverbAlone("Shimmer")},
        {"reverse", "reverb alone, type Reverse", reverbAlone("Reverse")},
        {"series-shimmer", "echo, delay and Shimmer reverb in series",
         join({kEcho, kDelay, {{"rvon", "On"}, {"rvtype", "Shimmer"}, {"route", "Series"}}})},
        {"parallel-shimmer", "echo, delay and Shimmer reverb in parallel",
         join({kEcho, kDelay, {{"rvon", "On"}, {"rvtype", "Shimmer"}, {"route", "Parallel"}}})},
    };
}

// Builds the list for the unknown-scenario message from the table itself, so a scenario added
// there shows up in the message without further work.
std::string scenarioNames() {
    std::string names;
    for (const Scenario& s : scenarios())
        names += (names.empty() ? "" : ", ") + std::string(s.name);
    return names;
}

// Fixes the exception type to Failure for the shared parser, so that a malformed number is
// reported the same way as the errors thrown here.
double parseNumber(const std::string& option, const std::string& text) {
    return tools::parseNumber<Failure>(option, text);
}

// %g keeps the limits in messages short: 0.001 prints as "0.001" and 3600 as "3600", without
// trailing zeros. It gives at most six significant digits, so the buffer is ample.
std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Both limits are allowed values. The message repeats the text as typed, not the parsed number, so
// the user recognises it: "--tempo expects a number from 20 to 999, not '5'".
double parseRange(const std::string& option, const std::string& text, double low, double high) {
    const double value = parseNumber(option, text);
    if (value < low || value > high)
        throw Failure(option + " expects a number from " + formatNumber(low) + " to " +
                      formatNumber(high) + ", not '" + text + "'");
    return value;
}

int parseWhole(const std::string& option, const std::string& text, int low, int high) {
    return tools::parseWhole<Failure>(option, text, low, high);
}

// The spellings must stay in step with inputName and with the list in the message; the match is
// exact, so "Noise" is refused.
Input parseInput(const std::string& text) {
    if (text == "noise") return Input::Noise;
    if (text == "tail") return Input::Tail;
    if (text == "subnormal") return Input::Subnormal;
    if (text == "silence") return Input::Silence;
    if (text == "idle") return Input::Idle;
    throw Failure("unknown input '" + text +
                  "' (choose from noise, tail, subnormal, silence, idle)");
}

// PATH[:LABEL]. A colon followed by text without a slash starts the label, so paths with colons
// in a folder name still work; "tarnwel" names the built plug-in.
PluginSpec parsePlugin(const std::string& text) {
    PluginSpec entry;
    entry.path = text;
    // The search runs from the right, so only the last colon can start a label. "/a:b/x.so" has a
    // slash after its colon and stays whole, while "/a:b/x.so:fast" splits into "/a:b/x.so" and
    // "fast".
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find('/', colon) == std::string::npos) {
        entry.path = text.substr(0, colon);
        entry.label = text.substr(colon + 1);
        if (entry.label.empty()) throw Failure("--plugin '" + text + "' has an empty label");
    }
    // This has to come before the next step, because from there on an empty path means the built
    // plug-in. Here it still means that the user gave none, as in ":fast".
    if (entry.path.empty()) throw Failure("--plugin expects PATH[:LABEL], not '" + text + "'");
    if (entry.path == "tarnwel") entry.path.clear();
    return entry;
}

// Splits at commas and keeps the order and any duplicates. "44100,96000" takes "44100" from
// position 0, continues at 6 and ends with "96000", where no further comma is found.
std::vector<double> parseRates(const std::string& option, const std::string& text) {
    std::vector<double> rates;
    size_t start = 0;
    // The comparison includes the end of the text, so an empty text or a trailing comma still
    // yields an empty item, which goes to parseWhole instead of being dropped silently.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        rates.push_back(parseWhole(option, item, 8000, 768000));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return rates;
}

} // namespace

// The table is built on the first call and then lives until the program ends, so references and
// pointers into it stay valid. Building it copies kEcho and kDelay, which are set up during this
// file's static initialisation, so it must not be called from another file's static initialiser.
const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> table = makeScenarios();
    return table;
}

// Returns a pointer into the static table, which the caller must not delete, or null when no name
// matches exactly.
const Scenario* findScenario(const std::string& name) {
    for (const Scenario& s : scenarios())
        if (name == s.name) return &s;
    return nullptr;
}

// The reverse of parseInput. The switch has no default, so compilers that warn about unhandled
// enumerators can point out a new one; the "?" covers a value outside the enumeration.
const char* inputName(Input input) {
    switch (input) {
    case Input::Noise:
        return "noise";
    case Input::Tail:
        return "tail";
    case Input::Subnormal:
        return "subnormal";
    case Input::Silence:
        return "silence";
    case Input::Idle:
        return "idle";
    }
    return "?";
}

namespace {

// The options that set something of one plug-in (the one `current` gives); false for any other.
template <typename Value, typename Current>
bool pluginOption(const std::string& arg, const Value& value, const Current& current) {
    // The value is fetched inside the matching branch only, so an option that falls through to
    // runOption has not had its value read yet. Likewise current() is called only in a branch that
    // matched, because calling it can mark the pending entry as used.
    if (arg == "--scenario") {
        const std::string name = value();
        if (findScenario(name) == nullptr)
            throw Failure("unknown scenario '" + name + "' (choose from " + scenarioNames() + ")");
        PluginSpec& entry = current();
        // An empty scenario means none was given yet. A second one is refused rather than
        // replacing the first, since one entry is timed with one scenario.
        if (!entry.scenario.empty())
            throw Failure("--scenario given twice for one plug-in ('" + entry.scenario + "' and '" +
                          name + "'); repeat --plugin to time both");
        entry.scenario = name;
    } else if (arg == "--set") {
        const std::string setting = value();
        // The first equals sign separates id and value, so "a=b=c" sets a to "b=c". "a=" is
        // accepted with an empty value, while "=c" has no id and is refused.
        const size_t eq = setting.find('=');
        if (eq == std::string::npos || eq == 0)
            throw Failure("--set expects ID=VALUE, not '" + setting + "'");
        current().settings.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
    } else if (arg == "--setn") {
        const std::string setting = value();
        const size_t eq = setting.find('=');
        if (eq == std::string::npos || eq == 0)
            throw Failure("--setn expects ID=NORMALISED, not '" + setting + "'");
        const std::string number = setting.substr(eq + 1);
        // Called for its check alone: the result is dropped and the text is stored as typed. The
        // id is part of the option name passed in, so the message tells which of several --setn
        // options is wrong.
        parseRange("--setn " + setting.substr(0, eq), number, 0.0, 1.0);
        current().normalisedSettings.emplace_back(setting.substr(0, eq), number);
    } else if (arg == "--input") {
        current().input = parseInput(value());
    } else {
        return false;
    }
    return true;
}

// The options of the run as a whole; false for any other.
template <typename Value, typename Flag>
bool runOption(const std::string& arg, const Value& value, const Flag& flag, Options& options) {
    // Help only sets a flag and parsing goes on, so a later bad option still throws.
    if (arg == "-h" || arg == "--help") {
        flag();
        options.help = true;
    } else if (arg == "--memory") {
        flag();
        // Mode holds a single value, so of --memory and --check the last one given wins.
        // --memory-rates only stores its list and does not select the memory mode.
        options.mode = Mode::Memory;
    } else if (arg == "--check") {
        flag();
        options.mode = Mode::Check;
    } else if (arg == "--memory-rates") {
        options.memoryRates = parseRates(arg, value());
    } else if (arg == "--rate") {
        options.rate = parseWhole(arg, value(), 8000, 768000);
    } else if (arg == "--block") {
        options.block = parseWhole(arg, value(), 1, 65536);
    } else if (arg == "--reps") {
        options.reps = parseWhole(arg, value(), 1, 100000);
    } else if (arg == "--seconds") {
        options.seconds = parseRange(arg, value(), 0.001, 3600.0);
    } else if (arg == "--warmup") {
        options.warmup = parseRange(arg, value(), 0.0, 3600.0);
    } else if (arg == "--tempo") {
        options.tempo = parseRange(arg, value(), 20.0, 999.0);
    } else if (arg == "--cpu") {
        options.cpu = parseWhole(arg, value(), 0, 4095);
    } else if (arg == "--tsv") {
        flag();
        options.tsv = true;
    } else {
        return false;
    }
    return true;
}

// A plug-in's label in the report: its scenario, else the library's name without ".so".
std::string defaultLabel(const PluginSpec& entry) {
    // The scenario comes first because it tells entries of the same library apart: two runs of one
    // file with hall and shimmer are labelled "hall" and "shimmer".
    if (!entry.scenario.empty()) return entry.scenario;
    if (entry.path.empty()) return "tarnwel";
    const size_t slash = entry.path.rfind('/');
    std::string label = entry.path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = label.rfind(".so");
    // Removes ".so" only at the very end and only if something is left: "/lib/foo.so" becomes
    // "foo", while "foo.so.1" and ".so" stay as they are.
    if (dot != std::string::npos && dot > 0 && dot + 3 == label.size()) label.resize(dot);
    return label;
}

} // namespace

// On return there is at least one plug-in, in command-line order, since the first is the one the
// others are compared with. Nothing is loaded here, so a wrong path or parameter id is not noticed
// yet.
Options parseOptions(int argc, char** argv) {
    Options options;
    // Per-plug-in options given before the first --plugin belong to the first plug-in, which is
    // the built Tarnwel when no --plugin follows.
    PluginSpec pending;
    bool pendingUsed = false;
    const auto current = [&]() -> PluginSpec& {
        // The entry is looked up afresh on each call. A reference kept across options would dangle
        // once push_back moves the plug-ins to new storage.
        if (options.plugins.empty()) {
            pendingUsed = true;
            return pending;
        }
        return options.plugins.back();
    };

    for (int i = 1; i < argc; ++i) {
        const tools::OptionArgument option = tools::splitOption(argv[i]);
        const std::string& arg = option.name;
        const auto value = [&] { return tools::optionValue<Failure>(option, argc, argv, i); };
        const auto flag = [&] { tools::noValue<Failure>(option); };
        if (arg == "--plugin") {
            PluginSpec entry = parsePlugin(value());
            // Only the first --plugin takes over the pending options; later ones start from the
            // defaults. With "--scenario hall --plugin a.so --plugin b.so", a.so gets hall and
            // b.so gets no scenario.
            if (options.plugins.empty() && pendingUsed) {
                // Copied field by field because path and label must remain those just parsed. A
                // new per-plug-in option needs its field added here too, or it is lost when given
                // before the first --plugin.
                entry.scenario = pending.scenario;
                entry.settings = pending.settings;
                entry.normalisedSettings = pending.normalisedSettings;
                entry.input = pending.input;
                pendingUsed = false;
            }
            options.plugins.push_back(std::move(entry));
        } else if (!pluginOption(arg, value, current) && !runOption(arg, value, flag, options)) {
            throw Failure("unknown option '" + arg + "' (see --help)");
        }
    }
    // Without any --plugin the pending entry becomes the only one, used or not. Its path is empty,
    // which stands for the built plug-in.
    if (options.plugins.empty()) options.plugins.push_back(std::move(pending));
    // Labels wait until all arguments are read, because a --scenario after its --plugin still
    // decides the default. A label given as PATH:LABEL is kept.
    for (PluginSpec& entry : options.plugins)
        if (entry.label.empty()) entry.label = defaultLabel(entry);
    return options;
}

// The text is a raw string, printed as laid out here, and a closing parenthesis directly followed
// by a double quote would end it early. Option names, defaults and scenarios are written out by
// hand, so a change to any of them has to be repeated here.
const char* helpText() {
    return R"(Usage: tarnwel-bench [OPTIONS]

Times one or more VST 2 effect plug-ins through their binary interface, as a host runs them:
each gets the same stereo noise in blocks, and after a warm-up they take turns (A B A B ...)
for a number of repetitions, so that a change in the machine's load hits all of them alike.
Printed per plug-in: the median ns per stereo frame over the repetitions (with the fastest
and the slowest), the real-time factor and the ratio to the first plug-in.

Plug-ins (each option below --plugin applies to the plug-in named last before it; those given
before any --plugin apply to the first one)
  --plugin PATH[:LABEL] a VST 2 effect plug-in, repeatable; the same file may be given more
                        than once with other settings. PATH "tarnwel" (the default when no
                        --plugin is given) is the built tarnwel.so.
  --scenario NAME       a named set of Tarnwel settings (see below), applied before --set.
  --set ID=VALUE        set a parameter from the text a user types, through the plug-in's own
                        parsing (request 27): by descriptor id where the plug-in has one, by
                        name otherwise. Repeatable.
  --setn ID=NORMALISED  set a parameter to a normalised value 0..1 (for plug-ins that parse no
                        text), after the --set values. Repeatable.
  --input KIND          what the plug-in is fed: noise (default, -6 dBFS peak), tail (full-scale
                        noise in the warm-up, then the timed repetitions are silence: the cost
                        of a decaying tail), subnormal (subnormal floats only), silence, idle
                        (noise in the warm-up, then 60 s of silence before the timed
                        repetitions, which are silence too: the cost of an idle instance).

Timing
  --rate HZ             sample rate (default 48000).
  --block N             frames per process call (default 128).
  --reps N              timed repetitions per plug-in (default 15).
  --seconds S           audio per repetition (default 2).
  --warmup S            audio processed before timing starts (default 1).
  --tempo BPM           host tempo in the time information (default 120).
  --cpu N               pin the process to core N.
  --tsv                 tab-separated output for scripts.

Other modes
  --memory              no timing: for each plug-in and rate, the heap and resident memory
                        that resume (prepare) and the first block take.
  --memory-rates LIST   rates for --memory, comma-separated (default 44100,96000,192000).
  --check               load and set up every plug-in, print what was set, process nothing.
  -h, --help            this text.

Scenarios (Tarnwel)
  dry                   all units off: the block frame and the output stage
  echo                  tape echo alone: heads 1+2+3, wow 40 %, saturation 50 %
  delay                 digital delay alone: synced 1/8, ping-pong
  hall, shimmer, reverse
                        the reverb alone in that type
  series-shimmer        echo, delay and the Shimmer reverb in series
  parallel-shimmer      the same in parallel

Instruction counts: the timed repetitions run inside the function tarnwel_bench_measured, so
  valgrind --tool=callgrind --toggle-collect=tarnwel_bench_measured tarnwel-bench --reps 1 ...
counts the timed audio only; divide by the frames column of --tsv.

Exit status: 0 on success; 2 on any error, named in one line on standard error.
)";
}

} // namespace bench
