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

struct Options {
    std::string input;  // empty: the built-in demo signal
    std::string output; // empty: a name derived from the input
    std::string plugin; // empty: look for the built tarnwel.so
    std::string program;
    std::vector<std::pair<std::string, std::string>> settings; // --set ID=VALUE, in order
    std::string stateIn;
    std::string stateOut;
    double rate = 0.0;           // demo signal rate; 0 = 44100 Hz
    int block = 256;             // frames per process call
    double tailSeconds = -1.0;   // negative: until the output has gone quiet
    double lengthSeconds = -1.0; // negative: the whole input
    double tempo = 120.0;        // host tempo reported to the plug-in
    int bits = 32;               // 32 = float, 16 or 24 = PCM
    bool list = false;
    bool programs = false;
    bool describe = false;
    bool noRender = false;
    bool quiet = false;
    bool help = false;
};

// Throws Failure on an unknown option, a missing or malformed value.
Options parseOptions(int argc, char** argv);

const char* helpText();

} // namespace render
