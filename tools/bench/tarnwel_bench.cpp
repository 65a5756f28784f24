// tarnwel-bench: the whole-plug-in benchmark. Loads VST 2 effect plug-ins through the host layer,
// runs each as a host would (open, rate, block size, settings, resume, start processing), feeds
// them the same stereo signal and times them in turns, so that a slow moment of the machine costs
// every plug-in alike. The figure is the median over the repetitions of ns per stereo frame,
// which is what a musician's headroom is made of.
//
// The cost includes everything the plug-in does per block through the binary interface (the
// time request, flush-to-zero, output scaling) and the host's own per-block work, which is a
// handful of stores. It does not include the host copying audio: inputs point into a prepared
// table and outputs into fixed buffers, as in a host that hands its own buffers through.
#include "tools/bench/bench_options.h"
#include "tools/host/vst_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using bench::Failure;
using bench::Input;
using bench::Options;
using bench::PluginSpec;

// Stereo signal tables, about one second long and a whole number of blocks, played in a loop.
struct Signal {
    // Both channels have the same length: runBlocks wraps on the size of left alone and reads
    // right at the same position.
    std::vector<float> left;
    std::vector<float> right;
};

// A fixed-seed generator, so that every plug-in and every run gets the same noise.
class Noise {
public:
    // The seed must not be zero, because shifts and xors of zero give zero again and the generator
    // would stay there.
    explicit Noise(uint32_t seed) : state(seed) {}
    // One xorshift step. It is reversible, so a non-zero state never turns into zero.
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    float uniform() { // -1 .. 1
        // Dropping the low 8 bits leaves 24, which a float holds exactly. 0x80000000 becomes
        // 8388608, is scaled to 1.0 and gives 0.0; the largest draw ends just below 1.
        return static_cast<float>(next() >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

private:
    uint32_t state;
};

// The same seed is used on each call, so tables of equal length hold the same sequence and differ
// in amplitude alone: 0.5 gives the -6 dBFS table, 1.0 the full-scale one.
Signal makeNoise(size_t frames, float amplitude) {
    Signal s{std::vector<float>(frames), std::vector<float>(frames)};
    Noise noise(0x2545F491u);
    for (size_t i = 0; i < frames; ++i) {
        // Left and right take turns drawing from one generator, so the two channels differ; the
        // order of these two lines is part of what makes the signal repeatable.
        s.left[i] = amplitude * noise.uniform();
        s.right[i] = amplitude * noise.uniform();
    }
    return s;
}

// Subnormal floats only: exponent field 0, a random non-zero mantissa and a random sign.
Signal makeSubnormal(size_t frames) {
    Signal s{std::vector<float>(frames), std::vector<float>(frames)};
    Noise noise(0x9E3779B9u);
    const auto one = [&]() {
        uint32_t bits = noise.next();
        // Clears the eight exponent bits and keeps sign and mantissa.
        bits &= 0x807FFFFFu;
        // An empty mantissa would mean plus or minus zero, which is not subnormal. 0xC0000000 is
        // masked to 0x80000000 and becomes 0x80000001, the smallest negative subnormal.
        if ((bits & 0x007FFFFFu) == 0) bits |= 1u;
        float value;
        // Copying the bits involves no float arithmetic, so the pattern arrives unchanged.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    for (size_t i = 0; i < frames; ++i) {
        s.left[i] = one();
        s.right[i] = one();
    }
    return s;
}

// Runners keep plain pointers to these tables, so this object has to outlive their last runBlocks
// call.
struct Signals {
    Signal noise; // -6 dBFS peak
    Signal loud;  // full scale
    Signal subnormal;
    Signal silence;

    const Signal& warmup(Input input) const {
        switch (input) {
        case Input::Noise:
        case Input::Idle:
            return noise;
        case Input::Tail:
            return loud;
        case Input::Subnormal:
            return subnormal;
        case Input::Silence:
            return silence;
        }
        // Reached only by a value outside the enum; each listed input has returned above.
        return noise;
    }
    // Tail and Idle go quiet after the warm-up; the other inputs keep their warm-up table. Idle
    // hears this table during its untimed minute as well.
    const Signal& timed(Input input) const {
        return input == Input::Tail || input == Input::Idle ? silence : warmup(input);
    }
};

// One plug-in instance as the benchmark drives it.
struct Runner {
    // A copy, because setUp fills in an empty path here while the parsed options stay as they
    // were.
    PluginSpec entry;
    std::unique_ptr<host::Instance> instance;
    std::string effectName;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t block = 0;
    double rate = 0.0;
    double tempo = 120.0;
    // One block of silence that every input points to at first; inputs beyond the second stay on
    // it.
    std::vector<float> zeros;
    std::vector<std::vector<float>> outputBuffers;
    std::vector<float*> inputs;
    // Points into outputBuffers, so those buffers must not be resized once setUp has filled this
    // in.
    std::vector<float*> outputs;
    const Signal* signal = nullptr; // what runBlocks feeds
    size_t position = 0;            // in the signal table, a multiple of the block
    // Runs on through warm-up, idle time and repetitions without a reset, unlike position, so the
    // plug-in sees continuous host time.
    double samplePosition = 0.0;    // host time line
    std::vector<double> nsPerFrame; // one entry per timed repetition
    // Peak of the last block of the latest repetition, not of the whole run.
    float lastPeak = 0.0f;
};

// Plays blocks from the current table and moves the host time along. Needs a runner from setUp,
// with signal set and start already called. Zero blocks do nothing, as with a warm-up of 0
// seconds.
void runBlocks(Runner& r, int64_t blocks) {
    rad::HostTimeInfo& time = r.instance->state().time;
    const size_t tableFrames = r.signal->left.size();
    for (int64_t b = 0; b < blocks; ++b) {
        time.samplePos = r.samplePosition;
        // Position in quarter notes: sample 24000 at 48000 Hz is 0.5 s, which at 120 beats per
        // minute is 1.0.
        time.ppqPos = r.samplePosition / r.rate * r.tempo / 60.0;
        // The input array takes non-const pointers, hence the cast. Runners share the tables, so
        // the comparison relies on plug-ins leaving their input unwritten.
        r.inputs[0] = const_cast<float*>(r.signal->left.data() + r.position);
        // A mono plug-in gets the left channel alone and has no second slot to write to.
        if (r.numInputs >= 2) r.inputs[1] = const_cast<float*>(r.signal->right.data() + r.position);
        r.instance->process(r.inputs.data(), r.outputs.data(), r.block);
        r.position += static_cast<size_t>(r.block);
        // The table is a whole number of blocks, so the position lands exactly on its end and no
        // block is read across it.
        if (r.position >= tableFrames) r.position = 0;
        r.samplePosition += r.block;
    }
}

} // namespace

// The timed audio, and nothing else, runs inside this function: callgrind's --toggle-collect
// names it to count the instructions of the repetitions without load, setup and warm-up. noipa
// keeps the compiler from cloning it under another name or inlining it.
extern "C" __attribute__((noipa)) void tarnwel_bench_measured(void* runner, int64_t blocks) {
    // The untyped pointer keeps Runner, which is local to this source, out of the exported
    // signature; callers must pass a Runner and nothing else.
    runBlocks(*static_cast<Runner*>(runner), blocks);
}

namespace {

std::string defaultPluginPath() {
#ifdef TARNWEL_BENCH_PLUGIN
    return TARNWEL_BENCH_PLUGIN;
#else
    // A relative name: Libraries::open looks it up from the current directory.
    return "tarnwel.so";
#endif
}

// Opens each path once and holds it until this object goes away, so entries with the same path
// share a library. The key is the path as written; two spellings of one file count as two.
class Libraries {
public:
    std::shared_ptr<host::Library> open(const std::string& path) {
        auto found = loaded.find(path);
        if (found != loaded.end()) return found->second;
        struct stat info {};
        // Checked first so that a wrong path is reported plainly as a missing file instead of as a
        // loading error.
        if (stat(path.c_str(), &info) != 0)
            throw Failure("missing plug-in: no file '" + path + "'");
        std::string error;
        auto library = host::Library::open(path, error);
        if (!library) throw Failure(error);
        // Stored only after success, so a failed path leaves no entry behind.
        loaded[path] = library;
        return library;
    }

private:
    std::map<std::string, std::shared_ptr<host::Library>> loaded;
};

std::string textOf(host::Instance& instance, int32_t request) {
    return instance.text(request, 0, 64);
}

// Sets one parameter from text. An unknown parameter or a refused text ends the whole run through
// Failure, so a benchmark never goes on with part of its settings.
void applySetting(host::Instance& instance, const std::string& label, const bench::Setting& s) {
    const int32_t index = instance.findParameter(s.first);
    if (index < 0) throw Failure(label + ": the plug-in has no parameter '" + s.first + "'");
    if (!instance.setParamText(index, s.second))
        throw Failure(label + ": '" + s.second + "' is not a value of parameter '" + s.first +
                      "' (for a plug-in that reads no text, --setn sets a normalised value)");
}

// For plug-ins that do not parse text: the value is already checked to lie in 0..1.
void applyNormalised(host::Instance& instance, const std::string& label, const bench::Setting& s) {
    const int32_t index = instance.findParameter(s.first);
    if (index < 0) throw Failure(label + ": the plug-in has no parameter '" + s.first + "'");
    // No end pointer is passed, so text that is not a number would quietly read as 0; this line
    // depends on the earlier check.
    instance.setParameter(index, std::strtof(s.second.c_str(), nullptr));
}

// The scenario comes first and the --set values after it, so when both name the same parameter the
// typed value is applied last and wins.
std::vector<bench::Setting> settingsOf(const PluginSpec& entry) {
    std::vector<bench::Setting> all;
    // The result is used without a null check because parseOptions has already refused unknown
    // scenario names.
    if (!entry.scenario.empty()) all = bench::findScenario(entry.scenario)->settings;
    all.insert(all.end(), entry.settings.begin(), entry.settings.end());
    return all;
}

// Creates an instance and brings it up to the moment before resume, as a host does.
std::unique_ptr<Runner> setUp(Libraries& libraries, const PluginSpec& entry, double rate,
                              int32_t block, double tempo) {
    auto runner = std::make_unique<Runner>();
    runner->entry = entry;
    if (runner->entry.path.empty()) runner->entry.path = defaultPluginPath();
    std::string error;
    host::HostState initial;
    initial.sampleRate = rate;
    initial.blockSize = block;
    runner->instance = host::Instance::create(libraries.open(runner->entry.path), error, initial);
    if (!runner->instance) throw Failure(error);
    host::Instance& instance = *runner->instance;
    const rad::EffectRecord* record = instance.record();
    // Done before the plug-in is opened. At least one input and one output are required, which
    // lets runBlocks fill inputs[0] without asking.
    if ((record->flags & rad::kFlagReplacing) == 0 || record->processReplacing == nullptr ||
        record->numInputs < 1 || record->numOutputs < 1)
        throw Failure(entry.label + ": '" + runner->entry.path +
                      "' is not an effect with 32-bit replacing processing");
    runner->numInputs = record->numInputs;
    runner->numOutputs = record->numOutputs;
    runner->block = block;
    runner->rate = rate;
    runner->tempo = tempo;

    // The rate and block size are set before the settings and before start calls resume, so the
    // plug-in resumes with its final configuration.
    instance.open();
    instance.setSampleRate(rate);
    instance.setBlockSize(block);
    // A reference into the instance's own host state. The fields set here stay fixed; runBlocks
    // rewrites samplePos and ppqPos before each block.
    rad::HostTimeInfo& time = instance.state().time;
    time.sampleRate = rate;
    time.tempo = tempo;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags = rad::timeFlag::kPlaying | rad::timeFlag::kTempoValid | rad::timeFlag::kPpqValid |
                 rad::timeFlag::kTimeSigValid;
    // Text settings go first and normalised ones second, so a --setn value overrides a --set or
    // scenario value for the same parameter.
    for (const bench::Setting& s : settingsOf(entry)) applySetting(instance, entry.label, s);
    for (const bench::Setting& s : entry.normalisedSettings)
        applyNormalised(instance, entry.label, s);
    runner->effectName = textOf(instance, 45);

    const size_t frames = static_cast<size_t>(block);
    runner->zeros.assign(frames, 0.0f);
    // Gives every input a valid pointer, whatever the count; runBlocks later redirects the first
    // one or two to the signal.
    runner->inputs.assign(static_cast<size_t>(runner->numInputs), runner->zeros.data());
    runner->outputBuffers.assign(static_cast<size_t>(runner->numOutputs),
                                 std::vector<float>(frames, 0.0f));
    for (auto& buffer : runner->outputBuffers) runner->outputs.push_back(buffer.data());
    return runner;
}

// The second half of the setup, kept apart from setUp so that runMemory can measure between the
// two and runCheck can leave it out.
void start(Runner& r) {
    r.instance->resume();
    r.instance->startProcess();
}

// Undoes start in reverse order.
void stop(Runner& r) {
    r.instance->stopProcess();
    r.instance->suspend();
}

// Looks at what the last processed block left in the buffers. A NaN sample fails the comparison
// inside std::max and leaves the peak as it was.
float outputPeak(const Runner& r) {
    float peak = 0.0f;
    for (const auto& buffer : r.outputBuffers)
        for (float v : buffer) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Takes a copy, so sorting does not disturb the caller's order. Needs at least one value. 3, 1, 2
// gives 2; 1, 2, 3, 4 gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::string decibels(float peak) {
    // Written as a negation so that NaN is caught along with zero, before the logarithm. A peak of
    // 0.5 prints as -6.0.
    if (!(peak > 0.0f)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

// Rounds up to whole blocks: 2 s at 48000 Hz in blocks of 128 is exactly 750, while 1 s at 44100
// Hz is 344.5 and becomes 345.
int64_t blocksFor(double seconds, double rate, int32_t block) {
    return static_cast<int64_t>(std::ceil(seconds * rate / block));
}

void pinToCore(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<size_t>(cpu), &set);
    // Process id 0 means the calling thread. Threads created later inherit the mask, so main pins
    // before any plug-in is loaded.
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        throw Failure("--cpu " + std::to_string(cpu) + ": this process cannot run on that core");
}

int labelWidth(const Options& options) {
    // Starts at 8 so that the heading "plug-in" fits even when all labels are short.
    size_t width = 8;
    for (const PluginSpec& entry : options.plugins) width = std::max(width, entry.label.size());
    return static_cast<int>(width);
}

int runTiming(const Options& options, Libraries& libraries) {
    const int width = labelWidth(options);
    const auto block = static_cast<int32_t>(options.block);
    // About one second, rounded up to whole blocks: 44100 Hz with blocks of 128 gives 345 blocks,
    // or 44160 frames.
    const size_t blocksInTable =
        std::max<size_t>(1, static_cast<size_t>(std::ceil(options.rate / block)));
    const size_t tableFrames = blocksInTable * static_cast<size_t>(block);
    Signals signals{makeNoise(tableFrames, 0.5f), makeNoise(tableFrames, 1.0f),
                    makeSubnormal(tableFrames),
                    Signal{std::vector<float>(tableFrames), std::vector<float>(tableFrames)}};

    // All plug-ins are set up before any audio runs, so a bad setting in the last entry shows up
    // before time is spent on the first. Declared after signals, the runners are also destroyed
    // before the tables they point to.
    std::vector<std::unique_ptr<Runner>> runners;
    for (const PluginSpec& entry : options.plugins)
        runners.push_back(setUp(libraries, entry, options.rate, block, options.tempo));

    const int64_t warmBlocks = blocksFor(options.warmup, options.rate, block);
    // At least one block, because repFrames is a divisor below.
    const int64_t repBlocks = std::max<int64_t>(1, blocksFor(options.seconds, options.rate, block));
    // The frames really played after rounding, not the seconds asked for, so the cost per frame
    // stays exact.
    const double repFrames = static_cast<double>(repBlocks) * block;
    for (auto& r : runners) {
        start(*r);
        r->signal = &signals.warmup(r->entry.input);
        runBlocks(*r, warmBlocks);
        r->signal = &signals.timed(r->entry.input);
        // Each runner starts its timed signal at the top of the table. Later repetitions carry on
        // from where the last one stopped, at the same place for all runners playing sound.
        r->position = 0;
        if (r->entry.input == Input::Idle)
            runBlocks(*r, blocksFor(bench::kIdleSeconds, options.rate, block));
    }
    // Repetitions form the outer loop and plug-ins the inner one; swapping them would time each
    // plug-in in one stretch and lose the interleaving.
    for (int rep = 0; rep < options.reps; ++rep) {
        for (auto& r : runners) {
            const auto begin = std::chrono::steady_clock::now();
            tarnwel_bench_measured(r.get(), repBlocks);
            // The clock is read before the bookkeeping, so storing the figure and scanning for the
            // peak are not charged to the plug-in.
            const auto end = std::chrono::steady_clock::now();
            const double ns = std::chrono::duration<double, std::nano>(end - begin).count();
            r->nsPerFrame.push_back(ns / repFrames);
            r->lastPeak = outputPeak(*r);
        }
    }
    for (auto& r : runners) stop(*r);

    // The first plug-in on the command line is the reference for the ratio column; its own ratio
    // is 1. The list is never empty after parsing.
    const double first = median(runners.front()->nsPerFrame);
    const double frames = repFrames * options.reps;
    if (options.tsv) {
        std::printf("label\tpath\tscenario\tinput\tmedian_ns\tmin_ns\tmax_ns\trealtime\tratio\t"
                    "frames\tpeak_db\n");
    } else {
        std::printf("tarnwel-bench: %g Hz, block %d, %d repetitions of %.3g s each after %.3g s of "
                    "warm-up, interleaved\n\n",
                    options.rate, options.block, options.reps, repFrames / options.rate,
                    options.warmup);
        std::printf("%-*s %-10s %12s %9s %9s %12s %8s %9s  %s\n", width, "plug-in", "input",
                    "ns/frame", "fastest", "slowest", "x real time", "ratio", "peak dB", "effect");
    }
    for (auto& r : runners) {
        const double med = median(r->nsPerFrame);
        const double fastest = *std::min_element(r->nsPerFrame.begin(), r->nsPerFrame.end());
        const double slowest = *std::max_element(r->nsPerFrame.begin(), r->nsPerFrame.end());
        // Seconds of audio per second of computing: 100 ns per frame at 48000 Hz is 4.8 ms for
        // each second of sound, about 208 times real time.
        const double realTime = 1.0e9 / (med * options.rate);
        const double ratio = med / first;
        if (options.tsv) {
            // An empty scenario is written as a dash so that the column is never blank.
            std::printf("%s\t%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%.2f\t%.4f\t%.0f\t%s\n",
                        r->entry.label.c_str(), r->entry.path.c_str(),
                        r->entry.scenario.empty() ? "-" : r->entry.scenario.c_str(),
                        bench::inputName(r->entry.input), med, fastest, slowest, realTime, ratio,
                        frames, decibels(r->lastPeak).c_str());
        } else {
            std::printf("%-*s %-10s %12.1f %9.1f %9.1f %12.1f %8.3f %9s  %s\n", width,
                        r->entry.label.c_str(), bench::inputName(r->entry.input), med, fastest,
                        slowest, realTime, ratio, decibels(r->lastPeak).c_str(),
                        r->effectName.c_str());
        }
    }
    return 0;
}

// Bytes the C library's allocator has handed out and not taken back, in all arenas, mapped
// chunks included.
size_t heapInUse() {
    // Large blocks that the allocator maps directly are counted in hblkhd, not in uordblks, so
    // both are needed. The older mallinfo has int fields, which overflow on big heaps.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A "Vm...:  N kB" line of /proc/self/status, in KiB; -1 when absent.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // With the colon added, a field name cannot match a longer name that begins the same way.
    const std::string key = std::string(field) + ":";
    // strtol skips the blanks after the colon and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

int runMemory(const Options& options, Libraries& libraries) {
    const auto block = static_cast<int32_t>(options.block);
    // A single block is enough, since each instance processes just one; the position then wraps
    // back to 0.
    const Signal noise = makeNoise(static_cast<size_t>(block), 0.5f);
    if (options.tsv)
        std::printf("label\tpath\trate\tinstance_bytes\tprepare_bytes\trss_growth_kib\t"
                    "hwm_kib\n");
    else
        std::printf("%-*s %8s %16s %16s %16s %12s\n", labelWidth(options), "plug-in", "rate",
                    "instance bytes", "prepare bytes", "RSS growth KiB", "VmHWM KiB");
    for (const PluginSpec& entry : options.plugins) {
        // Each rate gets a fresh instance, destroyed at the end of the round, so one rate's
        // buffers do not count towards the next.
        for (double rate : options.memoryRates) {
            // The library is loaded outside the measurement: only the instance is counted.
            libraries.open(entry.path.empty() ? defaultPluginPath() : entry.path);
            const size_t heapBefore = heapInUse();
            auto runner = setUp(libraries, entry, rate, block, options.tempo);
            // The difference from heapBefore covers everything setUp allocated and kept, including
            // the Runner and its small audio buffers, not just the plug-in's own memory.
            const size_t heapCreated = heapInUse();
            const long rssCreated = statusKiB("VmRSS");
            Runner& r = *runner;
            r.signal = &noise;
            start(r);
            // One block is played before the second reading, so memory the plug-in first allocates
            // or touches while processing is counted too.
            runBlocks(r, 1);
            const size_t heapPrepared = heapInUse();
            const long rssPrepared = statusKiB("VmRSS");
            // The high-water mark belongs to the whole process and does not fall between rows, so
            // a later row includes the peaks of earlier ones.
            const long hwm = statusKiB("VmHWM");
            stop(r);
            // The heap can shrink between two readings, and an unsigned difference would wrap to a
            // huge number; here 100 minus 150 gives -50.
            const auto signedDiff = [](size_t a, size_t b) {
                return static_cast<long long>(a) - static_cast<long long>(b);
            };
            if (options.tsv)
                std::printf("%s\t%s\t%.0f\t%lld\t%lld\t%ld\t%ld\n", entry.label.c_str(),
                            r.entry.path.c_str(), rate, signedDiff(heapCreated, heapBefore),
                            signedDiff(heapPrepared, heapCreated), rssPrepared - rssCreated, hwm);
            else
                std::printf("%-*s %8.0f %16lld %16lld %16ld %12ld\n", labelWidth(options),
                            entry.label.c_str(), rate, signedDiff(heapCreated, heapBefore),
                            signedDiff(heapPrepared, heapCreated), rssPrepared - rssCreated, hwm);
        }
    }
    return 0;
}

// Stops after setUp and never calls start, so the plug-ins are neither resumed nor given audio. A
// setting that cannot be applied fails here just as it would in a timed run.
int runCheck(const Options& options, Libraries& libraries) {
    for (const PluginSpec& entry : options.plugins) {
        auto runner = setUp(libraries, entry, options.rate, static_cast<int32_t>(options.block),
                            options.tempo);
        host::Instance& instance = *runner->instance;
        std::printf("%s: %s (%s), %d in, %d out, %d parameters, %s\n", entry.label.c_str(),
                    runner->effectName.c_str(), textOf(instance, 47).c_str(), runner->numInputs,
                    runner->numOutputs, instance.numParams(), runner->entry.path.c_str());
        // Same order as setUp applied them. The display is read after all of them, so a parameter
        // set twice shows its final value on both lines.
        std::vector<bench::Setting> all = settingsOf(entry);
        all.insert(all.end(), entry.normalisedSettings.begin(), entry.normalisedSettings.end());
        for (const bench::Setting& s : all) {
            // Cannot be negative here, because setUp has already found every one of these
            // parameters or thrown.
            const int32_t index = instance.findParameter(s.first);
            std::printf("  %s: typed '%s', reads '%s'\n", s.first.c_str(), s.second.c_str(),
                        instance.paramDisplay(index).c_str());
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = bench::parseOptions(argc, argv);
        if (options.help) {
            std::fputs(bench::helpText(), stdout);
            return 0;
        }
        if (options.cpu >= 0) pinToCore(options.cpu);
        // Lives outside the run functions, so the libraries stay loaded until the runners created
        // there are gone.
        Libraries libraries;
        switch (options.mode) {
        case bench::Mode::Time:
            return runTiming(options, libraries);
        case bench::Mode::Memory:
            return runMemory(options, libraries);
        case bench::Mode::Check:
            return runCheck(options, libraries);
        }
        return 0;
    } catch (const Failure& failure) {
        // Rows already printed may still sit in the buffer; flushing puts them ahead of the error
        // when both streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "tarnwel-bench: %s\n", failure.what());
        return 2;
    } catch (const std::exception& error) {
        // Must come after the Failure handler, since Failure is itself a std::exception. Status 1
        // tells unexpected errors from the status 2 that Failure gives.
        std::fflush(stdout);
        std::fprintf(stderr, "tarnwel-bench: %s\n", error.what());
        return 1;
    }
}
