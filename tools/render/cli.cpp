/*
 * Turns the command line into one Options value, or throws Failure at the first argument it cannot
 * accept. parseOptions walks the arguments once and offers each option to three matchers in turn,
 * for switches, names and numbers; a matcher that does not know the name returns false and leaves
 * the Options as it was. The matchers get callbacks instead of the argument vector, so the
 * position in it is kept in one place, the loop. Arguments that are no options are collected and
 * assigned after the loop, and checks that involve two options come last. Number helpers reduce
 * units to hertz or seconds before range checks.
 */
#include "tools/render/cli.h"
#include "tools/common/option_argument.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace render {

namespace {

// Binds the shared parser to Failure as its error type, so a malformed number ends the run like
// other command-line errors. Range checks are left to the caller, as in the --tempo branch.
double parseNumber(const std::string& option, const std::string& text) {
    return tools::parseNumber<Failure>(option, text);
}

// The bounds go to the shared parser with the text, which is why the --block branch has no range
// check of its own.
int parseWhole(const std::string& option, const std::string& text, int low, int high) {
    return tools::parseWhole<Failure>(option, text, low, high);
}

// Changes only the ASCII letters A to Z and does not consult the locale; other bytes, such as
// those of UTF-8 text, pass through unchanged. The argument is taken by value, so the caller keeps
// the spelling for its messages.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// A number followed by one of `units` (in any case, with or without a space), each with its
// factor; a bare number is in the first unit's terms times `bare`. Throws Failure naming `what`.
double parseWithUnit(const std::string& option, const std::string& text,
                     std::initializer_list<std::pair<const char*, double>> units, double bare,
                     const std::string& what) {
    // Walks back over the trailing letters to find where the unit begins. "44.1 kHz" splits into
    // "44.1 " and "kHz", while "1e3" ends in a digit and so has no unit, its exponent staying with
    // the number.
    size_t end = text.size();
    while (end > 0 && ((text[end - 1] >= 'a' && text[end - 1] <= 'z') ||
                       (text[end - 1] >= 'A' && text[end - 1] <= 'Z')))
        --end;
    const std::string unit = lower(text.substr(end));
    // Only spaces between number and unit are dropped. A leading space, a tab or a space after the
    // unit stays in the number and fails the character check below.
    std::string number = text.substr(0, end);
    while (!number.empty() && number.back() == ' ') number.pop_back();
    // Stays in force only when no unit was typed; a matching unit replaces it, it is not
    // multiplied by it.
    double factor = bare;
    if (!unit.empty()) {
        bool known = false;
        // The table's names are lowered too, since it spells some as "Hz" and "kHz". The whole
        // unit must match, so "m" is not taken for "ms".
        for (const auto& [name, scale] : units)
            if (unit == lower(name)) {
                factor = scale;
                known = true;
            }
        if (!known) throw Failure(option + " expects " + what + ", not '" + text + "'");
    }
    // A plain decimal number only: strtod would also take "inf", "nan" and hexadecimal forms.
    if (number.empty() || number.find_first_not_of("0123456789.+-eE") != std::string::npos)
        throw Failure(option + " expects " + what + ", not '" + text + "'");
    // The character check above looks at single characters, not their order, so whether they form
    // a number is left to the shared parser. With "500 ms" the result is 500 * 0.001 = 0.5.
    return tools::parseNumber<Failure>(option, number) * factor;
}

// A bare number counts as seconds. A negative result is returned as it is, so each caller has to
// check the range itself.
double parseSeconds(const std::string& option, const std::string& text, const std::string& what) {
    return parseWithUnit(option, text, {{"s", 1.0}, {"ms", 1e-3}}, 1.0, what);
}

// The switches: options that take no value; false for any other.
template <typename Flag> bool switchOption(const std::string& arg, const Flag& flag, Options& o) {
    // The flag callback refuses a value attached to the switch before it sets the target. Switches
    // are only recorded here: --help does not end the parsing, and a mistake later on the line
    // still throws.
    if (arg == "-h" || arg == "--help")
        flag(o.help);
    else if (arg == "--version")
        flag(o.version);
    else if (arg == "-q" || arg == "--quiet")
        flag(o.quiet);
    else if (arg == "--list")
        flag(o.list);
    else if (arg == "--programs")
        flag(o.programs);
    else if (arg == "--describe")
        flag(o.describe);
    else if (arg == "--no-render")
        flag(o.noRender);
    else if (arg == "--no-dither")
        flag(o.noDither);
    else
        return false;
    return true;
}

// The options that name a file, a plug-in, a program or a parameter setting; false for others.
template <typename Value> bool nameOption(const std::string& arg, const Value& value, Options& o) {
    // value() is called only inside the branch that matched, because it may take the next
    // argument. Calling it before the name is known would use up an argument that belongs to
    // another option. When an option is repeated its last value holds, except for --set and
    // --setn, which accumulate.
    if (arg == "--name") {
        o.name = value();
    } else if (arg == "-o" || arg == "--output") {
        o.output = value();
    } else if (arg == "--plugin") {
        o.plugin = value();
    } else if (arg == "--program") {
        o.program = value();
    } else if (arg == "--state") {
        o.stateIn = value();
    } else if (arg == "--save-state") {
        o.stateOut = value();
    } else if (arg == "--set" || arg == "--setn") {
        const std::string setting = value();
        // Splits at the first '=', so the value may contain more of them: "dltime=0.35 s" gives
        // the key "dltime" and the value "0.35 s". An empty key is refused, an empty value is let
        // through.
        const size_t eq = setting.find('=');
        if (eq == std::string::npos || eq == 0)
            throw Failure(arg + " expects ID=VALUE, not '" + setting + "'");
        // Both kinds share one list, which keeps their order relative to each other; the third
        // member tells them apart.
        o.settings.push_back({setting.substr(0, eq), setting.substr(eq + 1), arg == "--setn"});
    } else {
        return false;
    }
    return true;
}

// An accepted rate is at least 8000, so 0 in Options can go on meaning that --rate was not given.
// "44.1k" becomes 44100 and passes; a bare "44.1" is no whole number of hertz, and a bare "48" is
// below the range.
double parseRate(const std::string& arg, const std::string& text) {
    const double rate = parseWithUnit(arg, text, {{"Hz", 1.0}, {"k", 1e3}, {"kHz", 1e3}}, 1.0,
                                      "a sample rate (48000, 48k, 44.1 kHz)");
    // A whole number of hertz from 8 to 384 kHz, said in the terms the user typed.
    if (rate != std::floor(rate) || rate < 8000.0 || rate > 384000.0)
        throw Failure("--rate expects a whole number of hertz from 8000 to 384000, not '" + text +
                      "'");
    return rate;
}

double parseTail(const std::string& arg, const std::string& tail) {
    // Tested before the number parser, which would take "auto" for an unknown unit. The -1 is the
    // same marker as the default in Options.
    if (lower(tail) == "auto") return -1.0;
    const std::string what = "'auto' or 0 to 3600 seconds (2, 2s, 500 ms)";
    const double seconds = parseSeconds(arg, tail, what);
    // A negative number must not get through, as it would be read as "auto". Zero is valid and
    // means no tail.
    if (seconds < 0.0 || seconds > 3600.0)
        throw Failure("--tail expects " + what + ", not '" + tail + "'");
    return seconds;
}

// The options that take a number: rate, block, bits, tail, length, tempo; false for others.
template <typename Value>
bool numberOption(const std::string& arg, const Value& value, Options& o) {
    if (arg == "--rate") {
        o.rate = parseRate(arg, value());
    } else if (arg == "--block") {
        o.block = parseWhole(arg, value(), 1, 65536);
    } else if (arg == "--bits") {
        const std::string bits = value();
        // Compares the text itself, so "024" or "16.0" is refused and atoi below only sees one of
        // three known strings. Whether the output format has that width is not checked here;
        // bitsFor decides it.
        if (bits != "16" && bits != "24" && bits != "32")
            throw Failure("--bits expects 16, 24 or 32, not '" + bits + "'");
        o.bits = std::atoi(bits.c_str());
    } else if (arg == "--tail") {
        o.tailSeconds = parseTail(arg, value());
    } else if (arg == "--length") {
        const std::string length = value();
        const std::string what = "a number of seconds, 0 or more (0.5, 0.5s, 500 ms)";
        o.lengthSeconds = parseSeconds(arg, length, what);
        // Negative is the marker for the whole input in Options, so a typed negative length is
        // refused; 0 is accepted. The field is already set at this point, but the throw means no
        // Options reaches the caller.
        if (o.lengthSeconds < 0.0)
            throw Failure("--length expects " + what + ", not '" + length + "'");
    } else if (arg == "--tempo") {
        o.tempo = parseNumber(arg, value());
        if (o.tempo < 20.0 || o.tempo > 999.0)
            throw Failure("--tempo expects 20 to 999 beats per minute");
    } else {
        return false;
    }
    return true;
}

// INPUT and OUTPUT from the arguments that are no options.
void takePositional(const std::vector<std::string>& positional, Options& options) {
    // Names the first surplus argument, the third positional one.
    if (positional.size() > 2)
        throw Failure("too many arguments: '" + positional[2] + "' (see --help)");
    if (!positional.empty()) options.input = positional[0];
    if (positional.size() == 2) {
        // A single positional argument is always INPUT, so "-o out.wav in.wav" is fine; only a
        // second one competes with -o.
        if (!options.output.empty()) throw Failure("the output is given twice (argument and -o)");
        options.output = positional[1];
    }
}

} // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Everything after "--" is positional, which lets a file name begin with a dash. The inner
        // loop uses up the rest of the arguments.
        if (arg == "--") {
            for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
            break;
        }
        // A lone "-" is too short to be an option and counts as a file name, which as OUTPUT means
        // standard output. An empty argument is positional too.
        if (arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        const tools::OptionArgument option = tools::splitOption(arg);
        // Captures i by reference so that a value standing as the next argument can be stepped
        // over; the loop does nothing else to skip it.
        const auto value = [&] { return tools::optionValue<Failure>(option, argc, argv, i); };
        const auto flag = [&](bool& target) {
            tools::noValue<Failure>(option);
            target = true;
        };
        // The || chain stops at the first matcher that knows the name, so an option's value is
        // fetched at most once.
        if (!switchOption(option.name, flag, options) && !nameOption(option.name, value, options) &&
            !numberOption(option.name, value, options))
            throw Failure("unknown option '" + option.name + "' (see --help)");
    }
    // Runs after the loop so that -o is seen wherever it stands on the line, before or after the
    // file names.
    takePositional(positional, options);
    // Needs both the rate and the input settled, so it cannot be done while options are still
    // being read.
    if (options.rate > 0.0 && !options.input.empty())
        throw Failure("--rate sets the demo signal's rate; an input file keeps its own rate");
    return options;
}

// Returns a string literal, which lives as long as the program and must not be freed. The raw
// string prints its line breaks and quotes as they stand. Limits and defaults in the text, such as
// 1 to 65536 and 256 for --block, repeat values held in the parsers above and in Options, so a
// change there needs one here.
const char* helpText() {
    return R"(Usage: tarnwel-render [OPTIONS] [INPUT [OUTPUT]]

Renders an audio file through a VST 2 effect plug-in (Tarnwel by default), loading it through
its entry function as a host does. Without INPUT it renders a built-in demo signal: a few
plucked notes, a chord and a percussive hit, then silence.

Input and output
  INPUT                 WAV, FLAC, AIFF, OGG Vorbis, MP3 or any other format libsndfile reads,
                        mono or stereo, any sample rate. A mono file feeds both plug-in inputs.
  OUTPUT, -o, --output FILE
                        the file to write; its extension picks the format: .wav, .flac, .aiff
                        or .aif, .ogg (none: WAV); "-" writes WAV to standard output (not a
                        terminal). Default: INPUT's name with "-render.wav" in the current
                        directory, "demo-render.wav" for the demo. A file is written under a
                        temporary name beside it and renamed only when the render succeeds; an
                        existing one is replaced (the summary says so) and keeps its mode and,
                        where the tool may set them, its owner and group; one the user may not
                        write is refused. A symbolic link is followed and the file it ends at is
                        replaced. A device or FIFO is written to as the audio comes, never
                        replaced; only WAV and OGG can be written that way. A directory, a
                        socket or a block device is refused, and so is a run that names one
                        file twice (input, output, state files).
  --bits 16|24|32       PCM 16 or 24 bit, or 32-bit float. WAV and AIFF: default 32 (float);
                        FLAC: 16 or 24 (default 24); OGG Vorbis takes none. A PCM render that
                        clips says so; 16-bit output is dithered (TPDF, reproducible).
  --no-dither           16-bit output without dither.
  --rate HZ             sample rate of the demo signal (default 44100; 48000, 48k, 44.1 kHz);
                        a file keeps its own.
  --length SECONDS      render at most this much of the input (demo signal included); 0.5,
                        0.5s or 500 ms.
  --tail SECONDS|auto   render on after the input ends: a fixed time (0 to 3600 s: 2, 2s,
                        500 ms), or (default "auto") until the output has stayed below -90 dBFS
                        for half a second, or for as long as the tail the plug-in reports if
                        that is longer (4.5 s for a plug-in that reports none), so that the
                        repeats of a long delay are not cut off at a quiet gap. The quiet
                        stretch at the end is not written. An output that never goes quiet (an
                        echo that feeds itself) is cut after 120 s, with a warning.
  --block N             frames per process call, 1 to 65536 (default 256).
  --tempo BPM           tempo the host reports to the plug-in (default 120).

Settings, applied in this order
  --state FILE          load a preset: an .fxp or .fxb file that holds the plug-in's state
                        (told apart by its header), or a bare state block.
  --program NAME|NUMBER select a program by its name (in any case) or number (see --programs).
  --set ID=VALUE        set a parameter; ID is its id (see --list), its name or its index.
                        For a plug-in with a descriptor, as Tarnwel has, VALUE is a number,
                        optionally with the parameter's unit or one convertible to it (ms or s,
                        Hz or kHz, dB, %), or a choice's text in any case: --set rvtype=shimmer
                        --set rvdec=4.5 --set "dltime=0.35 s" --set out=-3dB. A value outside the
                        range is set to the nearest end, with a warning. For other plug-ins
                        VALUE is the value as the plug-in displays it (see --list), found by
                        its display where it reads no text. Repeatable.
  --setn ID=VALUE       set a parameter's normalised value, 0 to 1, on any plug-in. Repeatable,
                        in order with --set.
  --save-state FILE     write the state after the settings: an .fxp (program) or .fxb (bank)
                        preset by the extension, a bare state block otherwise (never an audio
                        file's name). An .fxp is named after the preset loaded or the program
                        selected.
  --name TEXT           the program name a saved .fxp carries.

Information (printed after the settings, then the tool stops without rendering)
  --list                every parameter: index, id, name, range and unit, current value.
  --programs            the programs by number.
  --describe            the plug-in's JSON descriptor.
  --no-render           apply the settings (and --save-state) and stop.

Other
  --plugin PATH         another VST 2 effect plug-in (default: Tarnwel from where its package
                        installs it beside this tool, PREFIX/lib/vst/tarnwel.so, or the build's
                        own when run from a build tree; nowhere else).
  -q, --quiet           no progress line and no summary.
  -h, --help            this text.
  --version             the version of tarnwel-render.

A progress line appears on standard error when a render takes more than a second, and a summary
line at the end (input, output, seconds rendered, peak level, real-time factor).
Exit status: 0 on success; 2 on any error (one line on standard error names it, and no output
file is left behind); 128 + the signal's number when stopped by SIGINT (130), SIGTERM, SIGHUP
or SIGQUIT, again leaving no file behind. Factory presets: /usr/share/tarnwel/presets/.
See tarnwel-render(1).
)";
}

} // namespace render
