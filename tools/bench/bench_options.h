// Command line and scenario table of tarnwel-bench, the whole-plug-in benchmark.
//
// Everything the user typed is checked here, before a plug-in is loaded, so that a mistyped
// option ends the run at once with one line on standard error (status 2) instead of after a
// minute of timing.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A problem the user must hear about: main prints its text as one line on standard error and
// exits with status 2. The text names the problem and has no newline.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Setting = std::pair<std::string, std::string>; // parameter id (or name), typed value

// A named set of Tarnwel settings, applied through the plug-in's own text-to-parameter request
// exactly as a user would type them. Every unit is switched explicitly, so a scenario does not
// depend on the plug-in's defaults.
struct Scenario {
    const char* name;
    const char* summary;
    std::vector<Setting> settings;
};

const std::vector<Scenario>& scenarios();
const Scenario* findScenario(const std::string& name);

// What a plug-in is fed while it is timed.
//   noise      stereo noise at -6 dBFS peak, warm-up and timed repetitions alike
//   tail       full-scale noise during the warm-up, then silence: the timed repetitions are the
//              tail that decays after a loud input
//   subnormal  noise made of subnormal floats only (warm-up included)
//   silence    zeros throughout
//   idle       noise during the warm-up, then kIdleSeconds of silence that are not timed, then
//              silence: an instance whose input went quiet a minute ago
enum class Input { Noise, Tail, Subnormal, Silence, Idle };
constexpr double kIdleSeconds = 60.0;
const char* inputName(Input input);

struct PluginSpec {
    std::string path; // empty: the built tarnwel.so
    std::string label;
    std::string scenario;                    // empty: the plug-in's defaults
    std::vector<Setting> settings;           // --set: text through the plug-in's parsing
    std::vector<Setting> normalisedSettings; // --setn: normalised 0..1, applied after --set
    Input input = Input::Noise;
};

enum class Mode {
    Time,   // interleaved timing
    Memory, // heap and resident memory taken by resume (prepare) at several rates
    Check   // load and set up every plug-in, print what was set, process nothing
};

struct Options {
    std::vector<PluginSpec> plugins; // never empty after parsing
    Mode mode = Mode::Time;
    double rate = 48000.0;
    int block = 128;
    int reps = 15;
    double seconds = 2.0; // audio per repetition and plug-in
    double warmup = 1.0;  // audio before the first repetition, not timed
    double tempo = 120.0; // host tempo in the time information
    std::vector<double> memoryRates = {44100.0, 96000.0, 192000.0};
    int cpu = -1; // pin the process to this core; -1 leaves it free
    bool tsv = false;
    bool help = false;
};

// Throws Failure on an unknown option or scenario, a missing or malformed value.
Options parseOptions(int argc, char** argv);

const char* helpText();

} // namespace bench
