#!/usr/bin/env python3
"""Reads the descriptors of Tarnwel and of the fixture product with a real JSON parser.

usage: check_descriptor_json.py PLUGIN_DUMP TARNWEL_SO FIXTURE_SO

The text must be strict JSON in UTF-8 (no NaN, no stray bytes), with the members in their
order and the numbers as "%.9g" writes them.
"""
import json
import os
import subprocess
import sys
import tempfile

# The product's counts, as the build read them from its tables.
PARAMETERS, PROGRAMS = int(os.environ["TARNWEL_PARAMETERS"]), int(os.environ["TARNWEL_PROGRAMS"])
PARAM_KEYS = ["index", "id", "name", "unit", "kind", "min", "max", "default", "skew", "log",
              "decimals", "choices"]
TOP_KEYS = ["sdkTools", "name", "vendor", "uniqueId", "version", "isInstrument", "mpe",
            "numInputs", "numOutputs", "params", "programs"]


def refuse_constant(name):
    raise ValueError(f"not JSON: {name}")


def descriptor(dump, plugin):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "descriptor.json")
        subprocess.run([dump, plugin, "descriptor", path], check=True)
        raw = open(path, "rb").read()
    text = raw.decode("utf-8")  # strict: a stray byte fails here
    pairs = json.loads(text, parse_constant=refuse_constant, object_pairs_hook=lambda p: p)
    return text, pairs


def keys(pairs):
    return [k for k, _ in pairs]


def as_dict(pairs):
    return {k: v for k, v in pairs}


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def main():
    dump, tarnwel_so, fixture_so = sys.argv[1:4]
    failures = []

    text, top = descriptor(dump, tarnwel_so)
    check(keys(top) == TOP_KEYS, f"top-level members {keys(top)}", failures)
    d = as_dict(top)
    params = [as_dict(p) for p in d["params"]]
    programs = [as_dict(p) for p in d["programs"]]
    check(len(params) == PARAMETERS, f"{len(params)} parameters", failures)
    check(len(programs) == PROGRAMS, f"{len(programs)} programs", failures)
    for p in d["params"]:
        check(keys(p) == PARAM_KEYS, f"parameter members {keys(p)}", failures)
    for p in d["programs"]:
        check(keys(p) == ["name", "values"], f"program members {keys(p)}", failures)
    check([p["index"] for p in params] == list(range(PARAMETERS)), "indices", failures)
    check(all(len(p["values"]) == PARAMETERS for p in programs), "program value counts", failures)
    check(d["uniqueId"] == 0x5472776C and d["name"] == "Tarnwel" and d["mpe"] is False,
          "identity", failures)
    decay = params[21]
    check(decay["name"] == "Verb Decay" and decay["log"] is True and decay["max"] == 30,
          f"Verb Decay {decay}", failures)
    check('"min":0.200000003,' in text, "Verb Decay min as %.9g", failures)
    check([p["name"] for p in programs][8] == "Reverse Swell", "program order", failures)

    _, fixture_top = descriptor(dump, fixture_so)
    f = as_dict(fixture_top)
    fparams = [as_dict(p) for p in f["params"]]
    check(f["name"] == 'Fix\\ture\t"One"', f"fixture name {f['name']!r}", failures)
    check(f["uniqueId"] == 0xF1A2B3C4 and f["mpe"] is True, "fixture identity", failures)
    check(fparams[6]["name"] == 'Say "hi" \\ \t\x7fcaf\u00e9', f"gain name {fparams[6]['name']!r}",
          failures)
    check(fparams[6]["unit"] == "\u00b0C", f"gain unit {fparams[6]['unit']!r}", failures)
    check(fparams[8]["choices"] == ["Tab\there", "Back\\slash", 'Quote"'], "mode choices", failures)

    for failure in failures:
        print("FAIL:", failure)
    print(f"descriptors checked: {len(params)} + {len(fparams)} parameters, "
          f"{len(programs)} + {len(f['programs'])} programs, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
