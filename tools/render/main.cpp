// tarnwel-render: a command-line host that renders an audio file (or a built-in demo signal)
// through a VST 2 effect plug-in. It loads the plug-in through its exported entry function and
// drives it only through the effect record, as a DAW does, so every render also exercises the
// plug-in's real binary interface. Audio streams through in blocks: memory does not grow with the
// length of the input.
#include "tools/common/preset_file.h"
#include "tools/host/vst_host.h"
#include "tools/render/audio_io.h"
#include "tools/render/cli.h"
#include "tools/render/demo_signal.h"
#include "tools/render/settings.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <unistd.h>

#ifndef TARNWEL_BUILD_TREE_PLUGIN
#define TARNWEL_BUILD_TREE_PLUGIN "../../tarnwel.so"
#endif
#ifndef TARNWEL_VERSION
#define TARNWEL_VERSION "unknown"
#endif

namespace render {

namespace {

namespace request = rad::effectRequest;

// -90 dBFS: below this the automatic tail counts the output as quiet.
constexpr float kQuietLevel = 3.16227766e-5f;
constexpr double kQuietSeconds = 0.5;
// The automatic tail follows the sound however long it rings; only a sound that never dies away
// (an echo feeding itself) is stopped, well after a 30 s reverb decay has reached -90 dBFS.
constexpr double kTailCapSeconds = 120.0;
// The longest quiet stretch waited out inside a tail, whatever the plug-in reports.
constexpr double kLongestQuietGapSeconds = 30.0;
// A plug-in that reports no tail may still be a delay: the quiet stretch that ends its tail must
// outlast the longest gap between repeats such a plug-in may leave (4 s delays are common).
constexpr double kUnreportedTailQuietSeconds = 4.5;

bool fileExists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string executableDirectory() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        throw Failure(
            "cannot tell where this tool is installed; name the plug-in with --plugin PATH");
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Tarnwel's plug-in, found only relative to this tool: installed in PREFIX/bin, it is
// PREFIX/lib/vst/tarnwel.so, where the packages put it; run from a build tree, it is that build's
// plug-in. Nowhere else is looked at (a user's folder or the build machine's paths could hold a
// library planted by someone else); --plugin names any other.
std::string defaultPlugin() {
    const std::string here = executableDirectory();
    const bool installed = here.size() >= 4 && here.compare(here.size() - 4, 4, "/bin") == 0;
    std::string candidate =
        installed ? here + "/../lib/vst/tarnwel.so" : here + "/" + TARNWEL_BUILD_TREE_PLUGIN;
    if (fileExists(candidate)) return candidate;
    throw Failure("cannot find the plug-in tarnwel.so (looked for " + candidate +
                  "); name one with --plugin PATH");
}

std::unique_ptr<host::Instance> loadPlugin(const std::string& path) {
    if (!fileExists(path)) throw Failure("plug-in not found: '" + path + "'");
    std::string error;
    auto library = host::Library::open(path, error);
    if (!library) throw Failure(error);
    auto instance = host::Instance::create(library, error);
    if (!instance) throw Failure(error);
    const rad::EffectRecord* record = instance->record();
    if (record->processReplacing == nullptr || (record->flags & rad::kFlagReplacing) == 0)
        throw Failure("plug-in '" + path + "' has no 32-bit replacing process function");
    if (record->numInputs < 1 || record->numOutputs < 1)
        throw Failure("plug-in '" + path +
                      "' has no audio inputs or outputs; only effects can render");
    return instance;
}

std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string withUnit(const std::string& value, const std::string& unit) {
    return unit.empty() ? value : value + " " + unit;
}

void applySettings(Settings& settings, const Options& options) {
    if (!options.stateIn.empty()) settings.loadPresetFile(options.stateIn);
    if (!options.program.empty()) settings.selectProgram(options.program);
    for (const Setting& setting : options.settings) {
        if (setting.normalised)
            settings.setNormalised(setting.key, setting.value);
        else
            settings.set(setting.key, setting.value);
    }
    if (!options.stateOut.empty()) settings.savePresetFile(options.stateOut, options.name);
}

void printTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (width.size() <= c) width.push_back(0);
            width[c] = std::max(width[c], row[c].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            std::string cell = row[c];
            if (c + 1 < row.size()) cell.resize(width[c] + 2, ' ');
            line += cell;
        }
        std::printf("%s\n", line.c_str());
    }
}

// A described parameter's range: its choices (counted when they are many), Off|On, or its ends
// with the unit.
std::string describedRange(const ParamFacts& p, const std::string& unit) {
    if (p.kind == "bool") return "Off|On";
    if (p.kind != "choice") {
        const std::string range =
            withUnit(formatNumber(p.min) + " .. " + formatNumber(p.max), unit);
        return p.log ? range + " (log)" : range;
    }
    std::string range;
    for (const auto& choice : p.choices) range += (range.empty() ? "" : "|") + choice;
    if (range.size() > 44 && !p.choices.empty())
        range = std::to_string(p.choices.size()) + " choices: " + p.choices.front() + " .. " +
                p.choices.back();
    return range;
}

// Without a descriptor the ends of the range are shown as the plug-in displays them.
std::string displayedRange(host::Instance& plugin, int32_t i, const std::string& unit) {
    const float current = plugin.getParameter(i);
    plugin.setParameter(i, 0.0f);
    const std::string low = plugin.paramDisplay(i);
    plugin.setParameter(i, 1.0f);
    const std::string high = plugin.paramDisplay(i);
    plugin.setParameter(i, current);
    return withUnit(low + " .. " + high, unit);
}

void listParameters(host::Instance& plugin, const Settings& settings) {
    const std::vector<ParamFacts>& facts = settings.facts();
    std::vector<std::vector<std::string>> rows = {{"index", "id", "name", "range", "value"}};
    for (int32_t i = 0; i < plugin.numParams(); ++i) {
        const std::string unit = plugin.paramUnit(i);
        const bool described = static_cast<size_t>(i) < facts.size();
        const std::string id = described ? facts[static_cast<size_t>(i)].id : "-";
        const std::string range = described ? describedRange(facts[static_cast<size_t>(i)], unit)
                                            : displayedRange(plugin, i, unit);
        rows.push_back({std::to_string(i), id, plugin.paramName(i), range,
                        withUnit(plugin.paramDisplay(i), unit)});
    }
    printTable(rows);
}

void listPrograms(host::Instance& plugin) {
    std::vector<std::vector<std::string>> rows = {{"number", "name"}};
    for (int32_t i = 0; i < plugin.numPrograms(); ++i)
        rows.push_back({std::to_string(i), plugin.programName(i)});
    printTable(rows);
}

// Shows how far a long render has come: after the first second of work, a line that rewrites
// itself on a terminal, or a plain line every five seconds into a log.
class Progress {
public:
    explicit Progress(bool show) : enabled(show), terminal(isatty(2) != 0) {}

    void update(double done, double total, bool inTail) {
        if (!enabled) return;
        const auto now = std::chrono::steady_clock::now();
        if (seconds(start, now) < 1.0 || seconds(lastPrint, now) < (terminal ? 0.25 : 5.0)) return;
        lastPrint = now;
        char line[160];
        if (inTail)
            std::snprintf(line, sizeof line, "tarnwel-render: tail %.1f s", done);
        else if (total > 0.0)
            std::snprintf(line, sizeof line, "tarnwel-render: %.1f of %.1f s (%.0f%%)", done, total,
                          100.0 * done / total);
        else
            std::snprintf(line, sizeof line, "tarnwel-render: %.1f s", done);
        std::fprintf(stderr, terminal ? "\r\033[K%s" : "%s\n", line);
        shown = true;
    }
    void finish() const {
        if (enabled && terminal && shown) std::fputs("\r\033[K", stderr);
    }
    double elapsed() const { return seconds(start, std::chrono::steady_clock::now()); }

private:
    using Clock = std::chrono::steady_clock;
    static double seconds(Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    }
    bool enabled;
    bool terminal;
    bool shown = false;
    Clock::time_point start = Clock::now();
    Clock::time_point lastPrint = Clock::now();
};

struct RenderStats {
    int64_t inputFrames = 0;
    int64_t tailFrames = 0;
    float peak = 0.0f;
    float inputPeak = 0.0f;
    bool tailCapped = false; // the automatic tail stopped at its cap, still sounding
};

using SourceRead = std::function<int32_t(float* interleaved, int32_t frames)>;

// Feeds the source through the plug-in block by block, then renders the tail with silent input.
class Renderer {
public:
    Renderer(host::Instance& instance, int channels, int sampleRate, const Options& settings)
        : plugin(instance), sourceChannels(channels), rate(sampleRate), options(settings),
          block(settings.block), inputCount(plugin.record()->numInputs),
          outputCount(plugin.record()->numOutputs), written(std::min(outputCount, 2)),
          sourceBuffer(static_cast<size_t>(block * sourceChannels)),
          inputs(static_cast<size_t>(inputCount), std::vector<float>(static_cast<size_t>(block))),
          outputs(static_cast<size_t>(outputCount), std::vector<float>(static_cast<size_t>(block))),
          interleaved(static_cast<size_t>(block * written)) {
        for (auto& channel : inputs) inputPointers.push_back(channel.data());
        for (auto& channel : outputs) outputPointers.push_back(channel.data());
    }

    int channelsWritten() const { return written; }

    RenderStats run(const SourceRead& read, int64_t inputLimit, OutputFile& out,
                    Progress& progress) {
        RenderStats stats;
        const double total = inputLimit >= 0 ? static_cast<double>(inputLimit) / rate : -1.0;
        while (inputLimit < 0 || stats.inputFrames < inputLimit) {
            int32_t want = block;
            if (inputLimit >= 0)
                want =
                    static_cast<int32_t>(std::min<int64_t>(want, inputLimit - stats.inputFrames));
            const int32_t got = read(sourceBuffer.data(), want);
            if (got <= 0) break;
            for (size_t i = 0; i < static_cast<size_t>(got * sourceChannels); ++i)
                stats.inputPeak = std::max(stats.inputPeak, std::fabs(sourceBuffer[i]));
            for (int32_t k = 0; k < inputCount; ++k) {
                const int channel = k % sourceChannels;
                float* target = inputPointers[static_cast<size_t>(k)];
                for (int32_t i = 0; i < got; ++i)
                    target[i] = sourceBuffer[static_cast<size_t>(i * sourceChannels + channel)];
            }
            processBlock(got);
            out.write(interleaved.data(), got);
            stats.peak = std::max(stats.peak, blockPeak(got));
            stats.inputFrames += got;
            progress.update(static_cast<double>(stats.inputFrames) / rate, total, false);
        }
        for (auto& channel : inputs) std::fill(channel.begin(), channel.end(), 0.0f);
        if (options.tailSeconds >= 0.0)
            fixedTail(static_cast<int64_t>(std::llround(options.tailSeconds * rate)), stats, out,
                      progress);
        else
            automaticTail(stats, out, progress);
        return stats;
    }

private:
    void processBlock(int32_t frames) {
        checkInterrupt();
        rad::HostTimeInfo& time = plugin.state().time;
        time.samplePos = static_cast<double>(position);
        time.sampleRate = rate;
        time.tempo = options.tempo;
        time.ppqPos = time.samplePos / rate * options.tempo / 60.0;
        time.barStartPos = std::floor(time.ppqPos / 4.0) * 4.0;
        time.flags = rad::timeFlag::kPlaying | rad::timeFlag::kPpqValid |
                     rad::timeFlag::kTempoValid | rad::timeFlag::kBarsValid |
                     rad::timeFlag::kTimeSigValid;
        plugin.process(inputPointers.data(), outputPointers.data(), frames);
        position += frames;
        for (int32_t i = 0; i < frames; ++i)
            for (int c = 0; c < written; ++c)
                interleaved[static_cast<size_t>(i * written + c)] =
                    outputs[static_cast<size_t>(c)][static_cast<size_t>(i)];
    }

    float blockPeak(int32_t frames) const {
        float peak = 0.0f;
        for (size_t i = 0; i < static_cast<size_t>(frames * written); ++i)
            peak = std::max(peak, std::fabs(interleaved[i]));
        return peak;
    }

    void fixedTail(int64_t frames, RenderStats& stats, OutputFile& out, Progress& progress) {
        while (stats.tailFrames < frames) {
            const auto n =
                static_cast<int32_t>(std::min<int64_t>(block, frames - stats.tailFrames));
            processBlock(n);
            out.write(interleaved.data(), n);
            stats.peak = std::max(stats.peak, blockPeak(n));
            stats.tailFrames += n;
            progress.update(static_cast<double>(stats.tailFrames) / rate, 0.0, true);
        }
    }

    // Renders until the output has stayed below -90 dBFS for half a second, however long that
    // takes, up to the cap. A quiet stretch only ends the tail once it has lasted as long as the
    // tail the plug-in reports, if that is longer, or 4.5 s for a plug-in that reports none: a
    // long delay falls quiet between its repeats and a reverse reverb before its reversed tail,
    // and the sound comes back. A plug-in of our own (it answers the preparation call) reports
    // the tail of its current settings: that is rendered whole, and then only half a second of
    // quiet ends it. Quiet frames are held back until a louder one follows, so the quiet stretch
    // that ends the tail is not written; the hold is allocated once.
    void automaticTail(RenderStats& stats, OutputFile& out, Progress& progress) {
        const auto cap = static_cast<int64_t>(std::llround(kTailCapSeconds * rate));
        const auto quietEnough = static_cast<int64_t>(std::llround(kQuietSeconds * rate));
        const intptr_t reported = plugin.dispatch(request::kGetTailSize);
        const int64_t tail = std::min<int64_t>(reported > 1 ? reported : 0, cap);
        const bool ownTail =
            plugin.dispatch(request::kVendorSpecific, rad::kVendorPrepareState) == 1;
        const auto longestGap = static_cast<int64_t>(std::llround(kLongestQuietGapSeconds * rate));
        // 0 and 1 both mean the plug-in tells nothing about its tail.
        const int64_t quietNeeded =
            ownTail        ? quietEnough
            : reported > 1 ? std::max(quietEnough, std::min<int64_t>(reported, longestGap))
                           : static_cast<int64_t>(std::llround(kUnreportedTailQuietSeconds * rate));
        int64_t rendered = 0;
        if (ownTail) {
            fixedTail(tail, stats, out, progress);
            rendered = tail;
        }
        std::vector<float> hold(static_cast<size_t>((quietNeeded + block) * written));
        int64_t held = 0; // frames in `hold`, all quiet
        while (rendered < cap && held < quietNeeded) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(block, cap - rendered));
            processBlock(n);
            rendered += n;
            int32_t lastLoud = -1;
            for (int32_t i = 0; i < n; ++i)
                for (int c = 0; c < written; ++c)
                    if (std::fabs(interleaved[static_cast<size_t>(i * written + c)]) >= kQuietLevel)
                        lastLoud = i;
            if (lastLoud >= 0) {
                out.write(hold.data(), static_cast<int32_t>(held));
                out.write(interleaved.data(), lastLoud + 1);
                stats.peak = std::max(stats.peak, blockPeak(lastLoud + 1));
                stats.tailFrames += held + lastLoud + 1;
                held = 0;
            }
            const int32_t quietFrom = lastLoud + 1;
            std::copy(interleaved.begin() + quietFrom * written, interleaved.begin() + n * written,
                      hold.begin() + static_cast<std::ptrdiff_t>(held * written));
            held += n - quietFrom;
            progress.update(static_cast<double>(rendered) / rate, 0.0, true);
        }
        if (held < quietEnough) { // stopped by the cap while still sounding: keep all of it
            out.write(hold.data(), static_cast<int32_t>(held));
            stats.tailFrames += held;
            stats.tailCapped = true;
        }
    }

    host::Instance& plugin;
    int sourceChannels;
    int rate;
    const Options& options;
    int32_t block;
    int32_t inputCount;
    int32_t outputCount;
    int written;
    int64_t position = 0;
    std::vector<float> sourceBuffer;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    std::vector<float> interleaved;
};

std::string defaultOutputName(const std::string& input) {
    if (input.empty()) return "demo-render.wav";
    std::string base =
        input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base + "-render.wav";
}

std::string decibels(float level) {
    if (!(level > 0.0f)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(level)));
    return text;
}

std::string channelWord(int channels) { return channels == 1 ? "mono" : "stereo"; }

void warnLine(const std::string& text) {
    std::fprintf(stderr, "tarnwel-render: %s\n", text.c_str());
}

bool hasAudioExtension(const std::string& path) {
    const std::string name =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::initializer_list<const char*> audio = {"wav", "flac", "aif", "aiff", "ogg", "mp3"};
    return std::any_of(audio.begin(), audio.end(),
                       [&extension](const char* known) { return extension == known; });
}

// A run that would write one of its files over another: the input, the audio output, the state
// it loads and the state it saves must be different files (the state loaded may be saved again).
// A preset written under an audio file's name is refused too: it is a slip of the keyboard that
// would cost a recording.
void refuseClashes(const Options& options, const std::string& output, bool renders) {
    if (!options.stateOut.empty() && hasAudioExtension(options.stateOut))
        throw Failure("--save-state '" + options.stateOut +
                      "' names an audio file; presets are .fxp (a program), .fxb (a bank) or a "
                      "bare state block");
    struct Named {
        const std::string& path;
        const char* role;
    };
    const Named audioOut{output, "the output"};
    const Named stateOut{options.stateOut, "the state file to save"};
    const Named input{options.input, "the input"};
    const Named stateIn{options.stateIn, "the state file to load"};
    std::vector<std::pair<Named, Named>> pairs = {{stateOut, input}};
    if (renders) {
        pairs.emplace_back(audioOut, input);
        pairs.emplace_back(audioOut, stateOut);
        pairs.emplace_back(audioOut, stateIn);
    }
    for (const auto& [first, second] : pairs)
        if (!first.path.empty() && !second.path.empty() && sameFile(first.path, second.path))
            throw Failure(std::string(first.role) + " '" + first.path + "' and " + second.role +
                          " '" + second.path + "' are the same file; nothing was read or written");
}

// The warnings a finished render can call for: silence from a sounding input (a plug-in that
// needs something this host does not give, or one that failed without a word; the render is kept,
// as it is what the plug-in gave), clipped PCM samples and a tail cut at its cap.
void warnAfterRender(const host::Instance& plugin, const std::string& effectName,
                     const RenderStats& stats, const OutputFile& out, int bits) {
    if (!(stats.peak > 0.0f) && stats.inputPeak > 0.0f &&
        plugin.record()->uniqueId != tools::fourCharacters("Trwl"))
        warnLine("warning: " + effectName +
                 " rendered only silence from an input that is not silent (is it bypassed, or "
                 "does it need something this host does not give it?)");
    if (out.clippedSamples() > 0)
        warnLine("warning: the peak is +" + decibels(stats.peak) +
                 ", above full scale: " + std::to_string(out.clippedSamples()) +
                 " samples were clipped in the " + std::to_string(bits) +
                 "-bit output (lower the level, or write 32-bit float with --bits 32)");
    if (stats.tailCapped)
        warnLine("warning: the tail was still above -90 dBFS after " +
                 formatNumber(kTailCapSeconds) +
                 " s (a feedback that sustains itself?); it is cut there");
}

// What is rendered: the input file or the demo signal, its channels, length and description.
struct Source {
    std::unique_ptr<DemoSignal> demo;
    SourceRead read;
    int channels = 2;
    int64_t frames = 0;
    std::string description;
};

Source openSource(std::unique_ptr<InputFile>& input, const Options& options, int rate) {
    Source source;
    if (input) {
        InputFile* file = input.get();
        source.channels = file->channels();
        source.frames = file->frames();
        source.read = [file](float* buffer, int32_t frames) { return file->read(buffer, frames); };
        source.description = options.input + " (" + file->formatName() + ", " +
                             std::to_string(rate) + " Hz, " + channelWord(source.channels) + ")";
    } else {
        source.demo = std::make_unique<DemoSignal>(rate);
        DemoSignal* demo = source.demo.get();
        source.frames = demo->frames();
        source.read = [demo](float* buffer, int32_t frames) { return demo->read(buffer, frames); };
        source.description = "demo signal (" + std::to_string(rate) + " Hz, stereo)";
    }
    return source;
}

// The last line of a render: what went through what into where, how long, how loud and how fast.
struct Summary {
    const std::string& source;
    const std::string& effect;
    std::string written;
    AudioFormat format;
    bool replaced;
    const std::string& valuesSet;
};

std::string written(const OutputTarget& target, const std::string& output) {
    return target.kind == OutputTarget::Kind::StandardOutput ? "standard output" : output;
}

void printSummary(const Summary& s, const RenderStats& stats, int rate, double elapsed) {
    const double in = static_cast<double>(stats.inputFrames) / rate;
    const double tail = static_cast<double>(stats.tailFrames) / rate;
    const double wall = std::max(elapsed, 1e-6);
    const std::string peak = decibels(stats.peak);
    std::fprintf(stderr,
                 "tarnwel-render: %s through %s -> %s (%s%s): %.2f s rendered (%.2f s input + "
                 "%.2f s tail), peak %s, %.0fx real time%s%s\n",
                 s.source.c_str(), s.effect.c_str(), s.written.c_str(), formatName(s.format),
                 s.replaced ? ", replaced" : "", in + tail, in, tail, peak.c_str(),
                 (in + tail) / wall, s.valuesSet.empty() ? "" : "; set ", s.valuesSet.c_str());
}

int run(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    if (options.help) {
        std::fputs(helpText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tarnwel-render %s\n", TARNWEL_VERSION);
        return 0;
    }
    const bool informationOnly =
        options.list || options.programs || options.describe || options.noRender;

    // Everything that can be refused is refused before the plug-in is loaded or a frame is
    // rendered, and before any file is read or written.
    const std::string output =
        options.output.empty() ? defaultOutputName(options.input) : options.output;
    const AudioFormat format = formatForPath(output);
    const int bits = bitsFor(format, options.bits);
    refuseClashes(options, output, !informationOnly);
    OutputTarget target;
    if (!informationOnly) target = planOutput(output, format, "output");
    if (!options.stateOut.empty()) planOutput(options.stateOut, AudioFormat::Wav, "state file");
    std::unique_ptr<InputFile> input;
    if (!informationOnly && !options.input.empty())
        input = std::make_unique<InputFile>(options.input);
    const int rate = input                ? input->rate()
                     : options.rate > 0.0 ? static_cast<int>(options.rate)
                                          : 44100;

    const std::string pluginPath = options.plugin.empty() ? defaultPlugin() : options.plugin;
    auto plugin = loadPlugin(pluginPath);
    std::string effectName = plugin->text(request::kGetEffectName, 0, 64);
    if (effectName.empty()) effectName = pluginPath.substr(pluginPath.rfind('/') + 1);
    plugin->setSampleRate(rate);
    plugin->setBlockSize(options.block);
    Settings settings(*plugin, effectName, warnLine);
    applySettings(settings, options);
    const std::string valuesSet = settings.valuesSet();

    if (options.describe) {
        const std::string json = plugin->describe();
        if (json.empty()) throw Failure("plug-in '" + pluginPath + "' has no descriptor");
        std::printf("%s\n", json.c_str());
    }
    if (options.programs) listPrograms(*plugin);
    if (options.list) listParameters(*plugin, settings);
    if (informationOnly) return 0;

    Source source = openSource(input, options, rate);
    const std::string& description = source.description;
    int64_t limit = source.frames > 0 ? source.frames : -1;
    if (options.lengthSeconds >= 0.0) {
        const auto wanted = static_cast<int64_t>(std::llround(options.lengthSeconds * rate));
        limit = limit < 0 ? wanted : std::min(limit, wanted);
    }

    Renderer renderer(*plugin, source.channels, rate, options);
    plugin->start(rate, options.block);
    // A plug-in that says its preparation failed would render silence: nothing is written.
    if (plugin->dispatch(request::kVendorSpecific, rad::kVendorPrepareState) == -1)
        throw Failure(effectName + " could not prepare for " + std::to_string(rate) +
                      " Hz (out of memory); no output file written");
    // A signal that came while the plug-in prepared ends the run before a wait for a FIFO's
    // reader begins, which nothing would then end.
    checkInterrupt();
    OutputStyle style;
    style.dither = !options.noDither;
    style.quiet = options.quiet;
    OutputFile out(target, rate, renderer.channelsWritten(), format, bits, style);
    Progress progress(!options.quiet);
    const RenderStats stats = renderer.run(source.read, limit, out, progress);
    plugin->stop();
    out.commit();
    progress.finish();

    warnAfterRender(*plugin, effectName, stats, out, bits);
    if (!options.quiet)
        printSummary(
            {description, effectName, written(target, output), format, target.replaces, valuesSet},
            stats, rate, progress.elapsed());
    return 0;
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "a signal";
    }
}

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

} // namespace

} // namespace render

int main(int argc, char** argv) {
    render::catchInterrupts();
    try {
        return render::run(argc, argv);
    } catch (const render::Failure& failure) {
        std::fprintf(stderr, "tarnwel-render: %s\n", render::oneLine(failure.what()).c_str());
    } catch (const render::Interrupted& interrupted) {
        const std::string streamed = render::streamedOutput();
        if (streamed.empty())
            std::fprintf(stderr, "tarnwel-render: interrupted by %s; no output file written\n",
                         render::signalName(interrupted.signal));
        else
            std::fprintf(stderr,
                         "tarnwel-render: interrupted by %s; %s received the render only up to "
                         "there\n",
                         render::signalName(interrupted.signal), streamed.c_str());
        return 128 + interrupted.signal;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwel-render: %s\n", render::oneLine(error.what()).c_str());
    }
    return 2;
}
