#!/usr/bin/env python3
"""The bundle's Turtle as the board platforms and desktop hosts read it, read through Debian's
serdi: a release version (an even, non-zero minor version and an even micro version: hosts hide
or flag odd and zero ones), the name, license, maintainer and the pedalboard vocabulary's brand and
label within their lengths, the delay and reverb classes, no required feature (a host hides a
plug-in that requires one it lacks) and no CV port, the latency output by designation only,
an enable switch (lv2:enabled, a toggle defaulting to 1, optional), scale-point labels none of
which starts another (an editor that matches by prefix drops choices),
every preset in one labelled bank and in program order when sorted by label within it, every
control in a named port group, thread-safe restore declared.

Usage: platform_check.py BUNDLE_DIR"""

import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lv2_support import LV2, PLUGIN, PSET, RDF_TYPE, RDFS_LABEL, Graph, check, finish, ports, presets, triples  # noqa: E402

DOAP = "http://usefulinc.com/ns/doap#"
FOAF = "http://xmlns.com/foaf/0.1/"
MOD = "http://moddevices.com/ns/mod#"
PG = "http://lv2plug.in/ns/ext/port-groups#"
STATE = "http://lv2plug.in/ns/ext/state#"

bundle = sys.argv[1]
graph = Graph(sum((triples(f) for f in sorted(glob.glob(os.path.join(bundle, "*.ttl")))), []))
plugin = ("uri", PLUGIN)


def literal(subject, predicate):
    found = graph.objects(subject, predicate)
    return found[0][1] if len(found) == 1 and found[0][0] == "literal" else None


minor, micro = literal(plugin, LV2 + "minorVersion"), literal(plugin, LV2 + "microVersion")
check(minor is not None and micro is not None, f"versions {minor}.{micro}")
if minor is not None and micro is not None:
    check(int(minor) > 0 and int(minor) % 2 == 0, f"lv2:minorVersion {minor} is zero or odd")
    check(int(micro) % 2 == 0, f"lv2:microVersion {micro} is odd")

check(literal(plugin, DOAP + "name") == "Tarnwel", "doap:name is not Tarnwel")
licenses = graph.objects(plugin, DOAP + "license")
check([kind for kind, _ in licenses] == ["uri"] and licenses[0][1].endswith("GPL-3.0-or-later"),
      f"doap:license {licenses}")
maintainers = graph.objects(plugin, DOAP + "maintainer")
if check(len(maintainers) == 1, f"{len(maintainers)} maintainers"):
    who = maintainers[0]
    check(bool(literal(who, FOAF + "name")), "the maintainer has no foaf:name")
    reach = graph.objects(who, FOAF + "mbox") + graph.objects(who, FOAF + "homepage")
    check(any(kind == "uri" for kind, _ in reach), "the maintainer has no mailbox or homepage")
for term, limit in (("brand", 11), ("label", 16)):
    text = literal(plugin, MOD + term)
    check(text is not None and 0 < len(text) <= limit, f"mod:{term} {text!r} is not 1..{limit} characters")

classes = {o[1] for o in graph.objects(plugin, RDF_TYPE)}
check({LV2 + "Plugin", LV2 + "DelayPlugin", LV2 + "ReverbPlugin"} <= classes, f"classes {sorted(classes)}")
check(graph.objects(plugin, LV2 + "requiredFeature") == [], "the plug-in requires a host feature")
optional = {o[1] for o in graph.objects(plugin, LV2 + "optionalFeature")}
check(STATE + "threadSafeRestore" in optional, "state:threadSafeRestore is not declared")

table = ports(graph)
check(not any(LV2 + "CVPort" in p["types"] for p in table.values()), "a CV port")
designated = lambda p, what: ("uri", LV2 + what) in graph.objects(p["node"], LV2 + "designation")
latency = [p for p in table.values() if designated(p, "latency")]
if check(len(latency) == 1, f"{len(latency)} ports designated lv2:latency"):
    p = latency[0]
    check({LV2 + "ControlPort", LV2 + "OutputPort"} <= p["types"], "the latency port is not a control output")
    check(LV2 + "reportsLatency" not in p["properties"], "the latency port keeps the deprecated lv2:reportsLatency")

switch = [p for p in table.values() if designated(p, "enabled")]
if check(len(switch) == 1, f"{len(switch)} ports designated lv2:enabled"):
    p = switch[0]
    check({LV2 + "ControlPort", LV2 + "InputPort"} <= p["types"], "the enable switch is not a control input")
    check(LV2 + "toggled" in p["properties"] and (p["minimum"], p["maximum"], p["default"]) == (0, 1, 1),
          f"the enable switch is not a toggle defaulting to 1: {p}")
    check(LV2 + "connectionOptional" in p["properties"], "the enable switch must be connected")

controls = [p for p in table.values()
            if {LV2 + "ControlPort", LV2 + "InputPort"} <= p["types"] and not designated(p, "enabled")]
for p in controls:
    labels = [label for _, label in p["scale"]]
    starts = [(a, b) for a in labels for b in labels if a != b and b.startswith(a)]
    check(not starts, f"{p['symbol']}: scale-point labels that start others: {starts}")

# Groups: every control in exactly one, each with a name and a symbol.
groups = {}
for p in controls:
    found = graph.objects(p["node"], PG + "group")
    if check(len(found) == 1, f"{p['symbol']} is in {len(found)} port groups"):
        groups.setdefault(found[0], []).append(p["symbol"])
names = []
for group in groups:
    check(("uri", PG + "Group") in graph.objects(group, RDF_TYPE), f"{group[1]} is not a pg:Group")
    symbol, name = literal(group, LV2 + "symbol"), literal(group, LV2 + "name")
    check(symbol is not None and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", symbol), f"{group[1]} symbol {symbol!r}")
    names.append(name)
check(sorted(names) == sorted(["Echo", "Delay", "Reverb", "Shimmer", "Output"]), f"port groups {names}")

# Banks: every preset in one labelled bank; sorted by label within its bank, a bank's presets run
# in program order (the URIs carry the program number).
banks = {}
for uri, (label, _) in presets(graph).items():
    found = graph.objects(("uri", uri), PSET + "bank")
    if check(len(found) == 1, f"{uri} is in {len(found)} banks"):
        banks.setdefault(found[0], []).append((label, uri))
check(len(banks) == 3, f"{len(banks)} preset banks")
for bank, members in banks.items():
    check(("uri", PSET + "Bank") in graph.objects(bank, RDF_TYPE), f"{bank[1]} is not a pset:Bank")
    check(bool(literal(bank, RDFS_LABEL)), f"{bank[1]} has no label")
    by_label = [uri for _, uri in sorted(members)]
    check(by_label == sorted(uri for _, uri in members),
          f"{literal(bank, RDFS_LABEL)}: sorted by label the presets run {by_label}")
numbers = [int(label[:2]) for members in banks.values() for label, _ in members if re.match(r"\d\d ", label)]
check(sorted(numbers) == list(range(1, len(presets(graph)) + 1)), f"preset label numbers {sorted(numbers)}")

finish("lv2_platform")
