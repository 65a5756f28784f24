#!/usr/bin/env python3
"""tarnwel-render driven as a user drives it, on small generated files.

Formats and plumbing go through a tiny gain plug-in (output = input x gain, bit for bit), so the
expected output is known exactly; tails, programs, values and presets go through the built
Tarnwel, and the host sequence through real plug-ins from Debian's packages. Every case runs
with its own TMPDIR, and the test folder and TMPDIR are checked for leftovers after every case.
Usage: render_tool_test.py TOOL TARNWEL_SO GAIN_SO NO_ENTRY_SO PRESET_DIR, with
TARNWEL_LARGE_ALLOCATIONS_FAIL naming a library to preload that refuses large allocations.
"""
import array
import ctypes
import ctypes.util
import json
import math
import os
import pty
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL, TARNWEL, GAIN, NO_ENTRY, PRESETS = sys.argv[1:6]
del sys.argv[1:6]
LARGE_ALLOCATIONS_FAIL = os.environ.get("TARNWEL_LARGE_ALLOCATIONS_FAIL", "")
IS_ROOT = os.geteuid() == 0
# The product's counts, as the build read them from its tables.
PARAMETERS, PROGRAMS = int(os.environ["TARNWEL_PARAMETERS"]), int(os.environ["TARNWEL_PROGRAMS"])


# --- WAV files -------------------------------------------------------------------------------

def write_wav(path, rate, frames, encoding):
    """frames: list of tuples of floats in -1..1. encoding: 16, 24 or 'float'. Returns the
    samples as the tool will read them (quantised the way libsndfile scales PCM)."""
    channels = len(frames[0])
    data = bytearray()
    read_back = []
    for frame in frames:
        row = []
        for x in frame:
            if encoding == 'float':
                data += struct.pack('<f', x)
                row.append(struct.unpack('<f', struct.pack('<f', x))[0])
            else:
                full = 1 << (encoding - 1)
                v = max(-full, min(full - 1, round(x * full)))
                data += struct.pack('<i', v)[:encoding // 8]
                row.append(v / full)
        read_back.append(tuple(row))
    bits = 32 if encoding == 'float' else encoding
    tag = 3 if encoding == 'float' else 1
    fmt = struct.pack('<HHIIHH', tag, channels, rate, rate * channels * bits // 8,
                      channels * bits // 8, bits)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(data)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<I', len(fmt)) + fmt)
        f.write(b'data' + struct.pack('<I', len(data)) + data)
    return read_back


def read_wav(path):
    """Returns (rate, channels, bits, is_float, frames as list of tuples)."""
    with open(path, 'rb') as f:
        blob = f.read()
    assert blob[:4] == b'RIFF' and blob[8:12] == b'WAVE', path
    at, fmt, data = 12, None, None
    while at + 8 <= len(blob):
        cid, size = blob[at:at + 4], struct.unpack('<I', blob[at + 4:at + 8])[0]
        body = blob[at + 8:at + 8 + size]
        if cid == b'fmt ':
            fmt = body
        elif cid == b'data':
            data = body
        at += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = struct.unpack('<HHIIHH', fmt[:16])
    if tag == 0xFFFE:
        tag = struct.unpack('<H', fmt[24:26])[0]
    is_float = tag == 3
    width = bits // 8
    count = len(data) // width
    if is_float:
        values = array.array('f', data[:count * 4]).tolist()
    elif bits == 16:
        values = [v / 32768 for v in array.array('h', data[:count * 2])]
    else:
        values = [int.from_bytes(data[i:i + width], 'little', signed=True) / (1 << (bits - 1))
                  for i in range(0, count * width, width)]
    frames = [tuple(values[i:i + channels]) for i in range(0, len(values), channels)]
    return rate, channels, bits, is_float, frames


def signal_frames(rate, seconds, channels):
    """A tone pair that differs per channel, so a swapped or duplicated channel shows."""
    n = int(rate * seconds)
    return [tuple(0.6 * math.sin(2 * math.pi * (300 + 170 * c) * i / rate + c) for c in range(channels))
            for i in range(n)]


def parse_wav_stream(blob):
    """A WAV written as a stream (sizes unknown, 0xFFFFFFFF): (rate, channels, bits, tag, values)."""
    assert blob[:4] == b'RIFF' and blob[8:12] == b'WAVE' and blob[12:16] == b'fmt ', blob[:16]
    size = struct.unpack('<I', blob[16:20])[0]
    tag, channels, rate, _, _, bits = struct.unpack('<HHIIHH', blob[20:36])
    at = 20 + size
    assert blob[at:at + 4] == b'data' and blob[at + 4:at + 8] == b'\xff\xff\xff\xff', blob[at:at + 8]
    data = blob[at + 8:]
    values = array.array('f', data).tolist() if tag == 3 else None
    return rate, channels, bits, tag, values


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def peak_db(values):
    peak = max((abs(v) for v in values), default=0.0)
    return 20 * math.log10(peak) if peak > 0 else -math.inf


# --- any format, through the libsndfile the tool uses -------------------------------------------

class SfInfo(ctypes.Structure):
    _fields_ = [('frames', ctypes.c_int64), ('samplerate', ctypes.c_int), ('channels', ctypes.c_int),
                ('format', ctypes.c_int), ('sections', ctypes.c_int), ('seekable', ctypes.c_int)]


SNDFILE = ctypes.CDLL(ctypes.util.find_library('sndfile') or 'libsndfile.so.1')
SNDFILE.sf_open.restype = ctypes.c_void_p
SNDFILE.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
SNDFILE.sf_readf_float.restype = ctypes.c_int64
SNDFILE.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
SNDFILE.sf_writef_float.restype = ctypes.c_int64
SNDFILE.sf_writef_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
SNDFILE.sf_close.argtypes = [ctypes.c_void_p]
SF_READ, SF_WRITE = 0x10, 0x20
SF_MAJOR = {0x010000: 'wav', 0x020000: 'aiff', 0x170000: 'flac', 0x200000: 'ogg'}
SF_SUBTYPE = {0x0002: 16, 0x0003: 24, 0x0006: 'float', 0x0060: 'vorbis'}


def read_audio(path):
    """(container, encoding, rate, channels, samples interleaved) of any file libsndfile reads."""
    info = SfInfo()
    handle = SNDFILE.sf_open(path.encode(), SF_READ, ctypes.byref(info))
    assert handle, f'libsndfile cannot read {path}'
    buffer = (ctypes.c_float * (info.frames * info.channels))()
    got = SNDFILE.sf_readf_float(handle, buffer, info.frames)
    SNDFILE.sf_close(handle)
    return (SF_MAJOR.get(info.format & 0xFFF0000), SF_SUBTYPE.get(info.format & 0xFFFF),
            info.samplerate, info.channels, list(buffer)[:got * info.channels])


def write_mp3(path, rate, frames):
    """An MP3 file through libsndfile (1.2 writes MPEG layer III where it is built with LAME)."""
    info = SfInfo(0, rate, len(frames[0]), 0x230000 | 0x0082, 0, 0)
    handle = SNDFILE.sf_open(path.encode(), SF_WRITE, ctypes.byref(info))
    assert handle, 'this libsndfile writes no MP3'
    flat = [v for frame in frames for v in frame]
    SNDFILE.sf_writef_float(handle, (ctypes.c_float * len(flat))(*flat), len(frames))
    SNDFILE.sf_close(handle)


def run(*args, cwd=None, env=None, timeout=120):
    return subprocess.run([TOOL, *args], cwd=cwd, capture_output=True, text=True, timeout=timeout,
                          env=env)


class ToolCase(unittest.TestCase):
    """Each test works in a folder of its own, with TMPDIR pointing at another one; both must hold
    nothing the test did not expect when it ends."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='render-test-')
        self.tmp = tempfile.mkdtemp(prefix='render-tmp-')
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def tearDown(self):
        leftovers = os.listdir(self.tmp)
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(leftovers, [], 'the tool left files in TMPDIR')

    def run_tool(self, *args, cwd=None, timeout=120, foreign=False):
        env = self.env
        if foreign:
            # In the sanitizer builds: what another maker's plug-in leaks is not the tool's fault.
            env = dict(env, ASAN_OPTIONS=':'.join(filter(None, [env.get('ASAN_OPTIONS'),
                                                                 'detect_leaks=0'])))
        return run(*args, cwd=cwd or self.dir, env=env, timeout=timeout)

    def assertNoTemporaryFiles(self, folder=None):
        """Temporary outputs are hidden files named .NAME.XXXXXX beside the output."""
        hidden = [n for n in os.listdir(folder or self.dir) if n.startswith('.')]
        self.assertEqual(hidden, [])

    def path(self, name):
        return os.path.join(self.dir, name)

    def make_input(self, name, rate, channels, encoding, seconds=0.2, container='wav'):
        wav = self.path(name + '.src.wav' if container != 'wav' else name + '.wav')
        expected = write_wav(wav, rate, signal_frames(rate, seconds, channels), encoding)
        if container == 'wav':
            return wav, expected
        target = self.path(name + '.' + container)
        subprocess.run(['sox', wav, target], check=True)
        os.remove(wav)
        return target, expected

    def assertRendered(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)


class Formats(ToolCase):
    # (container, channels, rate, input encoding). Every output is exact: input x 0.5.
    CASES = [
        ('wav', 1, 44100, 16), ('wav', 2, 48000, 24), ('wav', 2, 96000, 'float'),
        ('wav', 1, 48000, 'float'), ('flac', 2, 44100, 24), ('flac', 1, 96000, 16),
        ('aiff', 2, 48000, 16), ('aiff', 1, 44100, 24),
    ]

    def test_output_keeps_rate_length_and_samples(self):
        for container, channels, rate, encoding in self.CASES:
            with self.subTest(container=container, channels=channels, rate=rate, encoding=encoding):
                name = f'in-{container}-{channels}-{rate}-{encoding}'
                source, expected = self.make_input(name, rate, channels, encoding, container=container)
                out = self.path(name + '.out.wav')
                # Block 100 does not divide the length: the last block is a short one.
                self.assertRendered(self.run_tool('--plugin', GAIN, '--set', 'Gain=0.5', '--block', '100',
                                        source, out))
                out_rate, out_channels, bits, is_float, frames = read_wav(out)
                self.assertEqual((out_rate, out_channels, bits, is_float), (rate, 2, 32, True))
                # No tail from a plug-in that has none: the quiet half second is not written.
                self.assertEqual(len(frames), len(expected))
                want = [tuple(0.5 * frame[c % channels] for c in range(2)) for frame in expected]
                self.assertEqual(frames, want)

    def test_pcm_output(self):
        source, expected = self.make_input('pcm', 48000, 2, 'float')
        # 16 bits are dithered: rounding and a triangular step either side.
        for bits, lsb in ((16, 1.5 / 32768), (24, 1 / 8388608)):
            with self.subTest(bits=bits):
                out = self.path(f'out{bits}.wav')
                self.assertRendered(self.run_tool('--plugin', GAIN, '--set', 'Gain=0.5', '--bits', str(bits),
                                        source, '-o', out))
                rate, channels, got_bits, is_float, frames = read_wav(out)
                self.assertEqual((rate, channels, got_bits, is_float), (48000, 2, bits, False))
                self.assertEqual(len(frames), len(expected))
                worst = max(abs(g - 0.5 * e) for gf, ef in zip(frames, expected) for g, e in zip(gf, ef))
                self.assertLessEqual(worst, lsb)

    def test_output_format_follows_the_extension(self):
        source, expected = self.make_input('fmt', 44100, 2, 24)
        want = [0.5 * v for frame in expected for v in frame]
        # (output name, --bits, container, encoding, largest error): exact unless lossy.
        cases = [
            # 16 bits: rounding and the dither's step either side.
            ('a.wav', None, 'wav', 'float', 0.0), ('b.WAV', '16', 'wav', 16, 1.5 / 32768),
            ('c.flac', None, 'flac', 24, 1 / 8388608), ('d.FLAC', '16', 'flac', 16, 1.5 / 32768),
            ('e.aiff', None, 'aiff', 'float', 0.0), ('f.aif', '24', 'aiff', 24, 1 / 8388608),
            ('g.ogg', None, 'ogg', 'vorbis', 0.05), ('no-extension', None, 'wav', 'float', 0.0),
        ]
        for name, bits, container, encoding, tolerance in cases:
            with self.subTest(name=name):
                args = ['--bits', bits] if bits else []
                result = self.run_tool('--plugin', GAIN, '--set', 'Gain=0.5', *args, source, name)
                self.assertRendered(result)
                got = read_audio(self.path(name))
                self.assertEqual(got[:4], (container, encoding, 44100, 2))
                self.assertEqual(len(got[4]), len(want))
                self.assertLessEqual(max(abs(g - w) for g, w in zip(got[4], want)), tolerance)
        self.assertNoTemporaryFiles()

    def test_reads_mp3_and_ogg(self):
        rate = 44100
        frames = signal_frames(rate, 0.5, 2)
        mp3, ogg = self.path('in.mp3'), self.path('in.ogg')
        write_mp3(mp3, rate, frames)
        write_wav(self.path('in.wav'), rate, frames, 16)
        subprocess.run(['sox', self.path('in.wav'), ogg], check=True)
        for source in (mp3, ogg):
            with self.subTest(source=os.path.basename(source)):
                out = self.path(os.path.basename(source) + '.out.wav')
                result = self.run_tool('--plugin', GAIN, '--set', 'Gain=0.5', source, out)
                self.assertRendered(result)
                self.assertIn(f'({os.path.splitext(source)[1][1:].upper()}', result.stderr)
                out_rate, channels, _, _, got = read_wav(out)
                self.assertEqual((out_rate, channels), (rate, 2))
                # A decoder may pad the start and end by a frame or two of the codec.
                self.assertLess(abs(len(got) - len(frames)), 3000)
                self.assertAlmostEqual(peak_db([v for f in got for v in f]), 20 * math.log10(0.3),
                                       delta=2.0)


class Tails(ToolCase):
    def test_fixed_tail_adds_exactly_its_length(self):
        for rate, channels, tail, extra in ((48000, 2, '0.25', 12000), (96000, 1, '0', 0),
                                            (44100, 2, '0.1', 4410)):
            with self.subTest(rate=rate, tail=tail):
                source, expected = self.make_input(f'tail{rate}', rate, channels, 16)
                out = self.path(f'tail{rate}.out.wav')
                self.assertRendered(self.run_tool('--tail', tail, source, out))
                out_rate, _, _, _, frames = read_wav(out)
                self.assertEqual(out_rate, rate)
                self.assertEqual(len(frames), len(expected) + extra)

    def test_reverb_leaves_a_tail_after_the_input(self):
        rate = 48000
        # A 50 ms burst; the reverb alone, fully wet, must ring on well after it.
        burst = [(0.5 * math.sin(i * 0.3), 0.5 * math.sin(i * 0.37)) for i in range(rate // 20)]
        source = self.path('burst.wav')
        write_wav(source, rate, burst, 'float')
        out = self.path('burst.out.wav')
        self.assertRendered(self.run_tool('--program', 'Hall', '--set', 'rvmix=100', source, out))
        _, _, _, _, frames = read_wav(out)
        tail = frames[len(burst):]
        self.assertGreater(len(tail), rate // 2)  # longer than the quiet half second alone
        window = tail[rate // 10:rate // 10 + rate // 10]  # 100..200 ms after the input
        rms = math.sqrt(sum(l * l + r * r for l, r in window) / (2 * len(window)))
        self.assertGreater(20 * math.log10(max(rms, 1e-12)), -50.0)
        # The render ends where the tail has decayed: its last 50 ms are near -90 dBFS.
        end_peak = max(max(abs(l), abs(r)) for l, r in tail[-rate // 20:])
        self.assertLess(end_peak, 10 ** (-70 / 20))


    def test_auto_tail_follows_the_sound_to_its_end(self):
        """A short noise burst, then the automatic tail: it must end below -90 dBFS, however long
        the decay (a tail fixed in samples cut these at -11, -39 and -19 dBFS), and only a sound
        that never dies away is cut, at 120 s, with a warning."""
        cases = [  # (rate, settings, capped)
            (192000, ['--program', 'Long Reverse'], False),
            (96000, ['--program', 'cathedral'], False),
            (44100, ['--set', 'rvdec=30', '--set', 'rvmix=100'], False),
            (8000, ['--program', 'Runaway Echo'], True),
        ]
        for rate, settings, capped in cases:
            with self.subTest(rate=rate, settings=settings):
                burst = [(0.5 * math.sin(i * 0.3), 0.5 * math.sin(i * 0.37)) for i in range(rate // 20)]
                source = self.path(f'burst{rate}.wav')
                write_wav(source, rate, burst, 'float')
                out = self.path(f'burst{rate}.out.wav')
                result = self.run_tool(*settings, source, out)
                self.assertRendered(result)
                _, _, _, _, frames = read_wav(out)
                tail = frames[len(burst):]
                end = [v for frame in tail[-rate // 20:] for v in frame]
                if capped:
                    self.assertEqual(len(tail), 120 * rate)
                    self.assertIn('after 120 s', result.stderr)
                    self.assertGreater(peak_db(end), -60)
                else:
                    self.assertNotIn('warning', result.stderr)
                    self.assertLess(peak_db(end), -80)
                    # and it rang on well past the quiet half second
                    self.assertGreater(len(tail), 2 * rate)
                os.remove(out)


    def test_auto_tail_is_at_least_the_tail_tarnwel_reports(self):
        """Tarnwel reports the tail of its settings (here 1.5 x 1.08 x 2 s = 3.24 s): all of it is
        rendered, even where a quiet input has fallen below -90 dBFS long before."""
        rate = 48000
        burst = [(0.001 * math.sin(i * 0.3), 0.001 * math.sin(i * 0.37)) for i in range(rate // 20)]
        source = self.path('quiet.wav')
        write_wav(source, rate, burst, 'float')
        out = self.path('quiet.out.wav')
        self.assertRendered(self.run_tool('--set', 'rvdec=2', '--set', 'rvpre=0', '--set',
                                          'rvmix=100', source, out))
        _, _, _, _, frames = read_wav(out)
        self.assertGreaterEqual(len(frames) - len(burst), round(3.24 * rate))
        self.assertLess(len(frames) - len(burst), round(3.24 * rate) + rate)


class Reproducible(ToolCase):
    def test_same_arguments_and_saved_state_give_identical_renders(self):
        settings = ['--program', 'Shimmer', '--set', 'rvdec=4.5', '--set', 'out=-3',
                    '--length', '1', '--tail', '1']
        state = self.path('my.state')
        self.assertRendered(self.run_tool(*settings, '--save-state', state, '-o', self.path('a.wav')))
        time.sleep(1.1)  # anything in the file that depends on the clock would now differ
        self.assertRendered(self.run_tool(*settings, '-o', self.path('b.wav')))
        self.assertRendered(self.run_tool('--state', state, '--length', '1', '--tail', '1',
                                '-o', self.path('c.wav')))
        self.assertRendered(self.run_tool('--length', '1', '--tail', '1', '-o', self.path('d.wav')))
        blob = {name: read_bytes(self.path(name + '.wav')) for name in 'abcd'}
        self.assertEqual(read_bytes(state)[:4], b'MPCP')
        self.assertEqual(blob['a'], blob['b'])
        self.assertEqual(blob['a'], blob['c'])
        self.assertNotEqual(blob['a'], blob['d'])  # the settings did change the sound


class Errors(ToolCase):
    def test_each_error_is_one_line_status_2_and_no_output(self):
        source, _ = self.make_input('ok', 44100, 2, 16)
        text = self.path('notaudio.wav')
        with open(text, 'w') as f:
            f.write('this is not audio\n' * 20)
        garbage = self.path('garbage.state')
        with open(garbage, 'wb') as f:
            f.write(b'not a state block at all')
        three = self.path('three.wav')
        write_wav(three, 44100, [(0.1, 0.2, 0.3)] * 100, 16)
        before = set(os.listdir(self.dir))
        out = self.path('out.wav')
        cases = [
            (['nosuch.wav', out], "cannot read input"),
            ([text, out], "cannot read input"),
            ([three, out], "unsupported input"),
            (['--plugin', '/nonexistent/plug.so', source, out], "plug-in not found"),
            (['--plugin', NO_ENTRY, source, out], "no entry function"),
            (['--set', 'nosuch=1', source, out], "unknown parameter 'nosuch'"),
            (['--set', 'rvtype=Bogus', source, out], "rejects the value 'Bogus'"),
            (['--set', 'rvtype=3', source, out], "rejects the value '3'"),  # choices take texts
            (['--set', 'rvdec', source, out], "--set expects ID=VALUE"),
            (['--program', 'No Such', source, out], "unknown program 'No Such'"),
            (['--program', str(PROGRAMS), source, out], f"unknown program '{PROGRAMS}'"),
            (['--state', garbage, source, out], "rejected the state"),
            (['--state', self.path('nosuch.state'), source, out], "cannot read state file"),
            ([source, self.path('missing-dir/out.wav')], "cannot write output"),
            ([source, self.dir], "is a directory"),
            ([source, source], "are the same file"),
            (['--block', '0', source, out], "--block expects"),
            (['--rate', '48000', source, out], "--rate"),
            (['--frobnicate', source, out], "unknown option '--frobnicate'"),
        ]
        source_bytes = read_bytes(source)
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(message, lines[0])
                self.assertTrue(lines[0].startswith('tarnwel-render: '))
                self.assertEqual(set(os.listdir(self.dir)), before)  # no output, no leftovers
                self.assertEqual(read_bytes(source), source_bytes)

    def test_a_plugin_that_could_not_prepare_renders_nothing(self):
        """With every allocation of a mebibyte refused, Tarnwel cannot allocate its lines: the
        tool stops with one line and status 2 and writes nothing, not a silent file."""
        linked = subprocess.run(['ldd', TOOL], capture_output=True, text=True).stdout
        if 'libasan' in linked or 'libtsan' in linked:
            self.skipTest('the sanitizer runtime owns malloc')
        self.assertTrue(LARGE_ALLOCATIONS_FAIL, 'TARNWEL_LARGE_ALLOCATIONS_FAIL is not set')
        source, _ = self.make_input('ok', 44100, 2, 16)
        before = set(os.listdir(self.dir))
        env = dict(self.env, LD_PRELOAD=LARGE_ALLOCATIONS_FAIL)
        result = run(source, self.path('out.wav'), cwd=self.dir, env=env)
        self.assertEqual(result.returncode, 2, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn('could not prepare', lines[0])
        self.assertEqual(set(os.listdir(self.dir)), before)


class Information(ToolCase):
    def test_lists_show_current_values_and_render_nothing(self):
        result = self.run_tool('--set', 'rvtype=Shimmer', '--set', 'out=-3', '--list', cwd=self.dir)
        self.assertRendered(result)
        rows = result.stdout.splitlines()
        self.assertEqual(len(rows), 1 + PARAMETERS)
        by_id = {row.split()[1]: row for row in rows[1:]}
        self.assertTrue(by_id['rvtype'].rstrip().endswith('Shimmer'))
        self.assertIn('Plate|Room|Hall|Cathedral|Shimmer|Reverse', by_id['rvtype'])
        self.assertTrue(by_id['out'].rstrip().endswith('-3.0 dB'))
        self.assertIn('0.2 .. 30 s (log)', by_id['rvdec'])

        programs = self.run_tool('--programs', cwd=self.dir)
        self.assertRendered(programs)
        self.assertEqual(programs.stdout.splitlines()[PROGRAMS].split(None, 1),
                         [str(PROGRAMS - 1), 'Everything'])

        described = self.run_tool('--describe', cwd=self.dir)
        self.assertRendered(described)
        descriptor = json.loads(described.stdout)
        self.assertEqual((len(descriptor['params']), len(descriptor['programs'])),
                         (PARAMETERS, PROGRAMS))

        # A plug-in without a descriptor: names stand in for ids, ranges come from its display.
        gain = self.run_tool('--plugin', GAIN, '--list', cwd=self.dir)
        self.assertRendered(gain)
        self.assertIn('0.000 .. 1.000 x', gain.stdout.splitlines()[1])
        self.assertEqual(os.listdir(self.dir), [])

    def test_no_arguments_renders_the_demo(self):
        for args, rate in (([], 44100), (['--rate', '48000', '--length', '2'], 48000)):
            with self.subTest(args=args):
                result = self.run_tool(*args, cwd=self.dir)
                self.assertRendered(result)
                self.assertIn('demo signal', result.stderr)
                out_rate, channels, _, _, frames = read_wav(self.path('demo-render.wav'))
                self.assertEqual((out_rate, channels), (rate, 2))
                self.assertGreaterEqual(len(frames), rate * (6 if not args else 2))
                self.assertGreater(max(abs(v) for f in frames for v in f), 0.1)

    def test_help_names_every_option(self):
        result = self.run_tool('--help')
        self.assertRendered(result)
        for option in ('--program', '--set', '--state', '--save-state', '--rate', '--block', '--tail',
                       '--bits', '--list', '--programs', '--describe', '--plugin', '--output',
                       '--length', '--tempo', '--no-render', '--quiet', '--setn', '--version'):
            self.assertIn(option, result.stdout)
        # The manual page describes every option the help names.
        manual = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'render',
                              'tarnwel-render.1')
        with open(manual) as f:
            page = f.read().replace('\\-', '-')
        for option in sorted(set(re.findall(r'(?<![\w-])--?[a-z][a-z-]*', result.stdout))):
            self.assertIn(option, page)
        version = self.run_tool('--version')
        self.assertRendered(version)
        self.assertEqual(version.stdout, 'tarnwel-render 1.0.0\n')


# Real plug-ins from Debian's packages (scripts/setup installs them), and the built Tarnwel.
REAL_PLUGINS = [
    ('Dragonfly Hall Reverb', '/usr/lib/lxvst/DragonflyHallReverb-vst.so'),
    ('Dragonfly Room Reverb', '/usr/lib/lxvst/DragonflyRoomReverb-vst.so'),
    ('ZamDelay', '/usr/lib/vst/ZamDelay-vst.so'),
    ('LSP Artistic Delay', '/usr/lib/vst/lsp-plugins/art-delay-stereo.so'),
    ('Tarnwel', TARNWEL),
]
DRAGONFLY_HALL = REAL_PLUGINS[0][1]


class OtherPlugins(ToolCase):
    def test_real_plugins_sound_and_render_the_same_twice(self):
        """Plug-ins built on the common frameworks stay silent unless the host opens them and runs
        the whole start-up sequence: the output must sound, and be the same on a second run."""
        source, _ = self.make_input('tone', 44100, 2, 16, seconds=0.3)
        for label, plugin in REAL_PLUGINS:
            with self.subTest(plugin=label):
                if not os.path.exists(plugin):
                    self.skipTest(f'{plugin} is not installed (scripts/setup installs it)')
                renders = []
                for attempt in ('a', 'b'):
                    out = self.path(f'{label}-{attempt}.wav')
                    self.assertRendered(self.run_tool('--plugin', plugin, '--tail', '0.5', source, out,
                                                      foreign=plugin != TARNWEL))
                    renders.append(read_bytes(out))
                _, _, _, _, frames = read_wav(self.path(f'{label}-a.wav'))
                self.assertGreater(peak_db([v for f in frames for v in f]), -40)
                self.assertEqual(renders[0], renders[1])

    def test_plugin_without_texts_takes_displayed_and_normalised_values(self):
        if not os.path.exists(DRAGONFLY_HALL):
            self.skipTest(f'{DRAGONFLY_HALL} is not installed (scripts/setup installs it)')
        # (settings, shown value of "Dry Level" or the error)
        cases = [
            (['--set', '0=50'], '50.000000 %'),
            (['--set', 'dry level=25 %'], '25.000000 %'),
            (['--setn', 'Dry Level=1'], '100.000000 %'),
            (['--setn', 'Dry Level=0.25'], '25.000000 %'),
            (['--set', 'Dry Level=loud'], "shows no value 'loud'"),
            (['--setn', 'Dry Level=1.5'], '--setn expects a normalised value from 0 to 1'),
            (['--set', '99=0.5'], "unknown parameter '99'"),
        ]
        for settings, expected in cases:
            with self.subTest(settings=settings):
                result = self.run_tool('--plugin', DRAGONFLY_HALL, *settings, '--list', foreign=True)
                if expected.endswith('%'):
                    self.assertRendered(result)
                    self.assertTrue(result.stdout.splitlines()[1].rstrip().endswith(expected),
                                    result.stdout.splitlines()[1])
                else:
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(expected, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1)


class Values(ToolCase):
    def test_values_are_read_strictly_in_units_and_any_case(self):
        # (settings, id, shown value) or (settings, None, error text); warnings where clamped.
        cases = [
            (['--set', 'dltime=0.35 s'], 'dltime', '350 ms', None),
            (['--set', 'rvdec=2000ms'], 'rvdec', '2.0 s', None),
            (['--set', 'dllow=1.2kHz'], 'dllow', '1200 Hz', None),
            (['--set', 'out=-3dB'], 'out', '-3.0 dB', None),
            (['--set', 'rvmix=45 %'], 'rvmix', '45 %', None),
            (['--set', 'out=1e9'], 'out', '12.0 dB', 'outside the range -24 .. 12 dB; set to 12 dB'),
            (['--set', 'dltime=1'], 'dltime', '10 ms', 'outside the range 10 .. 2000 ms'),
            (['--set', 'rvtype=shimmer'], 'rvtype', 'Shimmer', None),
            (['--set', 'shpit=+12'], 'shpit', '+12 st', None),
            (['--set', 'shpit=-12 ST'], 'shpit', '-12 st', None),
            (['--set', 'echeads=1 + 3'], 'echeads', '1+3', None),
            (['--set', 'rvmix=0.5'], 'rvmix', '0 %', 'rvmix=0.5 is read as 0.5 % \u2014 did you mean 50 %?'),
            (['--set', 'ecint=1'], 'ecint', '1 %', 'did you mean 100 %?'),
            (['--set', 'rvmix=0.5 %'], 'rvmix', '0 %', None),
            (['--set', 'rvmix=0'], 'rvmix', '0 %', None),
            (['--set', 'RVTYPE=Reverse'], 'rvtype', 'Reverse', None),
            (['--set', 'Verb Decay=4.5'], 'rvdec', '4.5 s', None),
            (['--set', '21=4.5'], 'rvdec', '4.5 s', None),
            (['--set', 'dlon=on'], 'dlon', 'On', None),
            (['--program', 'plate'], 'rvtype', 'Plate', None),
            (['--program', 'LONG REVERSE'], 'rvtype', 'Reverse', None),
            (['--set', 'dltime=1/4'], None, "parameter 'dltime' (Dly Time) rejects the value '1/4': "
                                            'expected a number from 10 to 2000 ms (in ms, s)', None),
            (['--set', 'dltime=1,5'], None, "rejects the value '1,5'", None),
            (['--set', 'rvdec=inf'], None, "'rvdec' (Verb Decay) rejects the value 'inf'", None),
            (['--set', 'ecint=50 dB'], None, 'expected a number from 0 to 110 % (in %)', None),
            (['--set', 'rvtype=3'], None, 'expected one of Plate, Room, Hall, Cathedral, Shimmer, '
                                          'Reverse', None),
            (['--set', 'dlon=maybe'], None, 'expected On or Off', None),
            (['--set', 'shpit=+11'], None, 'expected one of +12 st, +7 st', None),
            (['--set', 'echeads=1 2'], None, 'expected one of 1, 2, 3, 1+2', None),
        ]
        for settings, param, shown, warning in cases:
            with self.subTest(settings=settings):
                result = self.run_tool(*settings, '--list')
                if param is None:
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertIn(shown, result.stderr)
                    continue
                self.assertRendered(result)
                rows = {row.split()[1]: row for row in result.stdout.splitlines()[1:]}
                self.assertTrue(rows[param].rstrip().endswith(shown), rows[param])
                if warning:
                    self.assertIn(warning, result.stderr)
                else:
                    self.assertEqual(result.stderr, '')


class OutputTargets(ToolCase):
    """What the output name is decides how it is written: files are replaced whole, devices and
    FIFOs are written to and never replaced, links are followed."""

    def setUp(self):
        super().setUp()
        self.source, expected = self.make_input('in', 44100, 2, 16, seconds=0.1)
        self.want = [0.5 * v for frame in expected for v in frame]

    def render(self, output, *extra):
        return self.run_tool('--plugin', GAIN, '--set', 'Gain=0.5', *extra, self.source, output)

    def bound_socket(self, path):
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(path)
        self.addCleanup(listener.close)

    def reader(self, fifo, into):
        def read():
            with open(fifo, 'rb') as f:
                into.append(f.read())
        thread = threading.Thread(target=read)
        thread.start()
        return thread

    def test_devices_fifos_links_and_standard_output(self):
        other = tempfile.mkdtemp(prefix='render-target-', dir=self.dir)
        cases = [  # (name, needs root, make, output, status, message)
            ('/dev/null as a device', True, lambda p: os.mknod(p, stat.S_IFCHR | 0o644, os.makedev(1, 3)),
             'null.wav', 0, '-> '),
            ('/dev/full as a device', True, lambda p: os.mknod(p, stat.S_IFCHR | 0o644, os.makedev(1, 7)),
             'full.wav', 2, 'no space left on the device'),
            ('FLAC to a device', True, lambda p: os.mknod(p, stat.S_IFCHR | 0o644, os.makedev(1, 3)),
             'null.flac', 2, 'FLAC cannot be written as the audio comes'),
            ('AIFF to a FIFO', False, os.mkfifo, 'pipe.aiff', 2, 'AIFF cannot be written'),
            ('a socket', False, lambda p: self.bound_socket(p), 'sock.wav', 2, 'it is a socket'),
            ('a link to a file', False,
             lambda p: (open(os.path.join(other, 'real.wav'), 'w').write('old'),
                        os.symlink(os.path.join(other, 'real.wav'), p)), 'link.wav', 0, 'replaced'),
            ('a dangling link', False, lambda p: os.symlink('new.wav', p), 'dangling.wav', 0, '-> '),
            ('an existing file', False, lambda p: open(p, 'w').write('old'), 'old.wav', 0, 'replaced'),
            ('a new file', False, lambda p: None, 'new-file.wav', 0, '(WAV)'),
        ]
        for name, needs_root, make, output, status, message in cases:
            with self.subTest(target=name):
                if needs_root and not IS_ROOT:
                    self.skipTest('device nodes need root to make (mknod); CI runs as root')
                path = self.path(output)
                make(path)
                before = os.lstat(path).st_mode if os.path.lexists(path) else None
                result = self.render(output)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1)
                if before is not None and not stat.S_ISREG(before):
                    self.assertEqual(os.lstat(path).st_mode, before)  # never replaced
                if stat.S_ISLNK(before or 0):
                    target = os.path.realpath(path)
                    self.assertEqual(read_audio(target)[4], self.want)
                if status == 0 and before is not None and stat.S_ISREG(before):
                    self.assertEqual(read_audio(path)[4], self.want)
                if status == 0 and before is None:
                    self.assertEqual(read_audio(path)[4], self.want)
                self.assertNoTemporaryFiles()
                self.assertNoTemporaryFiles(other)

    def test_streams_are_wav_as_it_comes(self):
        fifo = self.path('pipe.wav')
        os.mkfifo(fifo)
        for bits in (None, '16'):
            with self.subTest(target='FIFO', bits=bits):
                got = []
                thread = self.reader(fifo, got)
                result = self.render('pipe.wav', *(['--bits', bits] if bits else []))
                thread.join(30)
                self.assertRendered(result)
                rate, channels, width, tag, values = parse_wav_stream(got[0])
                self.assertEqual((rate, channels, width), (44100, 2, int(bits or 32)))
                if bits is None:
                    self.assertEqual(values, self.want)
                else:
                    self.assertEqual(len(got[0]) - 44, len(self.want) * 2)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        # Standard output: a pipe gets the stream, a file the finished WAV.
        piped = subprocess.run([TOOL, '--plugin', GAIN, '--set', 'Gain=0.5', self.source, '-o', '-'],
                               capture_output=True, env=self.env, timeout=60)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(parse_wav_stream(piped.stdout)[4], self.want)
        with open(self.path('stdout.wav'), 'wb') as f:
            redirected = subprocess.run([TOOL, '--plugin', GAIN, '--set', 'Gain=0.5', self.source, '-'],
                                        stdout=f, stderr=subprocess.PIPE, env=self.env, timeout=60)
        self.assertEqual(redirected.returncode, 0, redirected.stderr)
        self.assertEqual(read_audio(self.path('stdout.wav'))[4], self.want)
        # A terminal gets no audio bytes.
        controller, terminal = pty.openpty()
        try:
            shown = subprocess.run([TOOL, '--plugin', GAIN, self.source, '-o', '-'], stdout=terminal,
                                   stderr=subprocess.PIPE, text=True, env=self.env, timeout=60)
        finally:
            os.close(terminal)
            os.close(controller)
        self.assertEqual(shown.returncode, 2)
        self.assertIn('standard output is a terminal', shown.stderr)
        self.assertNoTemporaryFiles()

    def test_state_files_follow_the_same_rules(self):
        other = tempfile.mkdtemp(prefix='render-target-', dir=self.dir)
        real = os.path.join(other, 'real.fxp')
        with open(real, 'w') as f:
            f.write('old')
        os.symlink(real, self.path('link.fxp'))
        os.mkfifo(self.path('state.fifo'))
        self.assertRendered(self.run_tool('--program', 'Hall', '--save-state', 'link.fxp', '--no-render'))
        self.assertTrue(os.path.islink(self.path('link.fxp')))
        self.assertEqual(read_bytes(real)[:4], b'CcnK')
        got = []
        thread = self.reader(self.path('state.fifo'), got)
        self.assertRendered(self.run_tool('--program', 'Hall', '--save-state', 'state.fifo', '--no-render'))
        thread.join(30)
        self.assertEqual(got[0][:4], b'MPCP')
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path('state.fifo')).st_mode))
        self.assertNoTemporaryFiles()
        self.assertNoTemporaryFiles(other)


def fxp(fx_id, version, name, chunk, size_delta=0, chunk_delta=0, kind=b'FPCh'):
    """A program preset written field by field, big-endian, as the file layout gives it."""
    body = kind + struct.pack('>iiii', 1, fx_id, version, 1) + name.encode().ljust(28, b'\0')
    body += struct.pack('>i', len(chunk) + chunk_delta) + chunk
    return b'CcnK' + struct.pack('>i', len(body) + size_delta) + body


def fxb(fx_id, version, programs, current, chunk):
    body = b'FBCh' + struct.pack('>iiiii', 2, fx_id, version, programs, current) + bytes(124)
    body += struct.pack('>i', len(chunk)) + chunk
    return b'CcnK' + struct.pack('>i', len(body)) + body


TRWL = struct.unpack('>i', b'Trwl')[0]


class Presets(ToolCase):
    def state_after(self, *settings):
        raw = self.path('raw.state')
        self.assertRendered(self.run_tool(*settings, '--save-state', raw, '--no-render'))
        return read_bytes(raw)

    def test_fxp_and_fxb_layout_byte_for_byte(self):
        settings = ['--program', 'Dub Chamber', '--set', 'rvdec=6']
        chunk = self.state_after(*settings)
        self.assertEqual(chunk[:4], b'MPCP')
        for name, expected in (('p.fxp', fxp(TRWL, 1000, 'Dub Chamber', chunk)),
                               ('b.FXB', fxb(TRWL, 1000, PROGRAMS, 15, chunk))):
            with self.subTest(file=name):
                self.assertRendered(self.run_tool(*settings, '--save-state', name, '--no-render'))
                self.assertEqual(read_bytes(self.path(name)), expected)

    def test_loaded_presets_sound_as_their_settings(self):
        render = ['--length', '0.5', '--tail', '0.5']
        self.assertRendered(self.run_tool('--program', 'Long Reverse', *render, '-o', 'program.wav'))
        self.assertRendered(self.run_tool(*render, '-o', 'fresh.wav'))
        for name, state, reference in (
                ('shipped .fxp', os.path.join(PRESETS, 'Long Reverse.fxp'), 'program.wav'),
                ('shipped bank', os.path.join(PRESETS, 'Factory.fxb'), 'fresh.wav'),
                ('a raw block', None, 'program.wav')):
            with self.subTest(state=name):
                if state is None:
                    state = self.path('mine.state')
                    self.assertRendered(self.run_tool('--program', 'Long Reverse', '--save-state', state,
                                                      '--no-render'))
                self.assertRendered(self.run_tool('--state', state, *render, '-o', 'loaded.wav'))
                self.assertEqual(read_bytes(self.path('loaded.wav')), read_bytes(self.path(reference)))

    def test_shipped_presets_are_what_the_tool_writes(self):
        programs = self.run_tool('--programs').stdout.splitlines()[1:]
        self.assertEqual(len(programs), PROGRAMS)
        shipped = sorted(os.listdir(PRESETS))
        self.assertEqual(shipped, sorted([p.split(None, 1)[1].replace('/', '-') + '.fxp'
                                          for p in programs] + ['Factory.fxb']))
        for row in programs:
            number, name = row.split(None, 1)
            with self.subTest(program=name):
                mine = self.path('mine.fxp')
                self.assertRendered(self.run_tool('--program', number, '--save-state', mine, '--no-render'))
                self.assertEqual(read_bytes(mine),
                                 read_bytes(os.path.join(PRESETS, name.replace('/', '-') + '.fxp')))
        self.assertRendered(self.run_tool('--save-state', 'bank.fxb', '--no-render'))
        self.assertEqual(read_bytes(self.path('bank.fxb')), read_bytes(os.path.join(PRESETS, 'Factory.fxb')))

    def test_bad_presets_are_refused_and_nothing_is_written(self):
        chunk = self.state_after('--program', 'Hall')
        os.remove(self.path('raw.state'))
        other = struct.unpack('>i', b'Abcd')[0]
        cases = [  # (file bytes, plug-in, message)
            (fxp(TRWL, 1000, 'Hall', chunk, size_delta=1), TARNWEL, 'its size field says'),
            (fxp(TRWL, 1000, 'Hall', chunk, chunk_delta=-4), TARNWEL, 'its chunk size field says'),
            (fxp(TRWL, 1000, 'Hall', chunk)[:40], TARNWEL, 'cut short'),
            (fxp(TRWL, 1000, 'Hall', chunk, kind=b'FxCk'), TARNWEL, 'list of parameter values'),
            (fxp(TRWL, 1000, 'Hall', chunk, kind=b'Junk'), TARNWEL, 'no program or bank preset'),
            (fxp(other, 1000, 'Hall', chunk), TARNWEL, "another plug-in (ID 'Abcd'; Tarnwel is 'Trwl')"),
            (fxb(other, 1, 1, 0, chunk), TARNWEL, "another plug-in (ID 'Abcd'"),
            (fxp(TRWL, 1000, 'Hall', b'not a state block'), TARNWEL, 'Tarnwel rejected the state'),
            (fxp(TRWL, 1000, 'Hall', chunk), GAIN, "another plug-in (ID 'Trwl'"),
        ]
        for number, (blob, plugin, message) in enumerate(cases):
            with self.subTest(case=number, message=message):
                preset = self.path('bad.fxp')
                with open(preset, 'wb') as f:
                    f.write(blob)
                before = set(os.listdir(self.dir))
                result = self.run_tool('--plugin', plugin, '--state', preset, '--save-state', 'saved.fxp',
                                       '-o', 'out.wav')
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(set(os.listdir(self.dir)), before)


class Signals(ToolCase):
    def test_each_stop_signal_leaves_nothing_behind(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            for waiting in ('rendering', 'waiting for a FIFO reader'):
                with self.subTest(signal=sig.name, waiting=waiting):
                    if waiting == 'rendering':
                        out, ready = 'long.wav', lambda: any(n.startswith('.long.wav.') for n in
                                                             os.listdir(self.dir))
                    else:
                        out, ready = 'wait.wav', lambda: True
                        if not os.path.exists(self.path(out)):
                            os.mkfifo(self.path(out))
                    before = set(os.listdir(self.dir))
                    proc = subprocess.Popen([TOOL, '--tail', '3600', '-o', out], cwd=self.dir,
                                            env=self.env, stderr=subprocess.PIPE, text=True)
                    deadline = time.time() + 20
                    while time.time() < deadline and not ready():
                        time.sleep(0.02)
                    time.sleep(0.3)
                    proc.send_signal(sig)
                    _, err = proc.communicate(timeout=30)
                    self.assertEqual(proc.returncode, 128 + sig, err)
                    self.assertIn(f'interrupted by {sig.name}', err)
                    self.assertEqual(set(os.listdir(self.dir)), before)


if __name__ == '__main__':
    unittest.main(verbosity=2)
