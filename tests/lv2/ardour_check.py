#!/usr/bin/env python3
"""Both editions in Ardour's headless Lua session (ardour7-lua, the dummy backend), as a user would
meet them: the VST 2 edition found by Ardour's own scanner, the LV2 edition through LV2_PATH, one
track each. Every choice parameter is set through the host's own control, at the position its
range gives for each choice in turn (lower + (upper - lower) * k / (n - 1), what a host's control
spanning the range does), and after each round the session is saved: the plug-in's own record of
its values in the saved session (the VST 2 state block, the LV2 port values) must name choice k.
Then the last snapshot is reopened in a second Ardour run, which reads the controls back and saves
again: the same choices. Ardour's Lua has no binding for a plug-in's value text, so the texts are
read from the plug-in's saved values and its own choice table.

Usage: ardour_check.py BUNDLE_DIR VST_PLUGIN WORK_DIR"""

import base64
import os
import re
import shutil
import struct
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lv2_support import LV2, PLUGIN, Graph, check, finish, host_environment, ports, run, triples  # noqa: E402

bundle, vst, work = sys.argv[1:4]
env = host_environment(bundle, work)
SCANNER = "/usr/lib/ardour7/ardour-vst-scanner"
VST_ID = struct.unpack(">i", b"Trwl")[0]
AUDIO_PORTS = 4

# The choice parameters, from the bundle: parameter index, id, choice labels in value order.
graph = Graph(triples(os.path.join(bundle, "tarnwel_lv2.ttl")))
choices = [(index - AUDIO_PORTS, p["symbol"], [label for _, label in p["scale"]])
           for index, p in sorted(ports(graph).items()) if LV2 + "enumeration" in p["properties"]]
check(len(choices) >= 5, f"the bundle describes {len(choices)} choice parameters")
rounds = max(len(labels) for _, _, labels in choices)

# Ardour's own scanner indexes the VST 2 library in the private home's cache, as Ardour does on
# its first start; a private folder holds the library alone.
home = os.path.join(work, "home")
vst_dir = os.path.join(work, "vst")
os.makedirs(vst_dir)
shutil.copy(vst, os.path.join(vst_dir, "tarnwel.so"))
# Ardour takes a cache entry only when it is newer than the library, to the second.
os.utime(os.path.join(vst_dir, "tarnwel.so"), (1e9, 1e9))
env.update(HOME=home, LXVST_PATH=vst_dir, XDG_CONFIG_HOME=os.path.join(home, ".config"),
           XDG_CACHE_HOME=os.path.join(home, ".cache"))
run([SCANNER, "-q", "-f", os.path.join(vst_dir, "tarnwel.so")],
    env=dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7"))

session = os.path.join(work, "session")
table = "{" + ", ".join(f"{{{i}, {len(labels)}}}" for i, _, labels in choices) + "}"
prelude = f"""
AudioEngine:set_backend("None (Dummy)", "", "")
local choices = {table}
-- A VST 2 control is named by its parameter index, an LV2 one by its port index.
local function controls(pi, first)
  local found = {{}}
  for n, c in ipairs(choices) do
    found[n] = pi:to_automatable():automation_control(
      Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, first + c[1]), false)
    assert(not found[n]:isnil(), "no control for parameter " .. c[1])
  end
  return found
end
"""
create = prelude + f"""
assert(create_session("{session}", "choices", 48000), "no session")
local inserts = {{}}
for name, plugin in pairs({{vst = {{"{VST_ID}", ARDOUR.PluginType.LXVST, 0}},
                            lv2 = {{"{PLUGIN}", ARDOUR.PluginType.LV2, {AUDIO_PORTS}}}}}) do
  local track = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  local p = ARDOUR.LuaAPI.new_plugin(Session, plugin[1], plugin[2], "")
  assert(not p:isnil(), "Ardour does not load the " .. name .. " edition")
  assert(track:add_processor_by_index(p, 0, nil, true) == 0)
  inserts[name] = controls(p:to_plugininsert(), plugin[3])
end
for k = 0, {rounds - 1} do
  for name, found in pairs(inserts) do
    for n, c in ipairs(choices) do
      local d = found[n]:desc()
      local step = math.min(k, c[2] - 1)
      print(string.format("range %s %d %g %g", name, c[1], d.lower, d.upper))
      found[n]:set_value(d.lower + (d.upper - d.lower) * step / (c[2] - 1),
                         PBD.GroupControlDisposition.NoGroup)
    end
  end
  Session:save_state("round-" .. k, false, false, false, false, false)
end
close_session()
"""
reopen = prelude + f"""
assert(load_session("{session}", "round-{rounds - 1}"), "the saved session does not open")
for r in Session:get_routes():iter() do
  local p = r:nth_plugin(0)
  if not p:isnil() then
    local first = r:name() == "lv2" and {AUDIO_PORTS} or 0
    for n, c in ipairs(controls(p:to_plugininsert(), first)) do
      print(string.format("reopened %s %d %.9g", r:name(), choices[n][1], c:get_value()))
    end
  end
end
Session:save_state("reopened", false, false, false, false, false)
close_session()
"""


def ardour(script, name):
    path = os.path.join(work, name + ".lua")
    with open(path, "w") as f:
        f.write(script)
    status, out, err = run(["ardour7-lua", path], env=env, timeout=240)
    if not check(status == 0 and "Error" not in out + err, f"{name}: {(out + err)[-600:]}"):
        finish("ardour_choices")
    return out


def state_block(data):
    """Parameter id -> plain value, from the VST 2 edition's state block."""
    check(data[:4] == b"MPCP", "the VST 2 chunk is not a state block")
    count = struct.unpack_from("<I", data, 8)[0]
    at, values = 12, {}
    for _ in range(count):
        length = data[at]
        pid = data[at + 1:at + 1 + length].decode()
        values[pid] = struct.unpack_from("<f", data, at + 1 + length)[0]
        at += 1 + length + 8
    return values


def saved_values(snapshot):
    """{'vst': {id: value}, 'lv2': {id: value}} as the saved session holds them."""
    root = ET.parse(os.path.join(session, snapshot + ".ardour")).getroot()
    found = {}
    for route in root.iter("Route"):
        for processor in route.iter("Processor"):
            if processor.get("type") == "lxvst":
                chunk = processor.find("lxvst/chunk")
                found["vst"] = state_block(base64.b64decode(chunk.text)) if chunk is not None else {}
            elif processor.get("type") == "lv2":
                found["lv2"] = {port.get("symbol"): float(port.get("value"))
                                for port in processor.iter("Port")}
    return found


def expect(snapshot, step_of):
    values = saved_values(snapshot)
    for edition in ("vst", "lv2"):
        got = values.get(edition)
        if not check(got, f"{snapshot}: no {edition} state in the saved session"):
            continue
        for _, pid, labels in choices:
            want = step_of(len(labels))
            value = got.get(pid)
            check(value is not None and value == want,
                  f"{snapshot} ({edition}): {pid} saved as {value} "
                  f"({labels[int(value)] if value is not None and 0 <= value < len(labels) else '?'}),"
                  f" set to {labels[want]}")


out = ardour(create, "create")
ranges = set(re.findall(r"^range (\w+) (\d+) (\S+) (\S+)$", out, re.M))
for edition, index, lower, upper in sorted(ranges):
    labels = next(labels for i, _, labels in choices if i == int(index))
    # The VST 2 edition's values are 0..1 like every parameter's; the LV2 ports count choices.
    want = (0.0, 1.0) if edition == "vst" else (0.0, float(len(labels) - 1))
    check((float(lower), float(upper)) == want,
          f"Ardour gives {edition} parameter {index} the range {lower}..{upper}, expected {want}")
for k in range(rounds):
    expect(f"round-{k}", lambda n, k=k: min(k, n - 1))

out = ardour(reopen, "reopen")
read_back = re.findall(r"^reopened (\w+) (\d+) (\S+)$", out, re.M)
check(len(read_back) == 2 * len(choices), f"the reopened session shows {len(read_back)} controls")
expect("reopened", lambda n: n - 1)

finish("ardour_choices")
