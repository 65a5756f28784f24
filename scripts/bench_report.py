#!/usr/bin/env python3
"""Runs tarnwel-bench in all its modes and writes the benchmark table as Markdown.

usage: bench_report.py --tool TARNWEL_BENCH --plugin TARNWEL_SO --dragonfly SO --lsp SO
                       --out DIR [--quick]

Called by scripts/bench, which installs the peers and valgrind and builds the native preset.
Writes DIR/bench-YYYY-MM-DD.md and DIR/latest.md (the same text) and prints the table.

Figures:
- timing: one interleaved run of the two peers and every Tarnwel scenario (the peers first, so
  the tool's ratio column is the ratio to Dragonfly Hall);
- targets: the ratios the performance work aims at, read off that run;
- instructions per frame: one callgrind run per plug-in that counts only the timed repetitions
  (the tool runs them inside tarnwel_bench_measured; load, setup and warm-up stay outside),
  divided by the frames they processed; with the inclusive counts of the units' functions;
- memory: the heap that creating an instance and resume (prepare) plus one block take;
- silence and subnormal cost: per scenario one interleaved run of three instances, fed noise,
  a loud burst followed by a long silent tail, and subnormal noise.
"""
import argparse
import datetime
import os
import platform
import re
import subprocess
import sys
import tempfile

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

    def tool(self, extra):
        return run([self.args.tool, "--tsv", "--warmup", str(WARMUP)] + extra)

    def plugins(self):
        return ["--plugin", f"{self.args.dragonfly}:{DRAGONFLY}",
                "--plugin", f"{self.args.lsp}:{LSP}"] + \
            [a for s in SCENARIOS for a in ("--plugin", f"{self.args.plugin}:{s}", "--scenario", s)]

    def timing(self):
        reps = ["--reps", "5", "--seconds", "0.5"] if self.quick else ["--reps", "21", "--seconds",
                                                                         "2"]
        return {r["label"]: r for r in read_tsv(self.tool(reps + self.plugins()))}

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
        out = self.tool(["--memory", "--plugin", f"{self.args.plugin}:tarnwel",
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


def report(args, when, host, timing, targets_rows, counts, memory, quiet):
    callgrind_seconds = 0.25 if args.quick else 1.0
    lines = [f"# Tarnwel benchmark, {when:%Y-%m-%d}", ""]
    lines += [f"- Date: {when:%Y-%m-%d %H:%M} UTC",
              f"- Machine: {host['cpu']}, {host['cores']} cores ({host['arch']}), "
              f"Linux {host['kernel']}",
              f"- Build: native preset (Release, `-ffp-contract=off`), {host['compiler']}, "
              f"commit {host['commit']}",
              "- Method: `tarnwel-bench` through the VST 2 interface, 48000 Hz, blocks of 128, the "
              f"same stereo noise (-6 dBFS peak) for every plug-in; after {WARMUP:g} s of warm-up the "
              "plug-ins take turns (A B A B ...), "
              + ("5 repetitions of 0.5 s (quick run)" if args.quick else
                 "21 repetitions of 2 s") +
              " of audio each. Figures are medians over the "
              "repetitions; the ratio is the median of the plug-in over the median of the peer.",
              ""]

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
    return "\n".join(lines)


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

    text = report(args, when, machine(), timing, targets_rows, counts, memory, quiet)
    os.makedirs(args.out, exist_ok=True)
    for name in (f"bench-{when:%Y-%m-%d}.md", "latest.md"):
        with open(os.path.join(args.out, name), "w") as f:
            f.write(text)
    print(text)


if __name__ == "__main__":
    main()
