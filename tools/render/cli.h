// Command line of tarnwel-render: what the user asked for, parsed and checked before anything is
// loaded, so that a mistyped option fails at once instead of after a long render.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace render {

// Every problem the user must hear about ends the run through this: main prints its text as one
// line on standard error and exits with status 2. The text names the problem; it has no newline.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A signal asked the tool to stop; main exits with 128 + the signal's number.
struct Interrupted {
    int signal;
};

// One --set or --setn, in the order given.
struct Setting {
    std::string key;
    std::string value;
    bool normalised = false; // --setn
};

struct Options {
    std::string input;  // empty: the built-in demo signal
    std::string output; // empty: a name derived from the input
    std::string plugin; // empty: look for the built tarnwel.so
    std::string program;
    std::vector<Setting> settings;
    std::string stateIn;
    std::string stateOut;
    double rate = 0.0;           // demo signal rate in Hz; 0 = 44100 Hz
    int block = 256;             // frames per process call
    double tailSeconds = -1.0;   // negative: until the output has gone quiet
    double lengthSeconds = -1.0; // negative: the whole input
    double tempo = 120.0;        // host tempo reported to the plug-in
    int bits = 0;                // 16 or 24 = PCM, 32 = float; 0 = the format's own default
    bool list = false;
    bool programs = false;
    bool describe = false;
    bool noRender = false;
    bool noDither = false; // 16-bit output without its TPDF dither
    std::string name;      // --name: the program name an .fxp is saved with
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Throws Failure on an unknown option, a missing or malformed value.
Options parseOptions(int argc, char** argv);

const char* helpText();

} // namespace render
