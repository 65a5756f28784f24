#!/usr/bin/env python3
"""tarnwel-render driven as a user drives it, on small generated files.

Formats and plumbing go through a tiny gain plug-in (output = input x gain, bit for bit), so the
expected output is known exactly; tails, programs and state go through the built Tarnwel.
Usage: render_tool_test.py TOOL TARNWEL_SO GAIN_SO NO_ENTRY_SO
"""
import array
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

TOOL, TARNWEL, GAIN, NO_ENTRY = sys.argv[1:5]
del sys.argv[1:5]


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


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def run(*args, cwd=None):
    return subprocess.run([TOOL, *args], cwd=cwd, capture_output=True, text=True, timeout=120)


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='render-test-')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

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
                self.assertRendered(run('--plugin', GAIN, '--set', 'Gain=0.5', '--block', '100',
                                        source, out))
                out_rate, out_channels, bits, is_float, frames = read_wav(out)
                self.assertEqual((out_rate, out_channels, bits, is_float), (rate, 2, 32, True))
                # No tail from a plug-in that has none: the quiet half second is not written.
                self.assertEqual(len(frames), len(expected))
                want = [tuple(0.5 * frame[c % channels] for c in range(2)) for frame in expected]
                self.assertEqual(frames, want)

    def test_pcm_output(self):
        source, expected = self.make_input('pcm', 48000, 2, 'float')
        for bits, lsb in ((16, 1 / 32768), (24, 1 / 8388608)):
            with self.subTest(bits=bits):
                out = self.path(f'out{bits}.wav')
                self.assertRendered(run('--plugin', GAIN, '--set', 'Gain=0.5', '--bits', str(bits),
                                        source, '-o', out))
                rate, channels, got_bits, is_float, frames = read_wav(out)
                self.assertEqual((rate, channels, got_bits, is_float), (48000, 2, bits, False))
                self.assertEqual(len(frames), len(expected))
                worst = max(abs(g - 0.5 * e) for gf, ef in zip(frames, expected) for g, e in zip(gf, ef))
                self.assertLessEqual(worst, lsb)  # one step of rounding


class Tails(ToolCase):
    def test_fixed_tail_adds_exactly_its_length(self):
        for rate, channels, tail, extra in ((48000, 2, '0.25', 12000), (96000, 1, '0', 0),
                                            (44100, 2, '0.1', 4410)):
            with self.subTest(rate=rate, tail=tail):
                source, expected = self.make_input(f'tail{rate}', rate, channels, 16)
                out = self.path(f'tail{rate}.out.wav')
                self.assertRendered(run('--tail', tail, source, out))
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
        self.assertRendered(run('--program', 'Hall', '--set', 'rvmix=100', source, out))
        _, _, _, _, frames = read_wav(out)
        tail = frames[len(burst):]
        self.assertGreater(len(tail), rate // 2)  # longer than the quiet half second alone
        self.assertLess(len(tail), 529200)  # at most the plug-in's reported tail length
        window = tail[rate // 10:rate // 10 + rate // 10]  # 100..200 ms after the input
        rms = math.sqrt(sum(l * l + r * r for l, r in window) / (2 * len(window)))
        self.assertGreater(20 * math.log10(max(rms, 1e-12)), -50.0)
        # The render ends where the tail has decayed: its last 50 ms are near -90 dBFS.
        end_peak = max(max(abs(l), abs(r)) for l, r in tail[-rate // 20:])
        self.assertLess(end_peak, 10 ** (-70 / 20))


class Reproducible(ToolCase):
    def test_same_arguments_and_saved_state_give_identical_renders(self):
        settings = ['--program', 'Shimmer', '--set', 'rvdec=4.5', '--set', 'out=-3',
                    '--length', '1', '--tail', '1']
        state = self.path('my.state')
        self.assertRendered(run(*settings, '--save-state', state, '-o', self.path('a.wav')))
        time.sleep(1.1)  # anything in the file that depends on the clock would now differ
        self.assertRendered(run(*settings, '-o', self.path('b.wav')))
        self.assertRendered(run('--state', state, '--length', '1', '--tail', '1',
                                '-o', self.path('c.wav')))
        self.assertRendered(run('--length', '1', '--tail', '1', '-o', self.path('d.wav')))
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
            (['--set', 'nosuch=1', source, out], "unknown parameter id 'nosuch'"),
            (['--set', 'rvtype=Bogus', source, out], "rejects the value 'Bogus'"),
            (['--set', 'rvtype=3', source, out], "rejects the value '3'"),  # choices take texts
            (['--set', 'rvdec', source, out], "--set expects ID=VALUE"),
            (['--program', 'No Such', source, out], "unknown program 'No Such'"),
            (['--program', '17', source, out], "unknown program '17'"),
            (['--state', garbage, source, out], "rejected the state"),
            (['--state', self.path('nosuch.state'), source, out], "cannot read state file"),
            ([source, self.path('missing-dir/out.wav')], "cannot write output"),
            ([source, self.dir], "is a directory"),
            ([source, source], "is the input file"),
            (['--block', '0', source, out], "--block expects"),
            (['--rate', '48000', source, out], "--rate"),
            (['--frobnicate', source, out], "unknown option '--frobnicate'"),
        ]
        source_bytes = read_bytes(source)
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(message, lines[0])
                self.assertTrue(lines[0].startswith('tarnwel-render: '))
                self.assertEqual(set(os.listdir(self.dir)), before)  # no output, no leftovers
                self.assertEqual(read_bytes(source), source_bytes)

    def test_interrupted_render_leaves_nothing(self):
        out = self.path('long.wav')
        proc = subprocess.Popen([TOOL, '--tail', '3600', '-o', out], cwd=self.dir,
                                stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 20
        while time.time() < deadline and not any(n.startswith('.long.wav.') for n in os.listdir(self.dir)):
            time.sleep(0.05)
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn('interrupted', err)
        self.assertEqual(os.listdir(self.dir), [])


class Information(ToolCase):
    def test_lists_show_current_values_and_render_nothing(self):
        result = run('--set', 'rvtype=Shimmer', '--set', 'out=-3', '--list', cwd=self.dir)
        self.assertRendered(result)
        rows = result.stdout.splitlines()
        self.assertEqual(len(rows), 1 + 34)
        by_id = {row.split()[1]: row for row in rows[1:]}
        self.assertTrue(by_id['rvtype'].rstrip().endswith('Shimmer'))
        self.assertIn('Plate|Room|Hall|Cathedral|Shimmer|Reverse', by_id['rvtype'])
        self.assertTrue(by_id['out'].rstrip().endswith('-3.0 dB'))
        self.assertIn('0.2 .. 30 s (log)', by_id['rvdec'])

        programs = run('--programs', cwd=self.dir)
        self.assertRendered(programs)
        self.assertEqual(programs.stdout.splitlines()[17].split(None, 1), ['16', 'Everything'])

        described = run('--describe', cwd=self.dir)
        self.assertRendered(described)
        descriptor = json.loads(described.stdout)
        self.assertEqual((len(descriptor['params']), len(descriptor['programs'])), (34, 17))

        # A plug-in without a descriptor: names stand in for ids, ranges come from its display.
        gain = run('--plugin', GAIN, '--list', cwd=self.dir)
        self.assertRendered(gain)
        self.assertIn('0.000 .. 1.000 x', gain.stdout.splitlines()[1])
        self.assertEqual(os.listdir(self.dir), [])

    def test_no_arguments_renders_the_demo(self):
        for args, rate in (([], 44100), (['--rate', '48000', '--length', '2'], 48000)):
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir)
                self.assertRendered(result)
                self.assertIn('demo signal', result.stderr)
                out_rate, channels, _, _, frames = read_wav(self.path('demo-render.wav'))
                self.assertEqual((out_rate, channels), (rate, 2))
                self.assertGreaterEqual(len(frames), rate * (6 if not args else 2))
                self.assertGreater(max(abs(v) for f in frames for v in f), 0.1)

    def test_help_names_every_option(self):
        result = run('--help')
        self.assertRendered(result)
        for option in ('--program', '--set', '--state', '--save-state', '--rate', '--block', '--tail',
                       '--bits', '--list', '--programs', '--describe', '--plugin', '--output',
                       '--length', '--tempo', '--no-render', '--quiet'):
            self.assertIn(option, result.stdout)


if __name__ == '__main__':
    unittest.main(verbosity=2)
