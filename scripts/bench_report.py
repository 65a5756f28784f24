#!/usr/bin/env python3
"""Runs tarnwel-bench in all its modes and writes the benchmark table as Markdown.

usage: bench_report.py --tool TARNWEL_BENCH --plugin TARNWEL_SO --dragonfly SO --lsp SO
                       --out DIR [--quick]

Called by scripts/bench, which installs the peers and valgrind and builds the native preset.
Writes DIR/bench-YYYY-MM-DD.md and DIR/latest.md (the same text), DIR/readme-figures.md (the
tables of the README's Performance section) and prints the report.

Figures:
- timing: one interleaved run of the two peers and every Tarnwel scenario (the peers first, so
  the tool's ratio column is the ratio to Dragonfly Hall);
- targets: the ratios the performance work aims at, read off that run;
- instructions per frame: one callgrind run per plug-in that counts only the timed repetitions
  (the tool runs them inside tarnwel_bench_measured; load, setup and warm-up stay outside),
  divided by the frames they processed; with the inclusive counts of the units' functions;
- memory: the heap that creating an instance and resume (prepare) plus one block take;
- silence and subnormal cost: per scenario one interleaved run of three instances, fed noise,
  a loud burst followed by a long silent tail, and subnormal noise;
- idle cost: all units on, an instance whose input has been silent for 60 s beside a sounding
  one, interleaved;
- spread: the digital delay alone in 12 fresh processes, pinned to the chosen core and left to
  the scheduler;
- instructions per frame on x86_64, armhf and arm64 under qemu-user (scripts/icount.py).

Every timed run is pinned to one core, the fastest in a short probe of every core just before
it, and is run again when that core probes slower after it. On a shared machine a core is at
times slower for every process on it (the delay 1.5 x, Dragonfly 1.8 x, for seconds to
minutes), from load the benchmark does not control; a run left to the scheduler lands on such a
core now and then, which is what made the digital delay's cost look like two figures.
"""
import argparse
import datetime
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the tree for the module below
import icount  # noqa: E402

SCENARIOS = ["dry", "echo", "delay", "hall", "shimmer", "reverse", "series-shimmer",
             "parallel-shimmer"]
DRAGONFLY = "dragonfly-hall"
LSP = "lsp-art-delay"
PEER_NAMES = {DRAGONFLY: "Dragonfly Hall Reverb (defaults)",
              LSP: "LSP Artistic Delay Stereo (defaults)"}
SCENARIO_TEXT = {
    "dry": "all units off (frame and output stage)",
    "echo": "tape echo, heads 1+2+3, wow, saturation",
    "delay": "digital delay, synced 1/8, ping-pong",
    "hall": "reverb Hall",
    "shimmer": "reverb Shimmer",
    "reverse": "reverb Reverse",
    "series-shimmer": "echo + delay + reverb Shimmer, series",
    "parallel-shimmer": "echo + delay + reverb Shimmer, parallel",
}
# (label, what it is, numerator, denominator, limit)
TARGETS = [
    ("all three units, Shimmer, series", "series-shimmer", DRAGONFLY, 0.8),
    ("all three units, Shimmer, parallel", "parallel-shimmer", DRAGONFLY, 0.8),
    ("Hall reverb alone", "hall", DRAGONFLY, 0.5),
    ("digital delay alone", "delay", LSP, 0.5),
]
MEASURED = "tarnwel_bench_measured"
SPREAD_PROCESSES = 12
# A timed run whose core probes more than SLOWED times slower after it than before is repeated,
# at most RETRIES runs in all.
SLOWED = 1.15
RETRIES = 3
WAITS, WAIT_SECONDS = 10, 3.0
TIMING_RUNS = (7, 3)  # runs of the side-by-side timing, repetitions in each


def run(cmd, **kw):
    result = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        sys.exit(f"bench: {' '.join(cmd)} failed ({result.returncode}):\n{result.stderr}")
    return result.stdout


def read_tsv(text):
    lines = [l for l in text.splitlines() if l.strip()]
    header = lines[0].split("\t")
    return [dict(zip(header, l.split("\t"))) for l in lines[1:]]



# Seconds of audio before anything is timed or counted: the reverb's smoothed size and decay
# glide for about 3 s after the first switch-on before they settle bit for bit.
WARMUP = 4.0

class Bench:
    def __init__(self, args):
        self.args = args
        self.quick = args.quick
        self.callgrind_seconds = 0.25 if args.quick else 1.0
        self.cpu = None
        self.probes = []  # {core: ns per frame} of each probe
        self.checks = []  # (probe of the chosen core before a run, the same after it)
        self.repeated = 0  # timed runs repeated because their core slowed
        self.waits = 0  # pauses because every core was slow
        self.load = os.getloadavg()

    def tool(self, extra, warmup=WARMUP, timed=True):
        """One run of the tool. A timed run is pinned to the core that is fastest just before it
        and repeated (up to RETRIES times) when that core has slowed by the end of it."""
        if not timed:
            return run([self.args.tool, "--tsv", "--warmup", str(warmup)] + extra)
        for _ in range(RETRIES):
            self.choose_core()
            before = self.probes[-1][self.cpu]
            out = run([self.args.tool, "--tsv", "--warmup", str(warmup), "--cpu", str(self.cpu)] +
                      extra)
            after = self.probe(self.cpu)
            self.checks.append((before, after))
            if after <= SLOWED * before:
                break
            self.repeated += 1
            print(f"bench: core {self.cpu} slowed from {before:.0f} to {after:.0f} ns per frame "
                  "during a timed run; repeating it", file=sys.stderr)
        return out

    def probe(self, cpu):
        out = run([self.args.tool, "--tsv", "--cpu", str(cpu), "--scenario", "delay", "--reps",
                   "3", "--seconds", "0.25", "--warmup", "0.5"])
        return float(read_tsv(out)[0]["median_ns"])

    def choose_core(self):
        """Probes every core this process may use, one after another (well under a second in
        all), and keeps the fastest; every probe is kept for the report. While even the
        fastest core is slower than the best seen so far by more than SLOWED (the whole
        machine is busy), it waits and probes again, WAITS times at the most."""
        for _ in range(WAITS):
            probes = {c: self.probe(c) for c in sorted(os.sched_getaffinity(0))}
            self.cpu = min(probes, key=probes.get)
            self.probes.append(probes)
            best = min(min(p.values()) for p in self.probes)
            if probes[self.cpu] <= SLOWED * best:
                break
            self.waits += 1
            print(f"bench: the fastest core probes {probes[self.cpu]:.0f} ns per frame against "
                  f"the best {best:.0f}; waiting {WAIT_SECONDS:g} s", file=sys.stderr)
            time.sleep(WAIT_SECONDS)
        return self.cpu

    def spread(self):
        """The delay alone in fresh processes: pinned to the chosen core, then unpinned."""
        count = 3 if self.quick else SPREAD_PROCESSES
        args = ["--scenario", "delay", "--reps", "5", "--seconds", "0.5"]
        def ns(out):
            return float(read_tsv(out)[0]["median_ns"])

        pinned = [ns(self.tool(args, warmup=1.0)) for _ in range(count)]
        free = [ns(self.tool(args, warmup=1.0, timed=False)) for _ in range(count)]
        return pinned, free

    def idle(self):
        reps = ["--reps", "3", "--seconds", "0.25"] if self.quick else ["--reps", "11",
                                                                          "--seconds", "1"]
        plugin = self.args.plugin
        out = self.tool(reps + ["--plugin", f"{plugin}:sound", "--scenario", "series-shimmer",
                                "--plugin", f"{plugin}:idle", "--scenario", "series-shimmer",
                                "--input", "idle"])
        return {r["label"]: r for r in read_tsv(out)}

    def plugins(self):
        return ["--plugin", f"{self.args.dragonfly}:{DRAGONFLY}",
                "--plugin", f"{self.args.lsp}:{LSP}"] + \
            [a for s in SCENARIOS for a in ("--plugin", f"{self.args.plugin}:{s}", "--scenario", s)]

    def timing(self):
        """The side-by-side run, in TIMING_RUNS runs of a few repetitions each, so that each
        is short enough to be checked against its core's probe; the figures of a plug-in are
        the median of the runs' medians and the extremes of all repetitions."""
        runs, reps = (1, 5) if self.quick else TIMING_RUNS
        seconds = "0.5" if self.quick else "2"
        results = [{r["label"]: r for r in read_tsv(self.tool(
            ["--reps", str(reps), "--seconds", seconds] + self.plugins()))} for _ in range(runs)]
        merged = {}
        for label, first in results[0].items():
            rows = [r[label] for r in results]
            med = statistics.median(float(r["median_ns"]) for r in rows)
            merged[label] = dict(first, median_ns=med,
                                 min_ns=min(float(r["min_ns"]) for r in rows),
                                 max_ns=max(float(r["max_ns"]) for r in rows),
                                 realtime=1e9 / (med * 48000.0))
        return merged

    def quiet_cost(self):
        # 60 s of tail: long enough for a 30 s reverb decay setting's tail to reach the
        # subnormal range on the Hall defaults.
        reps = ["--reps", "4", "--seconds", "1"] if self.quick else ["--reps", "20", "--seconds",
                                                                       "3"]
        rows = {}
        for s in SCENARIOS:
            plugin = self.args.plugin
            out = self.tool(reps + ["--plugin", f"{plugin}:sound", "--scenario", s,
                                    "--plugin", f"{plugin}:tail", "--scenario", s, "--input", "tail",
                                    "--plugin", f"{plugin}:subnormal", "--scenario", s, "--input",
                                    "subnormal"])
            rows[s] = {r["label"]: r for r in read_tsv(out)}
        return rows

    def instructions(self):
        rows = {}
        labels = [(s, ["--plugin", f"{self.args.plugin}:{s}", "--scenario", s]) for s in SCENARIOS]
        labels += [(DRAGONFLY, ["--plugin", self.args.dragonfly]),
                   (LSP, ["--plugin", self.args.lsp])]
        with tempfile.TemporaryDirectory() as tmp:
            for label, plugin in labels:
                out_file = os.path.join(tmp, f"{label}.out")
                cmd = ["valgrind", "--tool=callgrind", f"--toggle-collect={MEASURED}",
                       f"--callgrind-out-file={out_file}", self.args.tool, "--tsv", "--reps", "1",
                       "--seconds", str(self.callgrind_seconds), "--warmup", str(WARMUP)] + plugin
                frames = float(read_tsv(run(cmd))[0]["frames"])
                total = 0
                with open(out_file) as f:
                    for line in f:
                        if line.startswith("summary:"):
                            total = int(line.split()[1])
                functions, libm = inclusive_costs(out_file)
                rows[label] = {"per_frame": total / frames,
                               "functions": {k: v / frames for k, v in functions.items()},
                               "libm": {k: v / frames for k, v in libm.items()}}
        return rows

    def memory(self):
        out = self.tool(timed=False, extra=["--memory", "--plugin", f"{self.args.plugin}:tarnwel",
                         "--plugin", f"{self.args.dragonfly}:{DRAGONFLY}",
                         "--plugin", f"{self.args.lsp}:{LSP}"])
        return read_tsv(out)


def inclusive_costs(out_file):
    """Inclusive instruction counts per function name, and the maths library's functions among
    them. A function listed in several source files (as the maths library's are) is added up:
    those parts are leaves, so their counts do not overlap."""
    text = run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out_file])
    costs = {}
    libm = set()
    pattern = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*)$")
    for line in text.splitlines():
        m = pattern.match(line)
        if not m:
            continue
        name, obj = m.group(2), ""
        if name.endswith("]") and " [" in name:
            name, obj = name[:-1].rsplit(" [", 1)
        name = name.split(":", 1)[1] if ":" in name else name
        name = re.sub(r"\(.*$", "", name)  # drop the argument list
        costs[name] = costs.get(name, 0) + int(m.group(1).replace(",", ""))
        if "/libm." in obj:
            libm.add(name)
    return costs, {n: costs[n] for n in libm}


def plain_math_name(name):
    return re.sub(r"^__|_fma$|_avx2$|_sse2$", "", name)


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name") or line.startswith("Model"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cores = os.cpu_count() or 1
    compiler = run(["c++", "--version"]).splitlines()[0]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    dirty = subprocess.run(["git", "-C", root, "status", "--porcelain"], capture_output=True,
                           text=True).stdout.strip()
    return {"cpu": model, "cores": cores, "arch": platform.machine(),
            "kernel": platform.release(), "compiler": compiler,
            "commit": commit + (" with uncommitted changes" if dirty else "")}


def fmt(value, digits=1):
    return f"{value:,.{digits}f}"


def kib(n):
    return f"{int(n) / 1024:,.0f} KiB"


def report(args, when, host, bench, timing, targets_rows, counts, memory, quiet, idle, spread,
           icounts):
    callgrind_seconds = 0.25 if args.quick else 1.0
    fastest = [min(p.values()) for p in bench.probes]
    slowest = [max(p.values()) for p in bench.probes]
    lines = [f"# Tarnwel benchmark, {when:%Y-%m-%d}", ""]
    lines += [f"- Date: {when:%Y-%m-%d %H:%M} UTC",
              f"- Machine: {host['cpu']}, {host['cores']} cores ({host['arch']}), "
              f"Linux {host['kernel']}; load average {bench.load[0]:.0f} at the start, "
              f"{os.getloadavg()[0]:.0f} at the end (other work on the machine slows the wall "
              "times, not the instruction counts)",
              "- Cores: every timed run is pinned to the core that was fastest in a probe of every "
              "core just before it (the digital delay alone for 0.75 s) and is repeated when that "
              "core probes more than 15 % slower after it (at most 3 runs); while even the "
              "fastest core probes more than 15 % slower than the best seen, the run waits. The "
              "fastest core "
              f"measured {fmt(min(fastest))} to {fmt(max(fastest))} ns per frame in the "
              f"{len(bench.probes)} probes, the slowest {fmt(min(slowest))} to "
              f"{fmt(max(slowest))}; {bench.repeated} of {len(bench.checks)} runs were repeated, and "
              f"the runs waited {WAIT_SECONDS:g} s {bench.waits} times for a core as fast as the "
              "best one seen",
              f"- Build: native preset (Release, `-ffp-contract=off`), {host['compiler']}, "
              f"commit {host['commit']}",
              "- Method: `tarnwel-bench` through the VST 2 interface, 48000 Hz, blocks of 128, the "
              f"same stereo noise (-6 dBFS peak) for every plug-in; after {WARMUP:g} s of warm-up the "
              "plug-ins take turns (A B A B ...), "
              + ("5 repetitions of 0.5 s (quick run)" if args.quick else
                 f"{TIMING_RUNS[0]} runs of {TIMING_RUNS[1]} repetitions of 2 s") +
              " of audio each. Figures are medians over the "
              "runs' medians; the ratio is the median of the plug-in over the median of the peer.",
              ""]

    marks = {"header": (0, len(lines))}
    start = len(lines)
    drag = float(timing[DRAGONFLY]["median_ns"])
    lsp = float(timing[LSP]["median_ns"])
    lines += ["## Whole plug-in, side by side", "",
              "| plug-in | settings | ns per frame | fastest to slowest | x real time "
              "| / Dragonfly Hall | / LSP Artistic Delay |",
              "|---|---|---:|---:|---:|---:|---:|"]
    for label in [DRAGONFLY, LSP] + SCENARIOS:
        r = timing[label]
        med = float(r["median_ns"])
        name = PEER_NAMES.get(label, f"Tarnwel `{label}`")
        settings = "defaults" if label in PEER_NAMES else SCENARIO_TEXT[label]
        lines.append(f"| {name} | {settings} | {fmt(med)} | {fmt(float(r['min_ns']))} to "
                     f"{fmt(float(r['max_ns']))} | {fmt(float(r['realtime']), 0)} | "
                     f"{med / drag:.2f} | {med / lsp:.2f} |")
    lines.append("")

    marks["timing"] = (start, len(lines))
    lines += ["## Targets", "", "| target | measured | limit | met |", "|---|---:|---:|---|"]
    for title, ratio, limit, met in targets_rows:
        lines.append(f"| {title} | {ratio:.2f} | {limit:.2f} | {'yes' if met else 'no'} |")
    lines.append("")

    lines += ["## Instructions per frame (callgrind)", "",
              "Counted by `valgrind --tool=callgrind --toggle-collect=tarnwel_bench_measured`: only "
              f"the timed audio ({callgrind_seconds:g} s after {WARMUP:g} s of warm-up), not loading, setup or warm-up; divided "
              "by the frames processed. Machine load does not change them. The units are inlined "
              "into the engine's block loop, so each unit's share is its scenario's count less the "
              "`dry` one.", "",
              "| plug-in | instructions per frame | maths library calls (inclusive) |",
              "|---|---:|---|"]
    for label in SCENARIOS + [DRAGONFLY, LSP]:
        c = counts[label]
        if label in PEER_NAMES:
            lines.append(f"| {PEER_NAMES[label]} | {fmt(c['per_frame'])} | |")
            continue
        libm = sorted(c["libm"].items(), key=lambda kv: -kv[1])
        libm_text = ", ".join(f"{plain_math_name(n)} {fmt(v, 0)}" for n, v in libm if v >= 1.0)
        lines.append(f"| Tarnwel `{label}` | {fmt(c['per_frame'])} | {libm_text or '-'} |")
    lines.append("")

    start = len(lines)
    lines += icount_section(icounts)
    marks["icount"] = (start, len(lines))
    start = len(lines)

    sound = float(idle["sound"]["median_ns"])
    quiet_ns = float(idle["idle"]["median_ns"])
    lines += ["## Idle instance", "",
              "All units on (echo 1+2+3, delay synced, Shimmer, series): an instance whose input "
              "has been silent for 60 s beside one fed noise, interleaved, native wall time. "
              "Target: at most 0.05 x.", "",
              "| instance | ns per frame | / sounding |", "|---|---:|---:|",
              f"| sounding | {fmt(sound)} | 1.00 |",
              f"| idle after 60 s of silence | {fmt(quiet_ns)} | {quiet_ns / sound:.3f} |", ""]

    marks["idle"] = (start, len(lines))
    start = len(lines)
    pinned, free = spread
    lines += ["## Spread over fresh processes", "",
              f"The digital delay alone (`delay` scenario) in {len(pinned)} fresh processes each, "
              "median ns per frame of 5 repetitions of 0.5 s: pinned and checked as every timed run "
              "is, and left to the scheduler. A core of this shared machine is at times slower for "
              "every process on it (every plug-in alike, for seconds to minutes), from load the "
              "benchmark does not control; a process that runs on one measures the slow figure, "
              "whatever its memory layout.", "",
              "| processes | ns per frame, in order | fastest | slowest | slowest / fastest |",
              "|---|---|---:|---:|---:|"]
    for title, values in (("pinned to the fastest core", pinned), ("unpinned", free)):
        lines.append(f"| {title} | {' '.join(f'{v:.1f}' for v in values)} | {min(values):.1f} | "
                     f"{max(values):.1f} | {max(values) / min(values):.2f} |")
    lines.append("")

    marks["spread"] = (start, len(lines))
    lines += ["## Memory after prepare", "",
              "Heap in use (all arenas, mapped chunks included) before and after; resident growth "
              "from /proc/self/status. \"Creation\" covers the instance and its setup, "
              "\"prepare\" the resume request (which prepares and resets) and the first block. "
              "A plug-in that asks the host's rate while it is created (Dragonfly does) sizes "
              "its buffers then: compare the \"heap in all\" column.", "",
              "| plug-in | rate | heap at creation | heap by prepare | heap in all "
              "| resident growth at prepare |", "|---|---:|---:|---:|---:|---:|"]
    for r in memory:
        label = r["label"]
        name = PEER_NAMES.get(label, "Tarnwel (defaults)")
        inst, prep = int(r["instance_bytes"]), int(r["prepare_bytes"])
        lines.append(f"| {name} | {int(float(r['rate']))} | {kib(inst)} | {kib(prep)} | "
                     f"{kib(inst + prep)} | {int(r['rss_growth_kib']):,} KiB |")
    lines.append("")

    lines += ["## Silence and subnormal input", "",
              "Per scenario one interleaved run of three instances: noise throughout (sound); "
              "full-scale noise in the warm-up and then silence, so that the timed part is the "
              "tail decaying after a loud input (" +
              ("4 s, quick run" if args.quick else "60 s: 20 repetitions of 3 s") +
              "); subnormal noise throughout. Limit: neither more than 10 % above the sound.", "",
              "| scenario | sound ns | silent tail ns | tail / sound | tail's last block, dBFS "
              "| subnormal ns | subnormal / sound | within 10 % |",
              "|---|---:|---:|---:|---:|---:|---:|---|"]
    for s in SCENARIOS:
        q = quiet[s]
        sound = float(q["sound"]["median_ns"])
        tail = float(q["tail"]["median_ns"])
        sub = float(q["subnormal"]["median_ns"])
        ok = tail <= 1.1 * sound and sub <= 1.1 * sound
        lines.append(f"| `{s}` | {fmt(sound)} | {fmt(tail)} | {tail / sound:.2f} | "
                     f"{q['tail']['peak_db']} | {fmt(sub)} | {sub / sound:.2f} | "
                     f"{'yes' if ok else 'no'} |")
    lines.append("")
    return "\n".join(lines), readme_figures(lines, marks)


def readme_figures(lines, marks):
    """The tables of the README's Performance section, its headings one level down."""
    out = []
    for name in ("header", "icount", "timing", "idle", "spread"):
        first, last = marks[name]
        part = lines[first:last]
        if name == "header":
            part = [line for line in part if not line.startswith(("# ", "- Method", "- Cores"))]
        out += ["#" + line if line.startswith("## ") else line for line in part]
    return "\n".join(out).strip() + "\n"


def icount_section(results):
    targets = list(icount.TARGETS)
    lines = ["## Instructions per frame on the three targets (qemu-user)", "",
             "Guest instructions counted by a TCG plugin (scripts/qemu_icount.c) under qemu-user "
             "(x86_64 under qemu-x86_64 too, with its default processor model; armhf on "
             "qemu-arm's default processor, which has NEON, and on a cortex-r5f, which has "
             "VFPv3-D16 only), for tarnwel-bench built for each target and the peers from "
             "Debian's packages for that architecture: each case run with "
             f"{icount.SHORT:g} s and {icount.LONG:g} s of audio after {icount.WARMUP:g} s of "
             "warm-up, the difference of the counts over the difference of the frames. The "
             f"peers' counts vary from run to run: each is run {icount.PEER_RUNS} times with "
             f"{icount.SHORT:g} s and {icount.PEER_LONG:g} s, and the smallest count of each "
             "length is taken. 48000 Hz, blocks of 128.", ""]
    lines += icount.markdown_table(results, icount.TABLE_CASES, targets)
    lines += ["", "| target | " + " | ".join(icount.TARGETS[t].title for t in targets) + " |",
              "|---|" + "---:|" * len(targets)]
    # Three places: a ratio a hair above its limit must not print as the limit itself.
    for title, case, limit in (("Hall / Dragonfly Hall <= 0.15", "hall", 0.15),
                               ("all units / Dragonfly Hall <= 0.30", "all-units", 0.30)):
        cells = []
        for t in targets:
            ratio = results[(case, t)] / results[("dragonfly-hall", t)]
            cells.append(f"{ratio:.3f} {'yes' if ratio <= limit else 'no'}")
        lines.append(f"| {title} | " + " | ".join(cells) + " |")
    cells = []
    for case in ("hall", "all-units"):
        ratio = results[(case, "armhf")] / results[(case, "arm64")]
        cells.append(f"{ratio:.2f} {'yes' if ratio <= 1.3 else 'no'}")
    lines += ["", "| target | Hall | all units |", "|---|---:|---:|",
              "| armhf / arm64 <= 1.3 | " + " | ".join(cells) + " |", ""]
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--dragonfly", required=True)
    parser.add_argument("--lsp", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true",
                        help="few short repetitions: checks the script, not the figures")
    args = parser.parse_args()

    bench = Bench(args)
    when = datetime.datetime.now(datetime.timezone.utc)
    print("bench: interleaved timing", file=sys.stderr)
    timing = bench.timing()
    print("bench: idle instance", file=sys.stderr)
    idle = bench.idle()
    print("bench: spread over fresh processes", file=sys.stderr)
    spread = bench.spread()
    print("bench: instructions per frame under qemu-user", file=sys.stderr)
    try:
        icounts = icount.count_all(icount.TABLE_CASES, list(icount.TARGETS))
    except icount.Failure as failure:
        sys.exit(f"bench: {failure}")
    print("bench: silence and subnormal input", file=sys.stderr)
    quiet = bench.quiet_cost()
    print("bench: instruction counts (callgrind)", file=sys.stderr)
    counts = bench.instructions()
    print("bench: memory", file=sys.stderr)
    memory = bench.memory()

    targets_rows = []
    for title, label, peer, limit in TARGETS:
        ratio = float(timing[label]["median_ns"]) / float(timing[peer]["median_ns"])
        peer_name = "Dragonfly Hall" if peer == DRAGONFLY else "LSP Artistic Delay"
        targets_rows.append((f"{title} / {peer_name}", ratio, limit, ratio <= limit))

    text, figures = report(args, when, machine(), bench, timing, targets_rows, counts, memory,
                           quiet, idle, spread, icounts)
    os.makedirs(args.out, exist_ok=True)
    for name, content in ((f"bench-{when:%Y-%m-%d}.md", text), ("latest.md", text),
                          ("readme-figures.md", figures)):
        with open(os.path.join(args.out, name), "w") as f:
            f.write(content)
    print(text)


if __name__ == "__main__":
    main()
