#!/usr/bin/env python3
"""Renders the demo signal dry and through every program of the plug-in with tarnwel-render and
writes out/demo: one FLAC recording and one picture per render, and index.html, a page that
plays each program beside the dry signal (an A/B switch at the same position) and says what each
program sets.

Every picture covers the same time span, the longest render (tails past TAIL_SECONDS after the
signal are faded out), with the waveform above a spectrogram on one time axis; the spectrogram's
frequency axis is logarithmic, so octaves and fifths are equal steps and the shimmer's intervals
can be told apart. The page needs no server and no network: open index.html from the disk.

Needs python3 and sox only: sox converts, computes the spectra and writes FLAC (which every
current browser plays, Safari included); the pictures are drawn here into paletted PNG files.

  demo_page.py --tool build/native/tools/render/tarnwel-render --out out/demo
"""
import argparse
import array
import concurrent.futures
import glob
import html
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import parameter_guide  # noqa: E402  (the program summaries in words)

NOTES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'docs', 'parameter_notes.txt')
TAIL_SECONDS = 12.0   # the longest tail shown after the signal; longer ones fade out over FADE
FADE = 1.0
WIDTH = 900           # picture width: one column per WIDTH-th of the time span
WAVE_LANE = 56        # height of each channel's lane in the waveform
GAP = 6
SPEC_HEIGHT = 360
F_LOW, F_HIGH = 40.0, 20000.0
# Below SPLIT_HZ the spectrogram comes from the signal resampled to LOW_RATE: the same number of
# bins over a quarter of the band, so the low octaves get four times the frequency resolution.
LOW_RATE, SPLIT_HZ = 11025, 1500.0
SPEC_BINS = 1025      # sox's largest power-of-two-plus-one height
HEIGHT = 2 * WAVE_LANE + GAP + SPEC_HEIGHT

# Palette: 0..191 the spectrogram levels, then the picture's other colours.
LEVELS = 192
BACKGROUND, ZERO_LINE, LEFT, RIGHT = LEVELS, LEVELS + 1, LEVELS + 2, LEVELS + 3
COLOUR_STOPS = ((0.0, (8, 8, 14)), (0.25, (52, 16, 98)), (0.5, (150, 38, 110)),
                (0.72, (235, 96, 60)), (0.88, (252, 180, 70)), (1.0, (252, 250, 190)))
EXTRA_COLOURS = ((12, 12, 16), (50, 50, 60), (120, 190, 255), (255, 170, 90))
DRY_SETTINGS = ('econ=off', 'dlon=off', 'rvon=off')


def palette():
    colours = []
    for i in range(LEVELS):
        x = i / (LEVELS - 1)
        for (x0, c0), (x1, c1) in zip(COLOUR_STOPS, COLOUR_STOPS[1:]):
            if x <= x1:
                t = (x - x0) / (x1 - x0)
                colours.append(tuple(round(a + (b - a) * t) for a, b in zip(c0, c1)))
                break
    return colours + list(EXTRA_COLOURS)


def file_stem(number, name):
    return f'{number:02d}-' + (re.sub(r'[^A-Za-z0-9+]+', '-', name).strip('-') or 'Program')


def run_tool(tool, args, what):
    result = subprocess.run([tool, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f'demo: {what} failed: {result.stderr.strip()}')
    return result


def list_programs(tool, plugin_args):
    out = run_tool(tool, [*plugin_args, '--programs'], 'listing the programs').stdout.splitlines()
    programs = []
    for line in out[1:]:
        number, _, name = line.strip().partition(' ')
        programs.append((int(number), name.strip()))
    return programs


def describe(tool, plugin_args):
    """The plug-in's descriptor, or None for a plug-in without one."""
    result = subprocess.run([tool, *plugin_args, '--describe'], capture_output=True, text=True)
    try:
        return json.loads(result.stdout) if result.returncode == 0 else None
    except ValueError:
        return None


def render(job):
    tool, args, wav, what = job
    result = run_tool(tool, [*args, '-o', wav], what)
    summary = result.stderr.strip().splitlines()[-1] if result.stderr.strip() else ''
    peak = re.search(r'peak (\S+) dBFS', summary)
    return peak.group(1) if peak else '?'


# --- PNG reading (the 8-bit paletted files sox writes) and writing ------------------------------

def read_png(path):
    with open(path, 'rb') as f:
        blob = f.read()
    if blob[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(f'{path} is not a PNG file')
    at, idat, plte, header = 8, bytearray(), None, None
    while at < len(blob):
        length, kind = struct.unpack('>I4s', blob[at:at + 8])
        body = blob[at + 8:at + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            plte = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b'IDAT':
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {3: 1, 2: 3, 6: 4, 0: 1}[colour]
    if depth != 8 or interlace != 0:
        raise ValueError(f'{path}: only 8-bit non-interlaced PNG files are read')
    raw = zlib.decompress(bytes(idat))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        unfilter(kind, line, previous, channels)
        previous = line
        if colour == 3:
            rows.append([plte[i] for i in line])
        elif colour == 0:
            rows.append([(v, v, v) for v in line])
        else:
            rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
    return width, height, rows


def unfilter(kind, line, above, bpp):
    if kind == 0:
        return
    n = len(line)
    if kind == 1:
        for i in range(bpp, n):
            line[i] = (line[i] + line[i - bpp]) & 255
    elif kind == 2:
        for i in range(n):
            line[i] = (line[i] + above[i]) & 255
    elif kind == 3:
        for i in range(n):
            left = line[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + ((left + above[i]) >> 1)) & 255
    elif kind == 4:
        for i in range(n):
            a = line[i - bpp] if i >= bpp else 0
            b = above[i]
            c = above[i - bpp] if i >= bpp else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    else:
        raise ValueError(f'unknown PNG filter {kind}')


def write_paletted_png(path, width, rows, colours):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        raw += bytes(row)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, len(rows), 8, 3, 0, 0, 0)))
        f.write(chunk(b'PLTE', b''.join(bytes(c) for c in colours)))
        f.write(chunk(b'IDAT', zlib.compress(bytes(raw), 9)))
        f.write(chunk(b'IEND', b''))


# --- the picture ----------------------------------------------------------------------------------

def read_float_wav(path):
    """A 32-bit float WAV (what sox writes here): (rate, [left, right])."""
    with open(path, 'rb') as f:
        blob = f.read()
    at, fmt, data = 12, None, b''
    while at + 8 <= len(blob):
        kind, size = blob[at:at + 4], struct.unpack('<I', blob[at + 4:at + 8])[0]
        if kind == b'fmt ':
            fmt = blob[at + 8:at + 8 + size]
        elif kind == b'data':
            data = blob[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    _, channels, rate, _, _, bits = struct.unpack('<HHIIHH', fmt[:16])
    if bits != 32:
        raise ValueError(f'{path}: the waveform reads 32-bit float files only')
    samples = array.array('f', data[:len(data) // (4 * channels) * 4 * channels])
    lanes = [samples[c::channels] for c in range(channels)]
    return rate, lanes[:2] if channels >= 2 else lanes * 2


def waveform_rows(lanes):
    per_column = len(lanes[0]) / WIDTH
    half = WAVE_LANE // 2 - 2
    rows = [[BACKGROUND] * WIDTH for _ in range(2 * WAVE_LANE + GAP)]
    for lane, samples in enumerate(lanes):
        middle = lane * WAVE_LANE + WAVE_LANE // 2
        rows[middle] = [ZERO_LINE] * WIDTH
        for x in range(WIDTH):
            chunk = samples[int(x * per_column):max(int((x + 1) * per_column), int(x * per_column) + 1)]
            if not chunk:
                break
            high, low = max(chunk), min(chunk)
            y0 = middle - int(round(max(-1.0, min(1.0, high)) * half))
            y1 = middle - int(round(max(-1.0, min(1.0, low)) * half))
            for y in range(y0, y1 + 1):
                rows[y][x] = LEFT + lane
    return rows


def row_frequency(row):
    """Frequency at the centre of spectrogram row `row` (0 at the top, F_HIGH)."""
    return F_HIGH * (F_LOW / F_HIGH) ** ((row + 0.5) / SPEC_HEIGHT)


def spectrogram_rows(wav, rate, scratch):
    """sox's linear spectra (full rate above SPLIT_HZ, LOW_RATE below) mapped onto log rows."""
    sources = {}
    for name, rate_effect, nyquist in (('high', [], None), ('low', ['rate', str(LOW_RATE)], LOW_RATE / 2)):
        png = os.path.join(scratch, f'spectrum-{name}.png')
        subprocess.run(['sox', '-V1', wav, '-n', 'remix', '-', *rate_effect, 'spectrogram', '-r', '-m',
                        '-x', str(WIDTH), '-y', str(SPEC_BINS), '-z', '100', '-o', png], check=True)
        width, height, rows = read_png(png)
        if width != WIDTH or height != SPEC_BINS:
            raise ValueError(f'sox drew a {width}x{height} spectrogram, expected {WIDTH}x{SPEC_BINS}')
        if nyquist is None:
            nyquist = rate / 2
        # Bin b (0 Hz at the bottom row) as a list of grey levels across the time axis.
        sources[name] = ([[pixel[0] for pixel in rows[height - 1 - b]] for b in range(height)],
                         (height - 1) / nyquist)
    out = []
    for row in range(SPEC_HEIGHT):
        bins, per_hz = sources['low' if row_frequency(row) < SPLIT_HZ else 'high']
        top = min(len(bins) - 1.0, F_HIGH * (F_LOW / F_HIGH) ** (row / SPEC_HEIGHT) * per_hz)
        bottom = F_HIGH * (F_LOW / F_HIGH) ** ((row + 1) / SPEC_HEIGHT) * per_hz
        first, last = math.ceil(bottom), math.floor(top)
        if last >= first:  # the row spans whole bins: keep the strongest, so partials stay sharp
            levels = [max(column) for column in zip(*bins[first:last + 1])]
        else:  # narrower than a bin: interpolate between the two around its centre
            centre = min(len(bins) - 1.001, row_frequency(row) * per_hz)
            b, t = int(centre), centre - int(centre)
            levels = [a * (1 - t) + c * t for a, c in zip(bins[b], bins[b + 1])]
        out.append([min(LEVELS - 1, int(level * LEVELS / 256)) for level in levels])
    return out


def process(job):
    """Trims or pads one render to the common span, writes its FLAC and its picture."""
    wav, flac, png, span = job
    with tempfile.TemporaryDirectory(prefix='demo-picture-') as scratch:
        seconds = float(subprocess.run(['sox', '--i', '-D', wav], capture_output=True, text=True,
                                       check=True).stdout)
        if seconds > span + 1e-6:
            shape = ['trim', '0', f'{span:.6f}', 'fade', 't', '0', f'{span:.6f}', f'{FADE:g}']
        else:
            shape = ['pad', '0', f'{span - seconds:.6f}']
        shaped = os.path.join(scratch, 'shaped.wav')
        subprocess.run(['sox', '-V1', wav, '-e', 'floating-point', '-b', '32', shaped, *shape], check=True)
        # 16-bit FLAC, dithered where there is sound (-a leaves digital silence silent).
        subprocess.run(['sox', '-V1', '-D', shaped, '-b', '16', '-C', '8', flac, 'dither', '-a'], check=True)
        rate, lanes = read_float_wav(shaped)
        rows = waveform_rows(lanes) + spectrogram_rows(shaped, rate, scratch)
    write_paletted_png(png, WIDTH, rows, palette())


# --- the page -------------------------------------------------------------------------------------

def time_ticks(span):
    step = next(s for s in (0.25, 0.5, 1, 2, 5, 10, 20, 30, 60) if span / s <= 10)
    return [i * step for i in range(int(span / step + 1e-9) + 1)]


def axes_html(span):
    """Grid lines and labels over a picture, placed in percent so they scale with it."""
    parts = []
    spec_top = 2 * WAVE_LANE + GAP
    for lane, name in enumerate(('L', 'R')):
        parts.append(f'<span class="ylabel" style="top:{100 * (lane + 0.5) * WAVE_LANE / HEIGHT:.2f}%">{name}</span>')
    for f in (50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000):
        row = SPEC_HEIGHT * math.log(F_HIGH / f) / math.log(F_HIGH / F_LOW)
        top = 100 * (spec_top + row) / HEIGHT
        label = f'{f // 1000}k' if f >= 1000 else str(f)
        parts.append(f'<span class="hline" style="top:{top:.2f}%"></span>')
        parts.append(f'<span class="ylabel" style="top:{top:.2f}%">{label}</span>')
    parts.append(f'<span class="ylabel unit" style="top:{100 * (spec_top + SPEC_HEIGHT / 2) / HEIGHT:.2f}%">Hz</span>')
    ticks = []
    for t in time_ticks(span):
        left = 100 * t / span
        parts.append(f'<span class="vline" style="left:{left:.2f}%"></span>')
        ticks.append(f'<span style="left:{left:.2f}%">{t:g} s</span>')
    return '\n'.join(parts), '\n'.join(ticks)


PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tarnwel: the factory programs</title>
<style>
body {{ background: #15161b; color: #dde; font: 15px/1.45 sans-serif; margin: 2em auto; max-width: 1080px; padding: 0 1.5em; }}
h1 {{ font-weight: 500; }}
section {{ background: #1d1f26; border-radius: 6px; padding: 1em 1.2em 1.2em; margin: 0 0 1.6em; }}
section.dry {{ border: 1px solid #3a4a66; }}
h2 {{ font-size: 1.15em; margin: 0 0 .3em; }}
.settings {{ margin: 0 0 .8em; color: #cfd6ff; }}
.plot {{ margin-left: 3.2em; }}
.frame {{ position: relative; cursor: pointer; line-height: 0; }}
.frame img {{ display: block; width: 100%; height: auto; }}
.hline, .vline {{ position: absolute; pointer-events: none; }}
.hline {{ left: 0; right: 0; border-top: 1px solid rgba(255, 255, 255, .16); top: 0; }}
.vline {{ top: 0; bottom: 0; border-left: 1px solid rgba(255, 255, 255, .16); }}
.ylabel {{ position: absolute; right: 100%; margin-right: .5em; transform: translateY(-50%); font-size: 11px;
          line-height: 1; color: #99a; white-space: nowrap; }}
.ylabel.unit {{ margin-right: 2.4em; color: #778; }}
.playhead {{ position: absolute; top: 0; bottom: 0; left: 0; border-left: 2px solid #fff; opacity: .85;
             pointer-events: none; display: none; }}
.xaxis {{ position: relative; height: 1.4em; font-size: 11px; color: #99a; }}
.xaxis span {{ position: absolute; transform: translateX(-50%); top: .2em; white-space: nowrap; }}
.controls {{ display: flex; gap: .8em; align-items: center; margin-top: .4em; flex-wrap: wrap; }}
button {{ background: #2b2f3a; color: #dde; border: 1px solid #444b5c; border-radius: 4px; padding: .3em .9em;
          font: inherit; cursor: pointer; }}
button[aria-pressed="true"] {{ background: #3d5a8a; border-color: #6d8fcc; color: #fff; }}
.ab button {{ border-radius: 0; margin: 0; }}
.ab button:first-child {{ border-radius: 4px 0 0 4px; }}
.ab button:last-child {{ border-radius: 0 4px 4px 0; border-left: 0; }}
.time {{ font-variant-numeric: tabular-nums; color: #99a; min-width: 7em; }}
.meta, footer, .intro {{ color: #99a; font-size: .92em; }}
.warning {{ color: #fb8; }}
a {{ color: #9bd; }}
</style>
</head>
<body>
<h1>Tarnwel: the factory programs</h1>
<p class="intro">The built-in demo signal of <code>tarnwel-render</code> (four plucked notes, a chord
and a percussive hit, then silence), first dry, then through each of the {count} factory programs.
Every picture spans the same {span:g} seconds: the waveform (left channel above right) over the
spectrogram, on one time axis, with a logarithmic frequency axis on which octaves and fifths are
equal steps. Click a picture to play from there; <b>Tarnwel</b> / <b>Dry</b> switches between the
program and the dry signal at the same position (or press <kbd>d</kbd>). Tails longer than
{tail:g} seconds after the signal fade out. The recordings are 16-bit FLAC.</p>
<p class="warning" id="no-flac" hidden>This browser cannot play FLAC files; the pictures still show each program.</p>
{dry}
{sections}
<footer><p id="status" data-pictures="0" data-audio="0" data-ab="">Loading&hellip;</p></footer>
<script>
(function () {{
  'use strict';
  var players = [];
  var current = null;

  function Player(section) {{
    var self = this;
    self.program = section.querySelector('audio.program');
    self.dry = section.querySelector('audio.dry');
    self.active = self.program;
    self.span = parseFloat(section.dataset.seconds);
    self.button = section.querySelector('button.play');
    self.head = section.querySelector('.playhead');
    self.time = section.querySelector('.time');
    self.choices = section.querySelectorAll('.ab button');
    self.button.addEventListener('click', function () {{ self.toggle(); }});
    section.querySelector('.frame').addEventListener('click', function (event) {{
      var box = event.currentTarget.getBoundingClientRect();
      self.seek(self.span * (event.clientX - box.left) / box.width);
      if (self.active.paused) self.toggle();
    }});
    Array.prototype.forEach.call(self.choices, function (choice) {{
      choice.addEventListener('click', function () {{ self.choose(choice.dataset.which); }});
    }});
    [self.program, self.dry].forEach(function (audio) {{
      if (!audio) return;
      audio.addEventListener('timeupdate', function () {{ if (audio === self.active) self.show(); }});
      audio.addEventListener('ended', function () {{ if (audio === self.active) self.show(); }});
      audio.addEventListener('pause', function () {{ if (audio === self.active) self.show(); }});
    }});
    self.show();
  }}
  Player.prototype.show = function () {{
    var t = this.active.currentTime;
    this.head.style.display = t > 0 || !this.active.paused ? 'block' : 'none';
    this.head.style.left = Math.min(100, 100 * t / this.span) + '%';
    this.time.textContent = t.toFixed(1) + ' / ' + this.span.toFixed(1) + ' s';
    this.button.textContent = this.active.paused ? 'Play' : 'Pause';
  }};
  Player.prototype.seek = function (t) {{
    this.active.currentTime = Math.max(0, Math.min(t, this.span));
    this.show();
  }};
  Player.prototype.toggle = function () {{
    var self = this;
    if (self.active.paused) {{
      players.forEach(function (other) {{ if (other !== self) other.active.pause(); }});
      current = self;
      if (self.active.ended) self.active.currentTime = 0;
      var started = self.active.play();
      if (started && started.catch) started.catch(function () {{}});
      (function follow() {{ self.show(); if (!self.active.paused) requestAnimationFrame(follow); }})();
    }} else {{
      self.active.pause();
    }}
  }};
  // A/B: the other recording takes over at the same position, playing if this one was.
  Player.prototype.choose = function (which) {{
    var next = which === 'dry' ? this.dry : this.program;
    if (!next || next === this.active) return;
    var position = this.active.currentTime, playing = !this.active.paused;
    this.active.pause();
    next.currentTime = position;
    this.active = next;
    Array.prototype.forEach.call(this.choices, function (choice) {{
      choice.setAttribute('aria-pressed', String(choice.dataset.which === which));
    }});
    if (playing) this.toggle(); else this.show();
    current = this;
  }};

  document.querySelectorAll('section').forEach(function (section) {{ players.push(new Player(section)); }});
  document.addEventListener('keydown', function (event) {{
    if (event.key !== 'd' || !current || !current.dry) return;
    current.choose(current.active === current.dry ? 'program' : 'dry');
  }});
  if (!document.createElement('audio').canPlayType('audio/flac')) document.getElementById('no-flac').hidden = false;

  var status = document.getElementById('status');
  var audios = document.querySelectorAll('audio');
  var ready = 0, settled = 0;
  function report() {{
    var images = document.querySelectorAll('.frame img');
    var shown = Array.prototype.filter.call(images, function (img) {{ return img.complete && img.naturalWidth > 0; }}).length;
    status.dataset.pictures = String(shown);
    status.dataset.audio = String(ready);
    status.textContent = shown + ' of ' + images.length + ' pictures shown, ' + ready + ' of ' +
        audios.length + ' recordings ready.';
    if (settled === audios.length && location.hash === '#check') check();
  }}
  Array.prototype.forEach.call(audios, function (audio) {{
    audio.addEventListener('loadedmetadata', function () {{ ready++; settled++; report(); }}, {{ once: true }});
    audio.addEventListener('error', function () {{ settled++; report(); }}, {{ once: true }});
  }});
  window.addEventListener('load', report);
  // index.html#check: each switch keeps the position (the page's test opens it so).
  function check() {{
    var failures = [];
    players.forEach(function (player, index) {{
      if (!player.dry) return;
      player.seek(1.25);
      player.choose('dry');
      var onDry = player.dry.currentTime;
      player.choose('program');
      if (Math.abs(onDry - 1.25) > 0.01 || Math.abs(player.program.currentTime - 1.25) > 0.01)
        failures.push(index + ': ' + onDry + ', ' + player.program.currentTime);
    }});
    status.dataset.ab = failures.length ? failures.join('; ') : 'ok';
  }}
}})();
</script>
</body>
</html>
"""

SECTION = """<section class="{kind}" data-seconds="{span:.3f}">
<h2>{title}</h2>
<p class="settings">{settings}</p>
<div class="plot">
<div class="frame">
<img src="{png}" width="{width}" height="{height}" alt="Waveform and spectrogram: {alt}">
{grid}
<span class="playhead"></span>
</div>
<div class="xaxis">
{ticks}
</div>
</div>
<div class="controls">
<button class="play" type="button">Play</button>
{ab}
<span class="time"></span>
<span class="meta">peak {peak} dBFS &middot; <a href="{flac}" download>{flac_text}</a></span>
</div>
<audio class="program" preload="metadata" src="{flac}"></audio>
{dry_audio}
</section>"""

AB = """<span class="ab"><button type="button" data-which="program" aria-pressed="true">Tarnwel</button><button type="button" data-which="dry" aria-pressed="false">Dry</button></span>"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--tool', required=True, help='the tarnwel-render executable')
    parser.add_argument('--out', required=True, help='directory for the recordings, pictures and page')
    parser.add_argument('--plugin', help='another plug-in than the built Tarnwel')
    parser.add_argument('--length', help='seconds of the demo signal to render (default: all)')
    parser.add_argument('--tail', help='tail after the signal: seconds or auto (default auto)')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    for pattern in ('[0-9][0-9]-*.wav', '[0-9][0-9]-*.flac', '[0-9][0-9]-*.png', 'dry.flac', 'dry.png'):
        for stale in glob.glob(os.path.join(args.out, pattern)):
            os.remove(stale)
    plugin_args = ['--plugin', args.plugin] if args.plugin else []
    length = ['--length', args.length] if args.length else []
    tail = ['--tail', args.tail] if args.tail else []

    programs = list_programs(args.tool, plugin_args)
    descriptor = describe(args.tool, plugin_args)
    notes = parameter_guide.load_notes(NOTES)
    try:
        parameter_guide.check_notes(descriptor, notes)
    except (TypeError, KeyError, parameter_guide.GuideError):
        descriptor = None  # another plug-in: no summaries in words
    stems = [file_stem(number, name) for number, name in programs]

    with tempfile.TemporaryDirectory(prefix='demo-render-') as scratch:
        wavs = [os.path.join(scratch, stem + '.wav') for stem in stems]
        jobs = [(args.tool, [*plugin_args, '--program', str(number), *length, *tail], wav,
                 f'rendering program {number}') for (number, _), wav in zip(programs, wavs)]
        # The dry reference goes through Tarnwel too, every unit off: the level at which each
        # program passes its dry sound, so an A/B compares like with like.
        dry_wav = os.path.join(scratch, 'dry.wav')
        dry_args = [arg for setting in DRY_SETTINGS for arg in ('--set', setting)]
        jobs.append((args.tool, [*dry_args, *length, '--tail', '0'], dry_wav, 'rendering the dry signal'))
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            peaks = list(pool.map(render, jobs))
        durations = [float(subprocess.run(['sox', '--i', '-D', wav], capture_output=True, text=True,
                                          check=True).stdout) for wav in wavs + [dry_wav]]
        span = min(max(durations), durations[-1] + TAIL_SECONDS)
        outputs = [(wav, os.path.join(args.out, stem + '.flac'), os.path.join(args.out, stem + '.png'), span)
                   for wav, stem in zip(wavs, stems)]
        outputs.append((dry_wav, os.path.join(args.out, 'dry.flac'), os.path.join(args.out, 'dry.png'), span))
        with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
            list(pool.map(process, outputs))

    def section(kind, title, settings, stem, peak, alt, ab, dry_audio):
        grid, ticks = axes_html(span)
        return SECTION.format(kind=kind, span=span, title=title, settings=html.escape(settings),
                              png=urllib.parse.quote(stem + '.png'), width=WIDTH, height=HEIGHT,
                              alt=html.escape(alt), grid=grid, ticks=ticks, ab=ab, peak=peak,
                              flac=urllib.parse.quote(stem + '.flac'), flac_text=html.escape(stem + '.flac'),
                              dry_audio=dry_audio)

    dry = section('dry', 'Dry: the demo signal',
                  'Every unit off: the demo signal as it leaves the plug-in, at the level at which '
                  'each program below passes its dry sound.', 'dry', peaks[-1], 'the dry demo signal', '', '')
    sections = []
    for index, ((number, name), stem, peak) in enumerate(zip(programs, stems, peaks)):
        settings = (parameter_guide.settings_text(descriptor, descriptor['programs'][index], notes)
                    if descriptor and index < len(descriptor.get('programs', [])) else '')
        sections.append(section('program', f'{number:02d} &middot; {html.escape(name)}', settings, stem, peak,
                                name, AB, '<audio class="dry" preload="metadata" src="dry.flac"></audio>'))
    page = PAGE.format(count=len(programs), span=round(span, 1), tail=TAIL_SECONDS, dry=dry,
                       sections='\n'.join(sections))
    with open(os.path.join(args.out, 'index.html'), 'w', encoding='utf-8') as f:
        f.write(page)
    print(f'demo: the dry signal and {len(programs)} programs rendered into {args.out}/, '
          f'page {args.out}/index.html')


if __name__ == '__main__':
    sys.exit(main())
