#!/usr/bin/env python3
"""The native bundle in Debian's LV2 hosts, beside the VST 2 edition in the project's render tool
(tarnwel-render, through the host layer): lv2info shows the audio ports, the controls in order
with the VST 2 edition's ids and names in their port groups, and the programs as presets labelled
with their numbers; lv2file -L lists them; and
lv2apply (no features, one frame per call) and lv2file (urid:map, blocks) render WAV files that
equal the VST 2 edition's renders of the same settings bit for bit.

Usage: hosts_check.py BUNDLE_DIR TARNWEL_RENDER VST_PLUGIN WORK_DIR"""

import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lv2_support import (PARAMETERS, PLUGIN, PROGRAMS, check, fail, finish, host_environment, run, wav_chunks,  # noqa: E402
                         write_float_wav)

bundle, render, vst, work = sys.argv[1:5]
env = host_environment(bundle, work)

# The VST 2 edition's parameters and programs, as its render tool lists them.
_, listing, _ = run([render, "--plugin", vst, "--list"])
lines = listing.splitlines()
header = lines[0]
cols = [header.index(c) for c in ("id", "name", "range")]
params = [(line[cols[0]:cols[1]].strip(), line[cols[1]:cols[2]].strip()) for line in lines[1:] if line.strip()]
_, listing, _ = run([render, "--plugin", vst, "--programs"])
programs = [re.split(r"\s+", line.strip(), maxsplit=1)[1] for line in listing.splitlines()[1:] if line.strip()]
check(len(params) == PARAMETERS and len(programs) == PROGRAMS, f"{len(params)} parameters, {len(programs)} programs")
# The presets' labels carry the program number, so that hosts sorting by label keep program order.
labels = {name: f"{number:02d} {name}" for number, name in enumerate(programs, 1)}

_, info, _ = run(["lv2info", PLUGIN], env=env)
blocks = re.split(r"\n\tPort (\d+):\n", info)
ports = {int(blocks[i]): blocks[i + 1] for i in range(1, len(blocks) - 1, 2)}
field = lambda text, name: (re.search(rf"^\t\t{name}:\s+(.*)$", text, re.M) or [None, None])[1]
audio = [i for i, t in ports.items() if "lv2core#AudioPort" in t]
check(audio == [0, 1, 2, 3], f"lv2info shows audio ports {audio}")
shown = [(field(ports[i], "Symbol"), field(ports[i], "Name")) for i in range(4, 38) if i in ports]
check(shown == params, "lv2info's controls are not the VST 2 edition's parameters in order:\n"
      + "\n".join(f"  {a} / {b}" for a, b in zip(shown, params) if a != b))
presets_block = info.split("Presets:")[1].split("\n\n")[0] if "Presets:" in info else ""
listed = sorted(line.strip() for line in presets_block.splitlines() if line.strip())
check(listed == sorted(labels.values()), f"lv2info presets {listed}")
groups = [field(ports[i], "Group") for i in range(4, 38) if i in ports]
check(all(g and g.startswith(PLUGIN + "#group-") for g in groups) and len(set(groups)) == 5,
      f"lv2info shows the controls' groups {sorted(set(map(str, groups)))}")

_, out, _ = run(["lv2file", "-L", PLUGIN], env=env)
listed = sorted(line[len("Preset: "):] for line in out.splitlines() if line.startswith("Preset: "))
check(listed == sorted(labels.values()), f"lv2file -L lists {listed}")

# Noise for 0.15 s, then silence: the tails of every unit are in the render.
rng = random.Random(0x2B)
frames, noise = 19200, 7200
left = [0.6 * (2 * rng.random() - 1) if i < noise else 0.0 for i in range(frames)]
right = [0.6 * (2 * rng.random() - 1) if i < noise else 0.0 for i in range(frames)]
source = os.path.join(work, "input.wav")
write_float_wav(source, 48000, left, right)

# (name, program label or None, [(id, LV2 port value, VST 2 typed text)])
settings = [
    ("plate", None, [("rvtype", 0, "Plate"), ("rvdec", 1.5, "1.5")]),
    ("room", None, [("rvtype", 1, "Room")]),
    ("hall", None, [("rvtype", 2, "Hall"), ("rvmix", 55, "55")]),
    ("cathedral", None, [("rvtype", 3, "Cathedral"), ("rvpre", 40, "40")]),
    ("shimmer", None, [("rvtype", 4, "Shimmer"), ("shpit", 2, "+19 st"), ("shamt", 80, "80")]),
    ("reverse", None, [("rvtype", 5, "Reverse"), ("rvrlen", 300, "300")]),
    ("echo-wow", None, [("econ", 1, "On"), ("echeads", 6, "1+2+3"), ("ecwow", 90, "90"), ("rvon", 0, "Off")]),
    ("synced-delay-120", None, [("dlon", 1, "On"), ("dlsync", 1, "Sync"), ("dldiv", 2, "1/32"),
                                ("dlmix", 70, "70"), ("rvon", 0, "Off")]),
    ("program", "Dub Chamber", []),
    ("program-changed", "Space Echo All", [("out", -4.5, "-4.5"), ("route", 1, "Parallel")]),
]


def samples(path):
    fmt, data = wav_chunks(path)
    check(fmt is not None and fmt[0] == 3 and fmt[1] == 2 and fmt[5] == 32,
          f"{path} is not 32-bit float stereo: {fmt}")
    return data


for name, program, values in settings:
    vst_out = os.path.join(work, f"{name}-vst2.wav")
    command = [render, "--plugin", vst, source, "-o", vst_out, "--tail", "0"]
    if program:
        command += ["--program", program]
    for pid, _, text in values:
        command += ["--set", f"{pid}={text}"]
    run(command)
    expected = samples(vst_out)
    check(len(expected) == frames * 8, f"{name}: the VST 2 render has {len(expected)} bytes")

    renders = []
    if program is None:
        out = os.path.join(work, f"{name}-lv2apply.wav")
        command = ["lv2apply", "-i", source, "-o", out]
        for pid, value, _ in values:
            command += ["-c", pid, str(value)]
        run(command + [PLUGIN], env=env)
        renders.append(("lv2apply", out))
    for block in (None, 1000):
        out = os.path.join(work, f"{name}-lv2file-{block or 'default'}.wav")
        command = ["lv2file", "-i", source, "-o", out]
        if program:
            command += ["-P", labels[program]]
        for pid, value, _ in values:
            command += ["-p", f"{pid}:{value}"]
        if block:
            command += ["-b", str(block)]
        run(command + [PLUGIN], env=env)
        renders.append((f"lv2file -b {block or 'default'}", out))
    for host, out in renders:
        got = samples(out)
        if got != expected:
            at = next((i for i in range(0, min(len(got), len(expected)), 4) if got[i:i + 4] != expected[i:i + 4]), None)
            fail(f"{name}: {host} differs from the VST 2 edition (lengths {len(got)}/{len(expected)}, "
                 f"first difference at frame {None if at is None else at // 8})")

finish("lv2_hosts")
