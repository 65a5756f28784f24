#!/usr/bin/env python3
"""The bundle's Turtle read by Debian's tools: serdi parses every file without a word on standard
error; sord_validate, against the schemas lv2-dev ships, prints no error line (its exit status
says nothing: a broken file can still end "Found 0 errors" with status 0, so its output is read);
and the ports and presets are what hosts need: contiguous indices, min <= default <= max, switch
and choice ports whole numbers with a scale point per choice, and every preset setting each
control exactly once to an in-range value, numbered so that sorting by URI keeps program order.

Usage: turtle_check.py BUNDLE_DIR"""

import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lv2_support import ATOM, LV2, PARAMETERS, PLUGIN, PSET, Graph, check, fail, finish, ports, presets, run, triples  # noqa: E402

bundle = sys.argv[1]
files = sorted(glob.glob(os.path.join(bundle, "*.ttl")))
check([os.path.basename(f) for f in files] == ["manifest.ttl", "presets.ttl", "tarnwel_lv2.ttl"],
      f"bundle holds {files}")
libraries = [f for f in os.listdir(bundle) if f.endswith(".so")]
check(libraries == ["tarnwel_lv2.so"], f"bundle holds the libraries {libraries}, expected one")

for path in files:
    status, _, err = run(["serdi", "-i", "turtle", "-o", "ntriples", path])
    check(status == 0 and err == "", f"serdi on {path}: status {status}, stderr {err!r}")

# Named with the build machine's architecture: a machine that cross-builds packages may hold the
# armhf and arm64 instances too, and dpkg refuses the bare name then.
_, arch, _ = run(["dpkg", "--print-architecture"])
status, listing, _ = run(["dpkg", "-L", f"lv2-dev:{arch.strip()}"])
schemas = sorted(p for p in listing.splitlines() if re.match(r"/usr/lib/lv2/.*\.ttl$", p))
check(len(schemas) > 20, f"lv2-dev ships only {len(schemas)} schema files")
terms = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mod_terms.ttl")
_, out, err = run(["sord_validate"] + schemas + [terms] + files, check_status=False)
report = out + err
errors = [line for line in report.splitlines()
          if re.search(r"\berror\b", line, re.I) and not re.match(r"Found 0 errors", line)]
check(not errors, "sord_validate reports:\n" + "\n".join(errors[:20]))
check(re.search(r"^Found 0 errors", report, re.M) is not None,
      f"sord_validate gave no summary of 0 errors: {report[-300:]!r}")

graph = Graph(sum((triples(f) for f in files), []))
table = ports(graph)
check(sorted(table) == list(range(len(table))), f"port indices {sorted(table)} are not 0..n-1")
symbols = [p["symbol"] for p in table.values()]
check(len(set(symbols)) == len(symbols), "port symbols repeat")


def kind(p):
    types = p["types"]
    if LV2 + "AudioPort" in types:
        return "audio-in" if LV2 + "InputPort" in types else "audio-out"
    if LV2 + "ControlPort" in types:
        return "control-in" if LV2 + "InputPort" in types else "control-out"
    return "atom-in" if ATOM + "AtomPort" in types else "?"


kinds = [kind(p) for _, p in sorted(table.items())]
check(kinds == ["audio-in"] * 2 + ["audio-out"] * 2 + ["control-in"] * PARAMETERS + ["atom-in", "control-out", "control-in"],
      f"port kinds in index order: {kinds}")
time = table.get(38, {})
check(LV2 + "connectionOptional" in time.get("properties", set()), "the time port is not optional")
check(("uri", "http://lv2plug.in/ns/ext/time#Position") in graph.objects(time.get("node"), ATOM + "supports"),
      "the time port does not take time:Position")

controls = {p["symbol"]: p for _, p in sorted(table.items()) if kind(p) == "control-in" and p["symbol"] != "enabled"}
for symbol, p in controls.items():
    lo, hi, default = p["minimum"], p["maximum"], p["default"]
    if not check(None not in (lo, hi, default), f"{symbol} lacks a range or default"):
        continue
    check(lo <= default <= hi, f"{symbol}: not min {lo} <= default {default} <= max {hi}")
    if LV2 + "toggled" in p["properties"]:
        check((lo, hi) == (0, 1) and default in (0, 1), f"switch {symbol} is not 0/1")
    if LV2 + "enumeration" in p["properties"]:
        check(LV2 + "integer" in p["properties"], f"choice {symbol} is not integer")
        values = [v for v, _ in p["scale"]]
        check(values == [float(k) for k in range(int(hi) + 1)] and lo == 0,
              f"choice {symbol}: scale points {values} for range {lo}..{hi}")
        check(all(label for _, label in p["scale"]), f"choice {symbol} has an empty label")

sets = presets(graph)
check(len(sets) >= 1, "no presets")
numbers = []
for uri in sorted(sets):
    label, values = sets[uri]
    match = re.fullmatch(re.escape(PLUGIN) + r"#preset-(\d\d)(-[a-z0-9-]+)?", uri)
    if check(match is not None, f"preset URI {uri} carries no two-digit program number"):
        numbers.append(int(match.group(1)))
    check(bool(label), f"preset {uri} has no label")
    check(set(graph.objects(("uri", uri), LV2 + "appliesTo")) == {("uri", PLUGIN)}, f"{uri} applies to nothing")
    check(set(values) == set(controls), f"{uri} sets {sorted(set(values) ^ set(controls))} wrongly")
    for symbol, found in values.items():
        p = controls.get(symbol)
        if not check(p is not None and len(found) == 1, f"{uri}: {symbol} set {len(found)} times"):
            continue
        v = found[0]
        check(p["minimum"] <= v <= p["maximum"], f"{uri}: {symbol} = {v} outside its range")
        if p["properties"] & {LV2 + "integer", LV2 + "toggled"}:
            check(v == int(v), f"{uri}: {symbol} = {v} is not a whole number")
check(numbers == list(range(len(sets))), f"sorted by URI the programs run {numbers}")
listed = {s[1] for s in graph.subjects("http://www.w3.org/1999/02/22-rdf-syntax-ns#type", ("uri", PSET + "Preset"))}
manifest = Graph(triples(os.path.join(bundle, "manifest.ttl")))
in_manifest = {s[1] for s in manifest.subjects("http://www.w3.org/1999/02/22-rdf-syntax-ns#type", ("uri", PSET + "Preset"))}
check(in_manifest == listed, "the manifest does not list exactly the presets")

finish("lv2_turtle")
