"""What the LV2 host checks share: running a tool, reading WAV files and reading Turtle as
N-Triples through Debian's serdi."""

import os
import re
import shutil
import struct
import subprocess
import sys

# The product's counts, as the build read them from its tables.
PARAMETERS, PROGRAMS = int(os.environ["TARNWEL_PARAMETERS"]), int(os.environ["TARNWEL_PROGRAMS"])
LV2 = "http://lv2plug.in/ns/lv2core#"
ATOM = "http://lv2plug.in/ns/ext/atom#"
PSET = "http://lv2plug.in/ns/ext/presets#"
RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
RDF_VALUE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value"
RDFS_LABEL = "http://www.w3.org/2000/01/rdf-schema#label"
PLUGIN = "urn:kestrum:tarnwel"

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def finish(name):
    if failures:
        print(f"{name}: {len(failures)} failure(s)", file=sys.stderr)
        sys.exit(1)
    print(f"{name}: all checks passed")


def host_environment(bundle, work):
    """A fresh work folder holding a folder for LV2_PATH with the bundle alone in it (lilv reads
    every entry of a folder it is given), and the environment that names it."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "path"))
    os.symlink(os.path.abspath(bundle), os.path.join(work, "path", "tarnwel.lv2"))
    return dict(os.environ, LV2_PATH=os.path.join(work, "path"))


def run(command, timeout=120, env=None, check_status=True):
    """Runs a tool to its end; returns (status, stdout, stderr) as text."""
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    if check_status and done.returncode != 0:
        fail(f"{' '.join(command)} exited with {done.returncode}: {done.stderr.strip()[:400]}")
    return done.returncode, done.stdout, done.stderr


def wav_chunks(path):
    """(format chunk fields, data bytes) of a RIFF WAVE file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[at + 8:at + 24])
        elif kind == b"data":
            samples = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return fmt, samples


def write_float_wav(path, rate, left, right):
    frames = b"".join(struct.pack("<ff", l, r) for l, r in zip(left, right))
    fmt = struct.pack("<HHIIHH", 3, 2, rate, rate * 8, 8, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(frames)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(frames)) + frames)


_TERM = re.compile(r'\s*(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@\S+)?)')


def _term(text):
    if text.startswith("<"):
        return ("uri", text[1:-1])
    if text.startswith("_:"):
        return ("node", text)
    value = text[1:text.rindex('"')]
    return ("literal", value.encode("utf-8").decode("unicode_escape"))


def triples(path):
    """The file's triples as (subject, predicate, object) terms, read by serdi."""
    status, out, err = run(["serdi", "-i", "turtle", "-o", "ntriples", path])
    result = []
    for line in out.splitlines():
        if not line.strip():
            continue
        terms, rest = [], line
        for _ in range(3):
            match = _TERM.match(rest)
            if not match:
                raise ValueError(f"unreadable N-Triples line: {line}")
            term = _term(match.group(1))
            # Blank nodes are local to a file: named apart so that files can be merged.
            terms.append(("node", path + term[1]) if term[0] == "node" else term)
            rest = rest[match.end():]
        result.append(tuple(terms))
    return result


class Graph:
    def __init__(self, statements):
        self.statements = statements

    def objects(self, subject, predicate):
        return [o for s, p, o in self.statements if s == subject and p == ("uri", predicate)]

    def one(self, subject, predicate):
        found = self.objects(subject, predicate)
        return found[0][1] if len(found) == 1 else None

    def subjects(self, predicate, obj):
        return [s for s, p, o in self.statements if p == ("uri", predicate) and o == obj]


def ports(graph):
    """The plug-in's ports by index: type URIs, symbol, name, range, properties, scale points."""
    result = {}
    for node in graph.objects(("uri", PLUGIN), LV2 + "port"):
        index = int(graph.one(node, LV2 + "index"))
        number = lambda key: (float(graph.one(node, LV2 + key))
                              if graph.one(node, LV2 + key) is not None else None)
        result[index] = {
            "types": {o[1] for o in graph.objects(node, RDF_TYPE)},
            "symbol": graph.one(node, LV2 + "symbol"),
            "name": graph.one(node, LV2 + "name"),
            "default": number("default"),
            "minimum": number("minimum"),
            "maximum": number("maximum"),
            "properties": {o[1] for o in graph.objects(node, LV2 + "portProperty")},
            "scale": sorted((float(graph.one(p, RDF_VALUE)), graph.one(p, RDFS_LABEL))
                            for p in graph.objects(node, LV2 + "scalePoint")),
            "node": node,
        }
    return result


def presets(graph):
    """Preset URI -> (label, {symbol: value})."""
    result = {}
    for subject in graph.subjects(RDF_TYPE, ("uri", PSET + "Preset")):
        values = {}
        for node in graph.objects(subject, LV2 + "port"):
            symbol = graph.one(node, LV2 + "symbol")
            values.setdefault(symbol, []).append(float(graph.one(node, PSET + "value")))
        result[subject[1]] = (graph.one(subject, RDFS_LABEL), values)
    return result
