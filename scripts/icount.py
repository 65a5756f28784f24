#!/usr/bin/env python3
"""Instructions per stereo frame of Tarnwel and its two peers on x86_64, armhf and arm64,
counted under qemu-user with an instruction-counting plugin (scripts/qemu_icount.c).

usage: icount.py [--target native|armhf|arm64|all] [--qemu-cpu MODEL] [--jobs N] [--tsv]
                 CASE... | all

CASE is one of the table's cases (hall, all-units, delay, dragonfly-hall, lsp-art-delay; "all"
is these five) or any tarnwel-bench scenario (dry, echo, shimmer, ...). `scripts/bench --icount
CASE --target armhf` calls this after the usual setup; bench_report.py imports it for the
report's table. armhf-vfp is the armhf build on a processor without NEON (qemu's cortex-r5f,
VFPv3-D16); qemu-arm's default processor has NEON. --qemu-cpu picks another guest processor.

Method: tarnwel-bench, built for the target, runs one case twice under qemu (48000 Hz, blocks of
128, the same noise, the same warm-up), once with SHORT and once with LONG seconds of measured
audio. The difference of the two counts over the difference of their frames is the cost of a
frame: loading, setup, warm-up and exit are the same in both runs and cancel.

Everything it needs from outside the tree is kept under ~/.cache/tarnwel (or
$XDG_CACHE_HOME/tarnwel), made on the first run and reused after:
- qemu-icount/VERSION/: qemu's plugin header, taken from Debian's qemu source package
  (`apt-get source --download-only`; a deb-src entry is added under /etc/apt/sources.list.d/
  when none exists), and the plugin built against it;
- peers/ARCH/: the peers' Debian packages for armhf and arm64 and the libraries they load,
  fetched with `apt-get download` and extracted with `dpkg-deb -x`, never installed. The C and
  C++ runtime comes from the cross sysroot, as for the tests under qemu.
On x86_64 the installed peers and the host's libraries are used, under qemu-x86_64.
"""
import argparse
import collections
import concurrent.futures
import fcntl
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLUGIN_SOURCE = os.path.join(ROOT, "scripts", "qemu_icount.c")
APT = ["-q", "-o", "DPkg::Lock::Timeout=900"]

RATE = 48000
BLOCK = 128
# The reverb's smoothed size and decay glide for about 3 s after the first switch-on; counting
# starts after they have settled (the same warm-up as the wall-time benchmark).
WARMUP = 4.0
SHORT, LONG = 1.0, 3.0  # seconds of measured audio in the two runs: whole numbers of blocks
PEER_RUNS = 3
PEER_LONG = 9.0

Target = collections.namedtuple("Target", "title qemu sysroot triplet arch preset cpu")
TARGETS = {
    "x86_64": Target("x86_64", "qemu-x86_64", None, "x86_64-linux-gnu", "amd64", "native", None),
    "armhf": Target("armhf", "qemu-arm", "/usr/arm-linux-gnueabihf", "arm-linux-gnueabihf",
                    "armhf", "armhf", None),
    # The armhf build on a processor without NEON (VFPv3-D16, Debian's armhf baseline).
    "armhf-vfp": Target("armhf, no NEON", "qemu-arm", "/usr/arm-linux-gnueabihf",
                        "arm-linux-gnueabihf", "armhf", "armhf", "cortex-r5f"),
    "arm64": Target("arm64", "qemu-aarch64", "/usr/aarch64-linux-gnu", "aarch64-linux-gnu",
                    "arm64", "arm64", None),
}
MAIN_TARGETS = ["x86_64", "armhf", "arm64"]  # --target all
TARGET_ALIASES = {"native": "x86_64", "amd64": "x86_64", "aarch64": "arm64"}

PEERS = {
    # label: (Debian package, file name of the library inside it)
    "dragonfly-hall": ("dragonfly-reverb-vst", "DragonflyHallReverb-vst.so"),
    "lsp-art-delay": ("lsp-plugins-vst", "art-delay-stereo.so"),
}
# Packages not to fetch for the peers: the C and C++ runtime (the cross sysroot has them, and
# mixing two C libraries crashes), GL's vendor library (opened only when an editor window draws;
# it would bring in a compiler back end) and LSP's 3D renderer for its editor.
NOT_FETCHED = {"libc6", "libgcc-s1", "libstdc++6", "gcc-12-base", "libglx-mesa0",
               "lsp-plugins-r3d-glx", "debconf", "dpkg", "perl-base"}

# The cases of the table: (row title, tarnwel-bench arguments after --plugin's path).
CASES = {
    "hall": ("Tarnwel Hall (defaults)", ["--scenario", "hall"]),
    "all-units": ("Tarnwel all units (echo 1+2+3, delay synced, Shimmer)",
                  ["--scenario", "series-shimmer"]),
    "delay": ("Tarnwel digital delay alone", ["--scenario", "delay"]),
    "dragonfly-hall": ("Dragonfly Hall (defaults)", []),
    # LSP's taps are all off by default: tap 1 on at its defaults, as a user starts.
    "lsp-art-delay": ("LSP Artistic Delay, one tap on", ["--setn", "on0=1"]),
}
TABLE_CASES = ["hall", "all-units", "delay", "dragonfly-hall", "lsp-art-delay"]
SCENARIOS = ["dry", "echo", "delay", "hall", "shimmer", "reverse", "series-shimmer",
             "parallel-shimmer"]


class Failure(Exception):
    pass


def log(text):
    print(f"icount: {text}", file=sys.stderr, flush=True)


def run(cmd, cwd=None, env=None, quiet=False):
    result = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    if result.returncode != 0:
        detail = (result.stderr or result.stdout).strip().splitlines()[-15:]
        raise Failure(f"{' '.join(cmd)} failed ({result.returncode})" +
                      ("" if quiet else ":\n  " + "\n  ".join(detail)))
    return result.stdout


def as_root(cmd):
    if os.geteuid() == 0:
        return cmd
    if shutil.which("sudo") is None:
        raise Failure(f"'{' '.join(cmd)}' needs root: run as root or install sudo")
    return ["sudo"] + cmd


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "tarnwel")


def canonical_target(name):
    name = TARGET_ALIASES.get(name, name)
    if name not in TARGETS:
        raise Failure(f"unknown target '{name}' (choose from native, armhf, armhf-vfp, arm64, "
                      "all)")
    return name


# ---------------------------------------------------------------------------------------------
# The counting plugin

def installed_version(package, field="Version"):
    result = subprocess.run(["dpkg-query", "-W", "-f", "${" + field + "}", package],
                            capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


def check_qemu():
    for qemu in sorted({t.qemu for t in TARGETS.values()}):
        if shutil.which(qemu) is None:
            raise Failure(f"{qemu} is missing: install Debian's qemu-user (scripts/setup)")
    usage = subprocess.run(["qemu-aarch64", "-h"], capture_output=True, text=True).stdout
    if "-plugin" not in usage:
        raise Failure("this qemu-user does not take -plugin (built without TCG plugins): "
                      "instructions cannot be counted")


def has_deb_src():
    files = glob.glob("/etc/apt/sources.list") + glob.glob("/etc/apt/sources.list.d/*.list")
    for path in files:
        with open(path) as f:
            if any(line.split()[:1] == ["deb-src"] for line in f):
                return True
    for path in glob.glob("/etc/apt/sources.list.d/*.sources"):
        with open(path) as f:
            if re.search(r"^Types:.*\bdeb-src\b", f.read(), re.M):
                return True
    return False


def debian_stanzas():
    """The enabled binary entries of Debian's own archive, as deb822 stanzas."""
    stanzas = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as f:
            for block in re.split(r"\n\s*\n", f.read()):
                fields = {}
                for line in block.splitlines():
                    m = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
                    if m:
                        fields[m.group(1)] = m.group(2)
                if ("deb" in fields.get("Types", "").split() and
                        fields.get("Enabled", "yes") != "no" and
                        re.search(r"/debian(-security)?/?(\s|$)", fields.get("URIs", "") + " ")):
                    stanzas.append(fields)
    for path in glob.glob("/etc/apt/sources.list") + glob.glob("/etc/apt/sources.list.d/*.list"):
        with open(path) as f:
            for line in f:
                words = [w for w in re.sub(r"\[.*?\]", "", line).split()]
                if len(words) >= 4 and words[0] == "deb" and re.search(r"/debian(-security)?/?$",
                                                                       words[1]):
                    stanzas.append({"URIs": words[1], "Suites": words[2],
                                    "Components": " ".join(words[3:])})
    return stanzas


def add_deb_src():
    stanzas = debian_stanzas()
    if not stanzas:
        raise Failure("no Debian archive entry under /etc/apt to add a deb-src entry beside")
    lines = ["# Added by Tarnwel's scripts/bench: the source of Debian's qemu, whose plugin header",
             "# the instruction counter is built against.", ""]
    for s in stanzas:
        lines += ["Types: deb-src", f"URIs: {s['URIs']}", f"Suites: {s['Suites']}",
                  f"Components: {s['Components']}"]
        if "Signed-By" in s:
            lines.append(f"Signed-By: {s['Signed-By']}")
        lines.append("")
    path = "/etc/apt/sources.list.d/tarnwel-deb-src.sources"
    log(f"adding {path}")
    with tempfile.NamedTemporaryFile("w", delete=False, suffix=".sources") as f:
        f.write("\n".join(lines))
    try:
        run(as_root(["install", "-m", "644", f.name, path]))
    finally:
        os.unlink(f.name)
    run(as_root(["apt-get"] + APT + ["update"]))


def plugin_header(folder):
    header = os.path.join(folder, "qemu-plugin.h")
    if os.path.exists(header):
        return header
    if not has_deb_src():
        add_deb_src()
    source_version = installed_version("qemu-user", "source:Version")
    if not source_version:
        raise Failure("qemu-user is not installed (scripts/setup installs it)")
    download = os.path.join(folder, "source")
    os.makedirs(download, exist_ok=True)
    log(f"fetching Debian's qemu {source_version} source for its plugin header")
    try:
        run(["apt-get"] + APT + ["source", "--download-only", f"qemu={source_version}"],
            cwd=download)
    except Failure:
        # The archive may have moved on from the installed version; the plugin interface is
        # checked again when qemu loads the plugin.
        log(f"qemu {source_version} is no longer in the archive: taking its current source")
        run(["apt-get"] + APT + ["source", "--download-only", "qemu"], cwd=download)
    tarballs = glob.glob(os.path.join(download, "qemu_*.orig.tar.*"))
    if not tarballs:
        raise Failure(f"apt-get source left no qemu_*.orig.tar.* in {download}")
    members = run(["tar", "-tf", tarballs[0]]).splitlines()
    wanted = [m for m in members if m.endswith("include/qemu/qemu-plugin.h")]
    if not wanted:
        raise Failure(f"{tarballs[0]} has no include/qemu/qemu-plugin.h")
    text = subprocess.run(["tar", "-xOf", tarballs[0], wanted[0]], capture_output=True,
                          check=True).stdout
    with open(header + ".part", "wb") as f:
        f.write(text)
    os.replace(header + ".part", header)
    shutil.rmtree(download)  # the header is all that is kept
    return header


def counter_plugin():
    """The built counting plugin, rebuilt when its source or the installed qemu changes."""
    check_qemu()
    version = re.sub(r"[^A-Za-z0-9.+-]", "_", installed_version("qemu-user"))
    folder = os.path.join(cache_dir(), "qemu-icount", version)
    os.makedirs(folder, exist_ok=True)
    header = plugin_header(folder)
    with open(PLUGIN_SOURCE, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:16]
    built = os.path.join(folder, f"qemu_icount-{digest}.so")
    if not os.path.exists(built):
        log(f"building {built}")
        run(["cc", "-std=c11", "-O2", "-shared", "-fPIC", "-Wall", "-Wextra", "-Werror",
             "-I", os.path.dirname(header), "-o", built + ".part", PLUGIN_SOURCE])
        os.replace(built + ".part", built)
    return built


# ---------------------------------------------------------------------------------------------
# The peers for each architecture

def package_closure(arch, roots):
    """The packages of this architecture that the roots depend on, recursively (the first choice
    of each alternative), less NOT_FETCHED. Packages for all architectures and virtual ones are
    left out: they hold data (fonts, configuration) that loading a plug-in does not read."""
    seen, level = set(), list(roots)
    while level:
        level = [name for name in dict.fromkeys(level) if name not in seen | NOT_FETCHED]
        if not level:
            break
        shown = run(["apt-cache", "show", "--no-all-versions"] + [f"{n}:{arch}" for n in level])
        built_for = dict(re.findall(r"^Package: (\S+)\n(?:.+\n)*?Architecture: (\S+)", shown,
                                    re.M))
        level = [n for n in level if built_for.get(n) == arch]
        seen.update(level)
        if not level:
            break
        out = run(["apt-cache", "depends", "--no-recommends", "--no-suggests", "--no-conflicts",
                   "--no-breaks", "--no-replaces", "--no-enhances"] +
                  [f"{name}:{arch}" for name in level])
        level, previous_was_alternative = [], False
        for line in out.splitlines():
            m = re.match(r"^\s*(\|?)(?:Pre)?Depends:\s*([^:<>\s]+)", line)
            if not m:
                continue
            if not previous_was_alternative:
                level.append(m.group(2))
            previous_was_alternative = m.group(1) == "|"
    return sorted(seen)


def ensure_architecture(arch):
    foreign = run(["dpkg", "--print-foreign-architectures"]).split()
    if arch in foreign:
        return
    log(f"enabling architecture {arch} (dpkg --add-architecture)")
    run(as_root(["dpkg", "--add-architecture", arch]))
    run(as_root(["apt-get"] + APT + ["update"]))


def peer_root(target):
    """Folder with the target's peer packages extracted, made once and reused."""
    arch = TARGETS[target].arch
    folder = os.path.join(cache_dir(), "peers", arch)
    root = os.path.join(folder, "root")
    done = os.path.join(folder, "extracted")
    if os.path.exists(done):
        return root
    ensure_architecture(arch)
    packages = package_closure(arch, [p for p, _ in PEERS.values()])
    debs = os.path.join(folder, "debs")
    os.makedirs(debs, exist_ok=True)
    log(f"fetching {len(packages)} {arch} packages: {' '.join(packages)}")
    try:
        run(["apt-get"] + APT + ["download"] + [f"{p}:{arch}" for p in packages], cwd=debs)
    except Failure:
        run(as_root(["apt-get"] + APT + ["update"]))
        run(["apt-get"] + APT + ["download"] + [f"{p}:{arch}" for p in packages], cwd=debs)
    shutil.rmtree(root, ignore_errors=True)
    for deb in sorted(glob.glob(os.path.join(debs, "*.deb"))):
        run(["dpkg-deb", "-x", deb, root])
    with open(done, "w") as f:
        f.write("\n".join(sorted(os.listdir(debs))) + "\n")
    return root


def peer_path(target, label, staging):
    package, name = PEERS[label]
    if target == "x86_64":
        files = run(["dpkg", "-L", package], quiet=True).splitlines()
    else:
        root = peer_root(target)
        files = [os.path.join(d, f) for d, _, names in os.walk(root) for f in names]
    found = sorted(f for f in files if f.endswith("/" + name) and os.path.isfile(f))
    if not found:
        where = "installed" if target == "x86_64" else f"for {TARGETS[target].arch}"
        raise Failure(f"{package} {where} has no {name}")
    if TARGETS[target].arch != "armhf" or label != "lsp-art-delay":
        return found[0]
    # LSP's library finds its core by listing folders. A 32-bit guest's readdir under qemu on a
    # 64-bit host gives up on ext4, whose directory offsets do not fit 32 bits; on tmpfs they
    # do. The plug-in and its core are copied to a folder there.
    folder = os.path.join(staging, "lsp-plugins")
    os.makedirs(folder, exist_ok=True)
    source = os.path.dirname(found[0])
    for f in [name] + [f for f in os.listdir(source) if f.startswith("lsp-plugins-vst2-")]:
        shutil.copy(os.path.join(source, f), folder)
    return os.path.join(folder, name)


def staging_folder():
    """A temporary folder on tmpfs where there is one (see peer_path)."""
    shm = "/dev/shm"
    return tempfile.TemporaryDirectory(prefix="tarnwel-icount-",
                                       dir=shm if os.access(shm, os.W_OK) else None)


# ---------------------------------------------------------------------------------------------
# Building and counting

def build(target, jobs=6):
    """Builds tarnwel.so and tarnwel-bench for the target; returns the build folder."""
    preset = TARGETS[target].preset
    folder = os.path.join(ROOT, "build", preset)
    if not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        run(["cmake", "--preset", preset], cwd=ROOT)
    run(["cmake", "--build", "--preset", preset, "--parallel", str(jobs), "--target", "tarnwel",
         "tarnwel-bench"], cwd=ROOT)
    return folder


def qemu_command(target, plugin, out_file, cpu=None):
    qemu, sysroot, triplet = TARGETS[target].qemu, TARGETS[target].sysroot, TARGETS[target].triplet
    cmd = [qemu, "-plugin", f"{plugin},out={out_file}"]
    cpu = cpu or TARGETS[target].cpu
    if cpu:
        cmd += ["-cpu", cpu]
    if sysroot:
        root = peer_root(target)
        libs = [os.path.join(sysroot, "lib"), os.path.join(root, "usr", "lib", triplet),
                os.path.join(root, "lib", triplet)]
        cmd += ["-L", sysroot, "-E", "LD_LIBRARY_PATH=" + ":".join(libs)]
    return cmd


def case_arguments(case, target, build_dir, peers):
    if case in PEERS:
        return ["--plugin", f"{peers[(target, case)]}:{case}"] + CASES[case][1]
    if case in CASES:
        return ["--plugin", f"{build_dir}/tarnwel.so:{case}"] + CASES[case][1]
    if case in SCENARIOS:
        return ["--plugin", f"{build_dir}/tarnwel.so:{case}", "--scenario", case]
    raise Failure(f"unknown case '{case}' (choose from {', '.join(known_cases())})")


def known_cases():
    return list(CASES) + [s for s in SCENARIOS if s not in CASES]


def count_once(target, plugin, build_dir, peers, case, seconds, cpu):
    with tempfile.TemporaryDirectory() as tmp:
        out_file = os.path.join(tmp, "count")
        cmd = qemu_command(target, plugin, out_file, cpu) + [
            os.path.join(build_dir, "tools", "bench", "tarnwel-bench"), "--tsv", "--reps", "1",
            "--rate", str(RATE), "--block", str(BLOCK), "--warmup", str(WARMUP), "--seconds",
            str(seconds)] + case_arguments(case, target, build_dir, peers)
        tsv = run(cmd).splitlines()
        header = tsv[0].split("\t")
        frames = float(dict(zip(header, tsv[1].split("\t")))["frames"])
        with open(out_file) as f:
            return int(f.read().strip()), frames


def count(target, plugin, build_dir, peers, case, cpu=None, short=SHORT, long=LONG):
    """Instructions per frame of one case on one target. Tarnwel's counts repeat to within a
    few hundred instructions; a peer's vary from run to run by up to some 20 million (LSP does
    work of its own beside the audio, more the longer the run takes), so a peer is run
    PEER_RUNS times at each length, the longer one PEER_LONG seconds, and the smallest count of
    each length is taken."""
    runs = PEER_RUNS if case in PEERS else 1
    if case in PEERS:
        long = PEER_LONG
    n1, f1 = min(count_once(target, plugin, build_dir, peers, case, short, cpu)
                 for _ in range(runs))
    n2, f2 = min(count_once(target, plugin, build_dir, peers, case, long, cpu)
                 for _ in range(runs))
    return (n2 - n1) / (f2 - f1)


def count_all(cases, targets, cpu=None, jobs=6):
    """{(case, target): instructions per frame}, the runs spread over `jobs` processes."""
    for case in cases:
        if case not in known_cases():
            raise Failure(f"unknown case '{case}' (choose from {', '.join(known_cases())})")
    os.makedirs(cache_dir(), exist_ok=True)
    with open(os.path.join(cache_dir(), "setup.lock"), "w") as lock:
        # Two checkouts counting at once share the cache: one makes it, the other waits.
        fcntl.flock(lock, fcntl.LOCK_EX)
        plugin = counter_plugin()
        for arch_target in dict.fromkeys(TARGETS[t].arch for t in targets if t != "x86_64"):
            peer_root(next(t for t in targets if TARGETS[t].arch == arch_target))
    builds = {}
    for preset in dict.fromkeys(TARGETS[t].preset for t in targets):
        log(f"building the {preset} preset")
        folder = build(next(t for t in targets if TARGETS[t].preset == preset), jobs)
        builds.update({t: folder for t in targets if TARGETS[t].preset == preset})
    with staging_folder() as staging:
        peers = {(t, c): peer_path(t, c, staging) for t in targets for c in cases if c in PEERS}
        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {pool.submit(count, t, plugin, builds[t], peers, c, cpu): (c, t)
                       for c in cases for t in targets}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
    return results


def markdown_table(results, cases, targets):
    lines = ["| case | " + " | ".join(TARGETS[t].title for t in targets) + " |",
             "|---|" + "---:|" * len(targets)]
    for c in cases:
        title = CASES[c][0] if c in CASES else f"Tarnwel `{c}`"
        lines.append(f"| {title} | " + " | ".join(f"{results[(c, t)]:,.0f}" for t in targets) +
                     " |")
    return lines


def main():
    parser = argparse.ArgumentParser(
        description="Instructions per stereo frame under qemu-user (see the file's header).")
    parser.add_argument("cases", nargs="+", metavar="CASE",
                        help="all, or any of: " + ", ".join(known_cases()))
    parser.add_argument("--target", default="all",
                        help="native (x86_64), armhf, armhf-vfp (armhf on a processor without "
                        "NEON), arm64, or all (default: native, armhf, arm64), comma-separated")
    parser.add_argument("--qemu-cpu", help="qemu's -cpu model for the guest, e.g. cortex-a7")
    parser.add_argument("--jobs", type=int, default=6, help="qemu processes at once (6)")
    parser.add_argument("--tsv", action="store_true", help="case, target, count per line")
    args = parser.parse_args()
    try:
        cases = TABLE_CASES if args.cases == ["all"] else args.cases
        names = [n for part in args.target.split(",")
                 for n in (MAIN_TARGETS if part == "all" else [part])]
        chosen = {canonical_target(n) for n in names}
        targets = [t for t in TARGETS if t in chosen]
        if args.jobs < 1:
            raise Failure("--jobs needs a whole number of at least 1")
        results = count_all(cases, targets, args.qemu_cpu, args.jobs)
    except Failure as failure:
        sys.exit(f"icount: {failure}")
    if args.tsv:
        for c in cases:
            for t in targets:
                print(f"{c}\t{t}\t{results[(c, t)]:.1f}")
    else:
        print("instructions per stereo frame (qemu-user, 48000 Hz, blocks of 128)")
        print("\n".join(markdown_table(results, cases, targets)))


if __name__ == "__main__":
    main()
