#!/usr/bin/env python3
"""The benchmark tool's command line, without timing anything.

usage: check_bench_cli.py TARNWEL_BENCH TARNWEL_SO

Every user error ends the run with status 2, nothing on standard output and exactly one line on
standard error that names the problem. Every scenario, set up in --check mode, must leave the
units switched as its name says and every typed value must read back as typed: a renamed
choice or a changed range would otherwise turn a scenario into a different benchmark.
"""
import os
import re
import subprocess
import sys
import tempfile

# Put before each error case, so that a case that wrongly succeeds costs milliseconds.
SHORT = ["--reps", "1", "--seconds", "0.01", "--warmup", "0"]


def error_cases(plugin, not_a_plugin):
    return [
        # (arguments, fragment the one stderr line must contain)
        (["--scenario", "cathedral"], "unknown scenario 'cathedral'"),
        (["--scenario", "hall", "--scenario", "echo"], "--scenario given twice"),
        (["--plugin", "/nonexistent/peer.so"], "missing plug-in"),
        (["--plugin", not_a_plugin], "cannot load plug-in"),
        (["--plugin", ":label"], "--plugin expects PATH[:LABEL]"),
        (["--set", "rvdec"], "--set expects ID=VALUE"),
        (["--set", "=3"], "--set expects ID=VALUE"),
        (["--plugin", plugin, "--set", "nosuch=1"], "no parameter 'nosuch'"),
        (["--plugin", plugin, "--set", "rvtype=Spring"], "'Spring' is not a value of parameter"),
        (["--plugin", plugin, "--check", "--set", "dlsync=1"], "'1' is not a value of parameter"),
        (["--setn", "out=1.5"], "--setn out expects a number from 0 to 1"),
        (["--input", "pink"], "unknown input 'pink'"),
        (["--block", "0"], "--block expects a whole number"),
        (["--reps", "two"], "--reps expects a number"),
        (["--memory-rates", "44100,,96000"], "--memory-rates expects a number"),
        (["--rate"], "--rate needs a value"),
        (["--frobnicate"], "unknown option '--frobnicate'"),
    ]


# What each scenario must switch; ids absent here may take any value.
SCENARIO_UNITS = {
    "dry": {"econ": "Off", "dlon": "Off", "rvon": "Off"},
    "echo": {"econ": "On", "echeads": "1+2+3", "dlon": "Off", "rvon": "Off"},
    "delay": {"econ": "Off", "dlon": "On", "dlsync": "Sync", "dlping": "On", "rvon": "Off"},
    "hall": {"econ": "Off", "dlon": "Off", "rvon": "On", "rvtype": "Hall"},
    "shimmer": {"econ": "Off", "dlon": "Off", "rvon": "On", "rvtype": "Shimmer"},
    "reverse": {"econ": "Off", "dlon": "Off", "rvon": "On", "rvtype": "Reverse"},
    "series-shimmer": {"econ": "On", "dlon": "On", "rvon": "On", "rvtype": "Shimmer",
                       "route": "Series"},
    "parallel-shimmer": {"econ": "On", "dlon": "On", "rvon": "On", "rvtype": "Shimmer",
                         "route": "Parallel"},
}

LINE = re.compile(r"^  (\S+): typed '(.*)', reads '(.*)'$")


def run(tool, args):
    return subprocess.run([tool] + args, capture_output=True, text=True, timeout=60)


def check_error(tool, args, fragment):
    result = run(tool, SHORT + args)
    lines = result.stderr.splitlines()
    problems = []
    if result.returncode != 2:
        problems.append(f"exit status {result.returncode}, expected 2")
    if result.stdout:
        problems.append(f"printed on stdout: {result.stdout!r}")
    if len(lines) != 1 or not lines[0].startswith("tarnwel-bench: ") or fragment not in lines[0]:
        problems.append(f"stderr {result.stderr!r} is not one line with {fragment!r}")
    return problems


def check_scenario(tool, plugin, name, expected):
    result = run(tool, ["--check", "--plugin", f"{plugin}:{name}", "--scenario", name])
    if result.returncode != 0:
        return [f"exit status {result.returncode}: {result.stderr.strip()}"]
    problems = []
    seen = {}
    for line in result.stdout.splitlines()[1:]:
        match = LINE.match(line)
        if not match:
            problems.append(f"unreadable line {line!r}")
            continue
        pid, typed, reads = match.groups()
        seen[pid] = reads
        if reads != typed:
            problems.append(f"{pid}: typed {typed!r} but the plug-in reads {reads!r}")
    for pid, value in expected.items():
        if seen.get(pid) != value:
            problems.append(f"{pid} is {seen.get(pid)!r}, expected {value!r}")
    return problems


def main():
    tool, plugin = sys.argv[1], sys.argv[2]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        not_a_plugin = os.path.join(tmp, "notes.so")
        with open(not_a_plugin, "w") as f:
            f.write("not a shared library\n")
        cases = [(" ".join(args), lambda a=args, f=fragment: check_error(tool, a, f))
                 for args, fragment in error_cases(plugin, not_a_plugin)]
        cases += [(f"scenario {name}",
                   lambda n=name, e=expected: check_scenario(tool, plugin, n, e))
                  for name, expected in SCENARIO_UNITS.items()]
        for title, check in cases:
            problems = check()
            if problems:
                failed += 1
                print(f"FAIL {title}: " + "; ".join(problems))
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
