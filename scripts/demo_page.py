#!/usr/bin/env python3
"""Renders the demo signal through every program of a plug-in with tarnwel-render, draws one
picture per program (a waveform of the first seconds above sox's spectrogram of the whole
render) and writes index.html, a page with each picture beside an audio player for its WAV.

Needs only python3 and sox: the spectrogram comes from sox's spectrogram effect, the waveform
and the stacking are drawn here into a PNG written with zlib.

  demo_page.py --tool build/native/tools/render/tarnwel-render --out out/demo
"""
import argparse
import array
import concurrent.futures
import glob
import html
import os
import re
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import zlib

WAVE_SECONDS = 4.0  # how much of each render the waveform shows
WIDTH_PLOT = 800    # spectrogram plot width in pixels (sox adds axes around it)
WAVE_LANE = 70      # height of each channel's lane in the waveform strip
BACKGROUND = (12, 12, 16)
LANE_COLOURS = ((120, 190, 255), (255, 170, 90))  # left, right


def file_stem(number, name):
    return f'{number:02d}-' + (re.sub(r'[^A-Za-z0-9+]+', '-', name).strip('-') or 'Program')


def list_programs(tool, plugin_args):
    out = subprocess.run([tool, *plugin_args, '--programs'], check=True, capture_output=True,
                         text=True).stdout.splitlines()
    programs = []
    for line in out[1:]:
        number, _, name = line.strip().partition(' ')
        programs.append((int(number), name.strip()))
    return programs


def render(job):
    tool, plugin_args, extra, number, name, wav = job
    result = subprocess.run([tool, *plugin_args, '--program', str(number), *extra, '-o', wav],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f'demo: rendering program {number} failed: {result.stderr.strip()}')
    summary = result.stderr.strip().splitlines()[-1] if result.stderr.strip() else ''
    seconds = re.search(r'([0-9.]+) s rendered', summary)
    peak = re.search(r'peak (\S+) dBFS', summary)
    return (seconds.group(1) if seconds else '?', peak.group(1) if peak else '?')


# --- PNG reading (the 8-bit paletted or RGB files sox writes) and writing ---------------------

def read_png(path):
    with open(path, 'rb') as f:
        blob = f.read()
    if blob[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(f'{path} is not a PNG file')
    at, idat, palette, header = 8, bytearray(), None, None
    while at < len(blob):
        length, kind = struct.unpack('>I4s', blob[at:at + 8])
        body = blob[at + 8:at + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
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
            rows.append([palette[i] for i in line])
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


def write_png(path, width, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, len(rows), 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(bytes(raw), 9)))
        f.write(chunk(b'IEND', b''))


# --- the waveform -------------------------------------------------------------------------------

def read_float_wav(path, seconds):
    """First `seconds` of a 32-bit float WAV (what tarnwel-render writes): (rate, [left, right])."""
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
        raise ValueError(f'{path}: the waveform reads 32-bit float renders only')
    frames = min(len(data) // (4 * channels), int(rate * seconds))
    samples = array.array('f', data[:frames * channels * 4])
    lanes = [samples[c::channels] for c in range(channels)]
    return rate, lanes[:2] if channels >= 2 else lanes * 2


def plot_left_edge(rows):
    """x of the spectrogram's plot frame: the first long straight run of one colour near the
    top (its upper edge), so the waveform lines up with the plot."""
    for row in rows[:len(rows) // 3]:
        start = 0
        for x in range(1, len(row) + 1):
            if x == len(row) or row[x] != row[start]:
                if row[start] != row[0] and x - start >= WIDTH_PLOT:
                    return start + 1
                start = x
    return 0


def waveform_rows(wav, width, left):
    rate, lanes = read_float_wav(wav, WAVE_SECONDS)
    columns = min(WIDTH_PLOT, width - left)
    per_column = max(1, int(rate * WAVE_SECONDS) // columns)
    half = WAVE_LANE // 2 - 2
    rows = [[BACKGROUND] * width for _ in range(2 * WAVE_LANE + 6)]
    for lane, samples in enumerate(lanes):
        middle = 3 + lane * WAVE_LANE + WAVE_LANE // 2
        for x in range(left, left + columns):
            rows[middle][x] = (50, 50, 60)
        for x in range(columns):
            chunk = samples[x * per_column:(x + 1) * per_column]
            if not chunk:
                break
            high, low = max(chunk), min(chunk)
            y0 = middle - int(round(max(-1.0, min(1.0, high)) * half))
            y1 = middle - int(round(max(-1.0, min(1.0, low)) * half))
            for y in range(y0, y1 + 1):
                rows[y][left + x] = LANE_COLOURS[lane]
    return rows


def draw_picture(job):
    wav, png, title = job
    with tempfile.TemporaryDirectory(prefix='demo-spectrogram-') as scratch:
        spectrogram = os.path.join(scratch, 'spectrogram.png')
        subprocess.run(['sox', '-V1', wav, '-n', 'remix', '-', 'spectrogram', '-x', str(WIDTH_PLOT),
                        '-y', '257', '-z', '100', '-t', title, '-c', 'tarnwel-render', '-o',
                        spectrogram], check=True)
        width, height, spectrum = read_png(spectrogram)
    write_png(png, width, waveform_rows(wav, width, plot_left_edge(spectrum)) + spectrum)
    return width, height + 2 * WAVE_LANE + 6


# --- the page -----------------------------------------------------------------------------------

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tarnwel: the factory programs</title>
<style>
body {{ background: #15161b; color: #dde; font: 15px/1.4 sans-serif; margin: 2em; }}
h1 {{ font-weight: 500; }}
main {{ display: grid; grid-template-columns: repeat(auto-fill, minmax(860px, 1fr)); gap: 2em; }}
section {{ background: #1d1f26; border-radius: 6px; padding: 1em; }}
h2 {{ font-size: 1.1em; margin: 0 0 .5em; }}
img {{ display: block; max-width: 100%; height: auto; }}
audio {{ width: 100%; margin-top: .5em; }}
.meta, footer {{ color: #99a; font-size: .9em; }}
a {{ color: #9bd; }}
</style>
</head>
<body>
<h1>Tarnwel: the factory programs</h1>
<p>The built-in demo signal of <code>tarnwel-render</code> (four plucked notes, a chord and a
percussive hit, then silence) through each of the {count} factory programs. Each picture shows the
waveform of the first {wave_seconds:g} seconds (left channel above right) and the spectrogram of
the whole render, tail included.</p>
<main>
{sections}
</main>
<footer><p id="pictures" data-loaded="0">Pictures loading&hellip;</p></footer>
<script>
window.addEventListener('load', function () {{
  var images = document.querySelectorAll('main img');
  var loaded = 0;
  images.forEach(function (img) {{ if (img.complete && img.naturalWidth > 0) loaded++; }});
  var note = document.getElementById('pictures');
  note.dataset.loaded = String(loaded);
  note.textContent = loaded + ' of ' + images.length + ' pictures shown.';
}});
</script>
</body>
</html>
"""

SECTION = """<section>
<h2>{number:02d} &middot; {name}</h2>
<img src="{png}" width="{width}" height="{height}" alt="Waveform and spectrogram of {name}">
<audio controls preload="metadata" src="{wav}"></audio>
<p class="meta">{seconds} s rendered, peak {peak} dBFS &middot; <a href="{wav}">{wav_text}</a></p>
</section>"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--tool', required=True, help='the tarnwel-render executable')
    parser.add_argument('--out', required=True, help='directory for the WAV files, pictures and page')
    parser.add_argument('--plugin', help='another plug-in than the built Tarnwel')
    parser.add_argument('--length', help='seconds of the demo signal to render (default: all)')
    parser.add_argument('--tail', help='tail after the signal: seconds or auto (default auto)')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    for stale in glob.glob(os.path.join(args.out, '[0-9][0-9]-*.wav')) + \
            glob.glob(os.path.join(args.out, '[0-9][0-9]-*.png')):
        os.remove(stale)
    plugin_args = ['--plugin', args.plugin] if args.plugin else []
    extra = []
    if args.length:
        extra += ['--length', args.length]
    if args.tail:
        extra += ['--tail', args.tail]

    programs = list_programs(args.tool, plugin_args)
    stems = [file_stem(number, name) for number, name in programs]
    wavs = [os.path.join(args.out, stem + '.wav') for stem in stems]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        facts = list(pool.map(render, [(args.tool, plugin_args, extra, number, name, wav)
                                       for (number, name), wav in zip(programs, wavs)]))
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        sizes = list(pool.map(draw_picture, [(wav, os.path.join(args.out, stem + '.png'),
                                              f'{number:02d} {name}')
                                             for (number, name), wav, stem in zip(programs, wavs, stems)]))

    sections = []
    for (number, name), stem, (seconds, peak), (width, height) in zip(programs, stems, facts, sizes):
        sections.append(SECTION.format(
            number=number, name=html.escape(name), png=urllib.parse.quote(stem + '.png'),
            wav=urllib.parse.quote(stem + '.wav'), wav_text=html.escape(stem + '.wav'),
            width=width, height=height, seconds=seconds, peak=peak))
    page = PAGE.format(count=len(programs), wave_seconds=WAVE_SECONDS, sections='\n'.join(sections))
    with open(os.path.join(args.out, 'index.html'), 'w', encoding='utf-8') as f:
        f.write(page)
    print(f'demo: {len(programs)} programs rendered into {args.out}/, page {args.out}/index.html')


if __name__ == '__main__':
    sys.exit(main())
