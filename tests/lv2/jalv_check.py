#!/usr/bin/env python3
"""The native bundle in jalv, a real-time host, on a private JACK server (the dummy driver, a name
of its own so that parallel runs cannot meet; every process this test starts is stopped by its
process id, on failure too): the presets are listed; the enable switch set by jalv's own
command bypasses with the repeats ringing out and comes back; a state saved by the VST 2
edition restores (a synced delay, wet only); and the transport tempo, set by jack_transport as
timebase master, reaches the synced delay: a click from jack_metro comes back one beat at 90
beats per minute later, 2/3 s, where the 120 of the fallback would give 1/2 s.

Usage: jalv_check.py BUNDLE_DIR TARNWEL_RENDER VST_PLUGIN WORK_DIR"""

import base64
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lv2_support  # noqa: E402
from lv2_support import (PLUGIN, Graph, check, fail, finish, host_environment, presets, run,  # noqa: E402
                         triples, wav_chunks)

bundle, render, vst, work = sys.argv[1:5]
server = f"tarnwel-lv2-{os.getpid()}-{time.monotonic_ns() % 100000}"
env = dict(host_environment(bundle, work), JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1",
           JACK_NO_AUDIO_RESERVATION="1")
RATE = 48000
started = []


def start(command, stdin=None, output=subprocess.DEVNULL):
    process = subprocess.Popen(command, env=env, stdin=stdin, stdout=output,
                               stderr=subprocess.STDOUT, text=True)
    started.append(process)
    return process


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def attempts(count):
    """Runs a phase up to count times until it passes; only the last attempt's failures count.
    JACK 2 clients of one user share a registry: while other servers start and stop (parallel
    test runs), a client can fail to open, a fault of the host set-up and not of the plug-in."""
    for attempt in range(count):
        mark = len(lv2_support.failures)
        yield attempt
        if len(lv2_support.failures) == mark:
            return
        if attempt + 1 < count:
            print(f"retrying after: {lv2_support.failures[mark:]}", file=sys.stderr)
            del lv2_support.failures[mark:]


def wait_for_ports(names, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        _, out, _ = run(["jack_lsp"], env=env, check_status=False)
        if all(name in out.split("\n") for name in names):
            return True
        time.sleep(0.1)
    fail(f"ports {names} did not appear")
    return False


def onsets(samples, threshold=1000, gap=RATE // 10):
    found, last = [], -gap
    for i, v in enumerate(samples):
        if abs(v) > threshold:
            if i - last >= gap:
                found.append(i)
            last = i
    return found


try:
    # A loaded machine (the suite runs in parallel) must not make the server drop a late client:
    # a long client timeout, and periods of 1024 frames.
    for _ in attempts(3):
        log = open(os.path.join(work, "jackd.log"), "w")
        jackd = start(["jackd", "-n", server, "--no-realtime", "-t", "20000", "-d", "dummy",
                       "-r", str(RATE), "-p", "1024"], output=log)
        deadline = time.monotonic() + 30
        while jackd.poll() is None and time.monotonic() < deadline:
            if run(["jack_lsp"], env=env, check_status=False)[0] == 0:
                break
            time.sleep(0.2)
        if not check(jackd.poll() is None and time.monotonic() < deadline,
                     f"jackd did not start: {open(log.name).read()[-400:]}"):
            stop(jackd)

    # Presets: listed with their labels. Not applied: for a plug-in that restores while it runs
    # (state:threadSafeRestore) jalv 1.6 hands a preset's port values to its audio thread through
    # the queue of its UI, which its console front end, having no UI, never reads. The state
    # folder below is loaded before the plug-in runs, where jalv sets the ports itself. jalv
    # writes its answers when it ends (its output is a pipe, so fully buffered).
    programs = presets(Graph(triples(os.path.join(bundle, "presets.ttl"))))
    for _ in attempts(3):
        jalv = start(["jalv", "-x", "-n", "tw-presets", PLUGIN], stdin=subprocess.PIPE,
                     output=subprocess.PIPE)
        try:
            answer, _ = jalv.communicate("presets\n", timeout=30)
        except subprocess.TimeoutExpired:
            answer = ""
            fail("jalv did not end after its commands")
        listed = re.findall(r"(urn:kestrum:tarnwel#preset-\d\d\S*) \((.*)\)$", answer, re.M)
        check(sorted(listed) == sorted((u, label) for u, (label, _) in programs.items()),
              f"jalv lists {len(listed)} presets: {listed}")
        stop(jalv)

    # A state saved by the VST 2 edition, as a state folder that lilv loads.
    block = os.path.join(work, "synced.state")
    run([render, "--plugin", vst, "--set", "dlon=On", "--set", "dlsync=Sync", "--set", "dldiv=1/4",
         "--set", "dlfb=0", "--set", "dlmix=100", "--set", "dlping=Off", "--set", "rvon=Off",
         "--save-state", block, "--no-render"])
    folder = os.path.join(work, "state")
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                f"<state.ttl> a pset:Preset ; lv2:appliesTo <{PLUGIN}> ; rdfs:seeAlso <state.ttl> .\n")
    with open(block, "rb") as b, open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
                f"<> a pset:Preset ; lv2:appliesTo <{PLUGIN}> ;\n"
                f"    state:state [ <{PLUGIN}#state> \"{base64.b64encode(b.read()).decode()}\"^^xsd:base64Binary ] .\n")

    for _ in attempts(3):
        jalv = start(["jalv", "-x", "-n", "tw-state", "-l", folder, PLUGIN], stdin=subprocess.PIPE)
        metro = start(["jack_metro", "-n", "tw-metro", "-b", "60", "-f", "1000", "-D", "4", "-A", "0.5"])
        transport = start(["jack_transport"], stdin=subprocess.PIPE)
        transport.stdin.write("master\ntempo 90\nplay\n")
        transport.stdin.flush()
        if wait_for_ports(["tw-state:in_l", "tw-state:out_l", "tw-metro:60_bpm"]):
            for port in ("in_l", "in_r"):
                run(["jack_connect", "tw-metro:60_bpm", f"tw-state:{port}"], env=env)
            recording = os.path.join(work, "clicks.wav")
            if os.path.exists(recording):
                os.remove(recording)
            status, _, _ = run(["jack_rec", "-f", recording, "-d", "4", "-B", "262144",
                                "tw-metro:60_bpm", "tw-state:out_l"], env=env, timeout=30)
            fmt, data = wav_chunks(recording) if status == 0 else (None, b"")
            frames = [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data), 2)]
            clicks, heard = onsets(frames[0::2]), onsets(frames[1::2])
            # The delay's mix adds the echo to the dry signal: each click's echo is the first onset
            # after it. A loaded machine can make jack_rec drop frames, which only shortens a lag:
            # one echo a beat late is the proof, and the fallback's half second never gives one.
            beat = RATE * 60 // 90
            lags = [min((h - c for h in heard if 0 < h - c < RATE), default=None) for c in clicks]
            check(any(lag is not None and abs(lag - beat) <= RATE // 1000 for lag in lags),
                  f"clicks at {clicks}, output onsets at {heard}: echo lags {lags}, expected {beat} "
                  f"(one beat at 90 BPM; {RATE // 2} would be the 120 BPM fallback; none: no state)")
        for process in (jalv, metro, transport):
            stop(process)

    # The enable switch through jalv's own command (set enabled 0 / 1) while it runs: a delay of
    # 300 ms without feedback repeats each click; switched off, once the repeat has rung out the
    # output is the click alone, sample for sample; switched on again, the repeats come back.
    def record(name, seconds):
        path = os.path.join(work, name + ".wav")
        if os.path.exists(path):
            os.remove(path)
        status, _, _ = run(["jack_rec", "-f", path, "-d", str(seconds), "-B", "262144",
                            "tw-metro:60_bpm", "tw-switch:out_l"], env=env, timeout=30)
        _, data = wav_chunks(path) if status == 0 else (None, b"")
        frames = [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data), 2)]
        return frames[0::2], frames[1::2]

    def repeats(clicks, heard):
        """Onsets heard 300 ms after a click (within 2 ms)."""
        lag = RATE * 3 // 10
        return [h for h in onsets(heard) for c in onsets(clicks) if abs(h - c - lag) <= RATE // 500]

    for _ in attempts(3):
        jalv = start(["jalv", "-x", "-n", "tw-switch", "-c", "dlon=1", "-c", "dltime=300", "-c", "dlfb=0",
                      "-c", "dlmix=50", "-c", "rvon=0", PLUGIN], stdin=subprocess.PIPE)
        metro = start(["jack_metro", "-n", "tw-metro", "-b", "60", "-f", "1000", "-D", "4", "-A", "0.5"])
        if wait_for_ports(["tw-switch:in_l", "tw-switch:out_l", "tw-metro:60_bpm"]):
            for port in ("in_l", "in_r"):
                run(["jack_connect", "tw-metro:60_bpm", f"tw-switch:{port}"], env=env)
            clicks, heard = record("enabled", 3)
            check(repeats(clicks, heard), f"switched on, no repeat 300 ms after the clicks {onsets(clicks)}: "
                                          f"{onsets(heard)}")
            jalv.stdin.write("set enabled 0\n")
            jalv.stdin.flush()
            time.sleep(1.5)  # the repeat rings out and the engine falls asleep
            clicks, heard = record("bypassed", 3)
            check(onsets(clicks) and not repeats(clicks, heard),
                  f"switched off, repeats remain: clicks {onsets(clicks)}, output {onsets(heard)}")
            # Both ports are recorded in one stream; a click and its passage may sit a period
            # apart, so the click alone is compared at the offset where they meet.
            shift = next((d for d in range(0, 4096) if heard[d:d + len(clicks) - 4096] == clicks[:len(clicks) - 4096]),
                         None)
            check(shift is not None, "switched off, the output is not the input")
            jalv.stdin.write("set enabled 1\n")
            jalv.stdin.flush()
            time.sleep(0.2)
            clicks, heard = record("enabled-again", 3)
            check(repeats(clicks, heard), f"switched on again, no repeat: {onsets(heard)}")
        for process in (jalv, metro):
            stop(process)
finally:
    for process in reversed(started):
        stop(process)

finish("lv2_jalv")
