#!/usr/bin/env python3
"""tarnwel-render's rules for the files it touches, the plug-in it loads and what it tells the
user: nothing the user did not mean to lose, nothing planted, no silent surprise.

Cases that depend on who runs the tool run as root and again as `nobody` (setpriv), in folders
both may write; cases that need root to set up (device nodes, other users' files) say so and
skip without it. The helpers and the plug-ins are those of render_tool_test.py.
Usage: render_rules_test.py TOOL TARNWEL_SO GAIN_SO NO_ENTRY_SO PRESET_DIR
"""
import math
import os
import random
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_tool_test as base  # noqa: E402  (reads the same arguments)
from render_tool_test import (GAIN, IS_ROOT, PRESETS, TARNWEL, TOOL, ToolCase, peak_db,  # noqa: E402
                              read_audio, read_bytes, read_wav, signal_frames, write_wav)

DRAGONFLY_HALL = '/usr/lib/lxvst/DragonflyHallReverb-vst.so'
LSP_DELAY = '/usr/lib/vst/lsp-plugins/comp-delay-stereo.so'
ZAM_DELAY = '/usr/lib/vst/ZamDelay-vst.so'
NOBODY = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups']
CAN_DROP = IS_ROOT and shutil.which('setpriv') is not None


def nobody_ids():
    import grp
    import pwd
    return pwd.getpwnam('nobody').pw_uid, grp.getgrnam('nogroup').gr_gid


def unused_block_major():
    """A block device major number no driver has here: opening such a node cannot reach a disk."""
    with open('/proc/devices') as f:
        text = f.read()
    used = {int(line.split()[0]) for line in text.split('Block devices:')[1].splitlines() if line.strip()}
    return next((m for m in range(240, 255) if m not in used), None)


class RulesCase(ToolCase):
    """A ToolCase whose folders `nobody` may use too."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)
        os.chmod(self.tmp, 0o777)

    def tool(self, *args, user='root', foreign=False, **kwargs):
        env = self.env
        if foreign:
            env = dict(env, ASAN_OPTIONS=':'.join(filter(None, [env.get('ASAN_OPTIONS'),
                                                                 'detect_leaks=0'])))
        prefix = NOBODY if user == 'nobody' else []
        streams = {'stderr': subprocess.PIPE} if 'stdout' in kwargs else {'capture_output': True}
        return subprocess.run([*prefix, TOOL, *args], cwd=self.dir, env=env, text=True,
                              timeout=kwargs.pop('timeout', 120), **streams, **kwargs)

    def users(self):
        return ['root', 'nobody'] if CAN_DROP else ['root' if IS_ROOT else 'user']

    def assertOneLine(self, result, status, message):
        self.assertEqual(result.returncode, status, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(message, lines[0])

    def snapshot(self):
        """Every name in the test folder with its bytes (or link target) and mode."""
        state = {}
        for name in sorted(os.listdir(self.dir)):
            path = self.path(name)
            info = os.lstat(path)
            body = (os.readlink(path) if stat.S_ISLNK(info.st_mode) else
                    read_bytes(path) if stat.S_ISREG(info.st_mode) else None)
            state[name] = (info.st_mode, info.st_uid, body)
        return state

    def tone(self, name='take.wav', seconds=0.1):
        write_wav(self.path(name), 44100, signal_frames(44100, seconds, 2), 16)
        os.chmod(self.path(name), 0o644)
        return name


class NothingLost(RulesCase):
    def test_a_run_naming_one_file_twice_touches_nothing(self):
        take = self.tone()
        os.symlink(take, self.path('take-link'))  # no audio extension: only the inode tells
        os.link(self.path(take), self.path('hard.wav'))
        shutil.copy(os.path.join(PRESETS, 'Cathedral.fxp'), self.path('room.fxp'))
        shutil.copy(os.path.join(PRESETS, 'Cathedral.fxp'), self.path('blk'))
        os.mkdir(self.path('sub'))
        os.chmod(self.path('sub'), 0o777)
        # (arguments, message); nothing may change in the folder, whoever runs it.
        cases = [
            ([take, '--save-state', take, '-o', 'wet.wav'], 'presets are .fxp (a program), .fxb'),
            ([take, '--save-state', take, '--no-render'], 'names an audio file'),
            ([take, '--save-state', 'x.FLAC', '-o', 'wet.wav'], 'names an audio file'),
            (['--save-state', 'x.mp3', '--no-render'], 'names an audio file'),
            ([take, '--save-state', 'take-link', '-o', 'wet.wav'],
             "the state file to save 'take-link' and the input 'take.wav' are the same file"),
            ([take, '--save-state', 'take-link', '--no-render'], 'are the same file'),
            ([take, '-o', 'hard.wav'], "the output 'hard.wav' and the input 'take.wav' are the same"),
            ([take, '--save-state', 'wet', '-o', 'sub/../wet'],
             "the output 'sub/../wet' and the state file to save 'wet' are the same file"),
            (['--state', 'blk', '-o', 'blk'],
             "the output 'blk' and the state file to load 'blk' are the same file"),
            (['--state', 'take-link', '-o', 'take.wav'], "the output 'take.wav' and the state file"),
        ]
        for user in self.users():
            for args, message in cases:
                with self.subTest(user=user, args=args):
                    before = self.snapshot()
                    result = self.tool(*args, user=user)
                    self.assertOneLine(result, 2, message)
                    self.assertEqual(self.snapshot(), before)
        # Saving the loaded preset again is meant: it is not refused.
        self.assertEqual(self.tool('--state', 'room.fxp', '--set', 'rvdec=6', '--save-state', 'room.fxp',
                                   '--no-render').returncode, 0)
        self.assertNotEqual(read_bytes(self.path('room.fxp')),
                            read_bytes(os.path.join(PRESETS, 'Cathedral.fxp')))

    def test_no_disk_is_written_and_no_file_gets_a_second_header(self):
        take = self.tone()
        cases = []  # (name, output argument, stdout opened as, message)
        if IS_ROOT and unused_block_major() is not None:
            # A node for a block device no driver serves: even opened, it would reach no disk.
            os.mknod(self.path('disk'), stat.S_IFBLK | 0o666, os.makedev(unused_block_major(), 0))
            cases += [('-o a block device', ['-o', 'disk'], None, 'it is a block device'),
                      ('--save-state to it', ['--save-state', 'disk', '--no-render'], None,
                       'it is a block device')]
        if IS_ROOT:
            # Standard output on a loop device, opened read-only: nothing could be written to it.
            os.mknod(self.path('loop'), stat.S_IFBLK | 0o444, os.makedev(7, 0))
            cases.append(('standard output on a block device', ['-o', '-'], ('loop', 'rb'),
                          'standard output is a block device'))
        with open(self.path('old.wav'), 'wb') as f:
            f.write(b'RIFF old audio')
        cases += [('>> to a file with bytes', ['-o', '-'], ('old.wav', 'ab'), 'already holds 14 bytes'),
                  ('> after a seek', ['-o', '-'], ('old.wav', 'r+b'), 'already holds 14 bytes')]
        for user in self.users():
            for name, args, stdout, message in cases:
                with self.subTest(user=user, case=name):
                    before = self.snapshot()
                    try:
                        handle = open(self.path(stdout[0]), stdout[1]) if stdout else None
                    except OSError as error:
                        self.skipTest(f'{stdout[0]} cannot be opened here: {error}')
                    try:
                        if handle and stdout[1] == 'r+b':
                            handle.seek(14)
                        result = self.tool('--plugin', GAIN, take, *args, user=user,
                                           stdout=handle or subprocess.PIPE)
                    finally:
                        if handle:
                            handle.close()
                    self.assertOneLine(result, 2, message)
                    self.assertEqual(self.snapshot(), before)
        # ">>" to an empty file is a stream like any other: a WAV that reads back whole.
        with open(self.path('empty.wav'), 'ab') as handle:
            result = self.tool('--plugin', GAIN, take, '-o', '-', stdout=handle)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_audio(self.path('empty.wav'))[3], 2)

    def test_replaced_files_keep_who_may_read_them(self):
        if not IS_ROOT:
            self.skipTest("other users' files need root to make; CI runs as root")
        uid, gid = nobody_ids()
        take = self.tone()
        # (runs as, file's owner, its mode, output or state, status, owner after, mode after)
        cases = [
            ('root', 'nobody', 0o640, 'audio', 0, 'nobody', 0o640),
            ('root', 'nobody', 0o600, 'state', 0, 'nobody', 0o600),
            ('root', 'root', 0o444, 'audio', 0, 'root', 0o444),  # root writes it, as cp does
            ('nobody', 'nobody', 0o600, 'state', 0, 'nobody', 0o600),
            ('nobody', 'nobody', 0o640, 'audio', 0, 'nobody', 0o640),
            ('nobody', 'root', 0o444, 'audio', 2, 'root', 0o444),
            ('nobody', 'root', 0o444, 'state', 2, 'root', 0o444),
            ('nobody', 'root', 0o666, 'audio', 0, 'nobody', 0o666),  # the owner cannot be kept
        ]
        owners = {'root': (0, 0), 'nobody': (uid, gid)}
        for number, (user, owner, mode, kind, status, owner_after, mode_after) in enumerate(cases):
            with self.subTest(case=number, user=user, owner=owner, mode=oct(mode), kind=kind):
                if user == 'nobody' and not CAN_DROP:
                    self.skipTest('setpriv is missing')
                name = f'file{number}' + ('.wav' if kind == 'audio' else '.fxp')
                with open(self.path(name), 'wb') as f:
                    f.write(b'old')
                os.chown(self.path(name), *owners[owner])
                os.chmod(self.path(name), mode)
                args = (['--plugin', GAIN, take, '-o', name] if kind == 'audio' else
                        ['--save-state', name, '--no-render'])
                result = self.tool(*args, user=user)
                if status:
                    self.assertOneLine(result, 2, 'permission denied')
                    self.assertEqual(read_bytes(self.path(name)), b'old')
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertNotEqual(read_bytes(self.path(name)), b'old')
                info = os.stat(self.path(name))
                self.assertEqual((info.st_uid, info.st_gid), owners[owner_after])
                self.assertEqual(stat.S_IMODE(info.st_mode), mode_after)
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith('.')], [])
        # A new file gets what the umask gives, as a plain create.
        result = subprocess.run(['sh', '-c', 'umask 027 && exec "$@"', 'sh', TOOL, '--plugin', GAIN, take,
                                 '-o', 'new.wav'], cwd=self.dir, env=self.env, capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.path('new.wav')).st_mode), 0o640)

    def test_file_size_limit_and_longest_names(self):
        noise = random.Random(20)
        take = 'noise.wav'  # 1 s that no codec shrinks below the limit
        write_wav(self.path(take), 44100, [(noise.uniform(-0.5, 0.5), noise.uniform(-0.5, 0.5))
                                           for _ in range(44100)], 16)
        os.chmod(self.path(take), 0o644)
        limit = 64 * 1024

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for user in self.users():
            for args in (['-o', 'big.wav'], ['-o', 'big.flac'], ['--bits', '16', '-o', 'big.aiff']):
                with self.subTest(user=user, args=args):
                    before = self.snapshot()
                    result = self.tool('--plugin', GAIN, take, *args, user=user, preexec_fn=limited)
                    self.assertOneLine(result, 2, 'the file-size limit was reached (ulimit -f)')
                    self.assertEqual(self.snapshot(), before)
        # The temporary name adds 8 bytes; the longest names a file system takes still work.
        for length in (247, 248, 251, 255):
            with self.subTest(name_bytes=length):
                name = 'n' * (length - 4) + '.wav'
                result = self.tool('--plugin', GAIN, take, '-o', name, '-q')
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_audio(self.path(name))[3], 2)
                os.remove(self.path(name))
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith('.')], [])


class NothingPlanted(RulesCase):
    def test_default_plugin_is_found_only_beside_the_tool(self):
        """A tarnwel.so in the home folder, the current folder or a prefix's neighbour is never
        loaded: run from the build tree the tool loads its build's plug-in, and a copy installed
        in PREFIX/bin loads PREFIX/lib/vst/tarnwel.so or nothing."""
        take = self.tone()
        home = self.path('home')
        for planted in (os.path.join(home, '.vst'), self.dir, self.path('prefix')):
            os.makedirs(planted, exist_ok=True)
            shutil.copy(GAIN, os.path.join(planted, 'tarnwel.so'))
        os.makedirs(self.path('prefix/bin'))
        shutil.copy(TOOL, self.path('prefix/bin/tarnwel-render'))
        env = dict(self.env, HOME=home, LD_DEBUG='files')
        installed = self.path('prefix/bin/tarnwel-render')
        # (tool, status, effect named in the summary or message)
        cases = [(TOOL, 0, 'through Tarnwel'), (installed, 2, 'cannot find the plug-in tarnwel.so')]
        for tool, status, message in cases:
            with self.subTest(tool=tool):
                result = subprocess.run([tool, take, '-o', 'out.wav', '--tail', '0'], cwd=self.dir, env=env,
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, status, result.stderr)
                said = [line for line in result.stderr.splitlines() if not line.lstrip().startswith(
                    tuple('0123456789'))]  # LD_DEBUG lines start with the process id
                self.assertIn(message, '\n'.join(said))
                loaded = [line.split('file=')[1].split()[0] for line in result.stderr.splitlines()
                          if 'dynamically loaded by' in line]
                self.assertEqual([os.path.realpath(p) for p in loaded],
                                 [os.path.realpath(TARNWEL)] if status == 0 else [])
        os.makedirs(self.path('prefix/lib/vst'))
        shutil.copy(TARNWEL, self.path('prefix/lib/vst/tarnwel.so'))
        result = subprocess.run([installed, take, '-o', 'out.wav', '--tail', '0'], cwd=self.dir, env=env,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        loaded = [line.split('file=')[1].split()[0] for line in result.stderr.splitlines()
                  if 'dynamically loaded by' in line]
        self.assertEqual([os.path.realpath(p) for p in loaded],
                         [os.path.realpath(self.path('prefix/lib/vst/tarnwel.so'))])


def elf_header(wide, machine):
    """The first bytes of an ELF shared object for another machine: enough for the tool to tell."""
    ident = b'\x7fELF' + bytes([2 if wide else 1, 1, 1]) + bytes(9)
    return ident + struct.pack('<HHI', 3, machine, 1) + bytes(64)


class NoSilentSurprise(RulesCase):
    def skip_unless(self, plugin):
        if not os.path.exists(plugin):
            self.skipTest(f'{plugin} is not installed (scripts/setup installs it)')

    def test_auto_tail_waits_out_a_foreign_delay(self):
        """ZamDelay reports no tail: a 720 ms delay at 50 % feedback repeats for ten seconds, and
        the render must hold all of it, ending at the last repeat above -90 dBFS."""
        self.skip_unless(ZAM_DELAY)
        rate = 44100
        hit = [(0.9 * (1 - i / 2205), -0.9 * (1 - i / 2205)) for i in range(2205)]
        write_wav(self.path('hit.wav'), rate, hit, 'float')
        result = self.tool('--plugin', ZAM_DELAY, '--set', 'Time=720', '--set', 'Feedback=0.5',
                           'hit.wav', '-o', 'echo.wav', foreign=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, _, _, _, frames = read_wav(self.path('echo.wav'))
        self.assertGreater(len(frames), 9.5 * rate)
        self.assertLess(len(frames), 13 * rate)
        end = [v for frame in frames[-256:] for v in frame]
        self.assertGreater(peak_db(end), -90)  # the quiet stretch after it is not written
        self.assertLess(peak_db(end), -60)

    def test_set_takes_the_value_as_the_plugin_displays_it(self):
        # (plug-in, setting, parameter row, shown value, warning or error)
        cases = [
            (DRAGONFLY_HALL, 'Decay=0.7', 15, '0.700000 s', None),
            (DRAGONFLY_HALL, 'decay=2500 ms', 15, '2.500000 s', None),
            (DRAGONFLY_HALL, 'Dry Level=50', 0, '50.000000 %', None),
            (DRAGONFLY_HALL, '0=0.5', 0, '0.500000 %', '0.5 % \u2014 did you mean 50 %?'),
            (DRAGONFLY_HALL, 'Size=100', 3, '60.000000 m', 'outside the range 10.000000 .. 60.000000 m'),
            (DRAGONFLY_HALL, 'Decay=-3dB', None, 'it displays a number s', None),
            (DRAGONFLY_HALL, 'Decay=loud', None, "shows no value 'loud'", None),
            (LSP_DELAY, 'dry=-6', 8, '-6.00 dB', None),
            (LSP_DELAY, 'dry=0.5', 8, '0.50 dB', None),
            (LSP_DELAY, 'mode=TIME', 1, 'Time', None),
            (LSP_DELAY, 'time=0.25 s', 7, '250 ms', None),
            (ZAM_DELAY, 'Time=720', 1, '720.000000 ms', None),
            (ZAM_DELAY, 'Divisor=4', 4, '4', None),
            (ZAM_DELAY, 'Feedback=0.5', 7, '0.500000', None),
            (GAIN, 'Gain=0.25', 0, '0.250 x', None),  # the plug-in reads this text itself
            (GAIN, 'Gain=2', 0, '1.000 x', 'outside the range 0.000 .. 1.000'),
            (GAIN, 'Spread=50', None, 'has a display that does not run one way from 0 to 1', None),
        ]
        for plugin, setting, row, shown, note in cases:
            with self.subTest(plugin=os.path.basename(plugin), setting=setting):
                self.skip_unless(plugin)
                result = self.tool('--plugin', plugin, '--set', setting, '--list', foreign=True)
                if row is None:
                    self.assertOneLine(result, 2, shown)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                line = result.stdout.splitlines()[1 + row]
                self.assertTrue(line.rstrip().endswith(shown), line)
                if note:
                    self.assertIn(note, result.stderr)
                else:
                    self.assertEqual(result.stderr, '')
        # The summary says what was set, as the plug-in shows it.
        self.skip_unless(DRAGONFLY_HALL)
        self.tone()
        result = self.tool('--plugin', DRAGONFLY_HALL, '--set', 'Decay=0.7', '--setn', 'Dry Level=1',
                           '--set', 'rvdec=1', 'take.wav', '-o', 'out.wav', '--tail', '0', foreign=True)
        self.assertOneLine(result, 2, "unknown parameter 'rvdec'")
        result = self.tool('--plugin', DRAGONFLY_HALL, '--set', 'Decay=0.7', '--setn', 'Dry Level=1',
                           'take.wav', '-o', 'out.wav', '--tail', '0', foreign=True)
        self.assertOneLine(result, 0, '; set Decay=0.700000 s, Dry Level=100.000000 %')

    def test_pcm_output_warns_when_it_clips_and_16_bits_are_dithered(self):
        rate = 44100
        frames = write_wav(self.path('hot.wav'), rate,
                           [(2.5 * (i % 100) / 100 - 1.25, 0.001 * (i % 7)) for i in range(rate // 10)],
                           'float')
        loud = sum(1 for f in frames for v in f if abs(v) > 1.0)
        peak = f'+{20 * math.log10(max(abs(v) for f in frames for v in f)):.1f} dBFS'

        # (gain, bits, more arguments, clip warning, largest distance in 16-bit steps from the
        # sample rounded, None for no check).
        cases = [
            ('1', '16', [], True, 1),
            ('1', '24', [], True, None),
            ('1', '32', [], False, None),
            ('0.5', '16', [], False, 1),  # a triangular dither of one step either side
            ('0.5', '16', ['--no-dither'], False, 0),
        ]
        renders = {}
        for gain, bits, more, warns, error in cases:
            with self.subTest(gain=gain, bits=bits, more=more):
                out = f'out-{gain}-{bits}-{len(more)}.wav'
                result = self.tool('--plugin', GAIN, '--set', f'Gain={gain}', '--bits', bits, *more,
                                   'hot.wav', '-o', out)
                self.assertEqual(result.returncode, 0, result.stderr)
                if warns:
                    self.assertIn(f'the peak is {peak}, above full scale', result.stderr)
                    self.assertIn(f'{loud} samples were clipped in the {bits}-bit output', result.stderr)
                else:
                    self.assertNotIn('clipped', result.stderr)
                got = read_audio(self.path(out))[4]
                renders[out] = got
                if error is not None:
                    want = [float(gain) * v for f in frames for v in f]
                    worst = max(abs(round(g * 32768) - math.floor(w * 32768 + 0.5))
                                for g, w in zip(got, want) if abs(w) < 0.99)
                    self.assertEqual(worst, error)
        dithered, plain = renders['out-0.5-16-0.wav'], renders['out-0.5-16-1.wav']
        self.assertNotEqual(dithered, plain)
        # A near-silent channel shows it: rounding alone leaves it at the few values it had.
        self.assertGreater(len(set(dithered[1::2])), len(set(plain[1::2])))
        # The same render gives the same bytes.
        self.tool('--plugin', GAIN, '--set', 'Gain=0.5', '--bits', '16', 'hot.wav', '-o', 'again.wav')
        self.assertEqual(read_bytes(self.path('again.wav')), read_bytes(self.path('out-0.5-16-0.wav')))

    def test_times_and_rates_take_units_and_any_case(self):
        self.tone(seconds=1.0)
        # (arguments, frames expected or the error)
        cases = [
            (['--tail', '2s'], 44100 + 88200), (['--tail', '250 ms'], 44100 + 11025),
            (['--tail', '0.5S'], 44100 + 22050), (['--length', '0.5s', '--tail', '0'], 22050),
            (['--length', '100ms', '--tail', '0'], 4410), (['--tail', 'AUTO'], 44100),
            (['--tail', '2sec'], "--tail expects 'auto' or 0 to 3600 seconds"),
            (['--tail', 'inf'], '--tail expects'), (['--length', '-1s'], '--length expects'),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.tool('--plugin', GAIN, 'take.wav', '-o', 'out.wav', *args)
                if isinstance(expected, str):
                    self.assertOneLine(result, 2, expected)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(read_wav(self.path('out.wav'))[4]), expected)
        for rate, expected in (('48k', 48000), ('44.1 kHz', 44100), ('96000Hz', 96000), ('8000', 8000),
                               ('44.1', '--rate expects a whole number of hertz'),
                               ('48 kbit', '--rate expects a sample rate')):
            with self.subTest(rate=rate):
                result = self.tool('--plugin', GAIN, '--rate', rate, '--length', '0.1', '--tail', '0',
                                   '-o', 'demo.wav')
                if isinstance(expected, str):
                    self.assertOneLine(result, 2, expected)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_wav(self.path('demo.wav'))[0], expected)

    def test_a_saved_program_carries_the_name_of_what_was_loaded(self):
        cathedral = os.path.join(PRESETS, 'Cathedral.fxp')
        # (settings, name in the saved .fxp)
        cases = [
            ([], 'Plate'),
            (['--state', cathedral], 'Cathedral'),
            (['--state', cathedral, '--set', 'rvdec=9'], 'Cathedral'),
            (['--state', cathedral, '--program', 'hall'], 'Hall'),
            # The program is applied after the state, whatever the order typed.
            (['--program', '12', '--state', cathedral], 'Runaway Echo'),
            (['--state', cathedral, '--name', 'My Big Room'], 'My Big Room'),
            (['--name', 'A name longer than the twenty-seven bytes'], 'A name longer than the twen'),
        ]
        for settings, name in cases:
            with self.subTest(settings=settings):
                result = self.tool(*settings, '--save-state', 'saved.fxp', '--no-render')
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_bytes(self.path('saved.fxp'))[28:56].rstrip(b'\0').decode(), name)
        # The plug-in's own programs keep their names, in what it lists and in a bank saved now.
        result = self.tool('--state', cathedral, '--save-state', 'bank.fxb', '--programs')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.tool('--programs').stdout)
        result = self.tool('--state', 'bank.fxb', '--save-state', 'again.fxp', '--no-render')
        self.assertEqual(read_bytes(self.path('again.fxp'))[28:56].rstrip(b'\0').decode(), 'Plate')

    def test_each_problem_is_told_in_one_line_of_its_own(self):
        take = self.tone()
        with open(self.path('arm64.so'), 'wb') as f:
            f.write(elf_header(True, 183))
        with open(self.path('armhf.so'), 'wb') as f:
            f.write(elf_header(False, 40))
        with open(self.path('text.so'), 'w') as f:
            f.write('not a library\n')
        with open(self.path('broken.mp3'), 'wb') as f:
            f.write(b'ID3\x03\x00\x00\x00\x00\x00\x00' + b'\xff\xfb\x90\x64' + os.urandom(4000))
        with open(self.path('notes.wav'), 'w') as f:
            f.write('shopping list\n' * 10)
        with open(self.path('secret.wav'), 'wb') as f:
            f.write(read_bytes(self.path(take)))
        os.chmod(self.path('secret.wav'), 0o600)
        # (user, arguments, message, words that must not reach the user)
        cases = [
            ('root', ['--plugin', 'arm64.so', take], "'arm64.so': it is a 64-bit ARM library; this tool runs on x86-64", []),
            ('root', ['--plugin', 'armhf.so', take], 'is a 32-bit ARM library; this tool runs on', []),
            ('root', ['--plugin', 'text.so', take], 'is not a shared library', ['invalid ELF header']),
            ('root', ['broken.mp3'], "cannot read input 'broken.mp3'", ['MPEG', 'mpg123', 'rror :']),
            ('root', ['notes.wav'], "cannot read input 'notes.wav': not audio in a format", ['System error']),
            ('nobody', ['secret.wav'], "cannot read input 'secret.wav': permission denied", ['System error']),
            ('root', ['--state', 'nosuch.fxp', take], "cannot read state file 'nosuch.fxp': no such file", []),
        ]
        for user, args, message, hidden in cases:
            with self.subTest(user=user, args=args):
                if user == 'nobody' and not CAN_DROP:
                    self.skipTest('needs root and setpriv')
                result = self.tool(*args, '-o', 'out.wav', user=user)
                self.assertOneLine(result, 2, message)
                for word in hidden:
                    self.assertNotIn(word, result.stderr)
                self.assertFalse(os.path.exists(self.path('out.wav')))

    def test_fifos_and_streams_say_what_happened(self):
        self.tone()
        os.mkfifo(self.path('pipe.wav'))
        # A FIFO without a reader: one line says the tool waits, then the reader comes.
        proc = subprocess.Popen([TOOL, '--plugin', GAIN, 'take.wav', '-o', 'pipe.wav'], cwd=self.dir,
                                env=self.env, stderr=subprocess.PIPE, text=True)
        # The reader comes only once the tool has said that it waits: no race with a slow start.
        first = proc.stderr.readline()
        self.assertEqual(first, "tarnwel-render: waiting for a program to read the FIFO 'pipe.wav'\n")
        got = []
        reader = threading.Thread(target=lambda: got.append(read_bytes(self.path('pipe.wav'))))
        reader.start()
        _, err = proc.communicate(timeout=60)
        reader.join(30)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(len(err.splitlines()), 1, err)  # the summary
        self.assertEqual(got[0][:4], b'RIFF')
        # Stopped while audio goes to standard output, it does not claim that nothing was written.
        for output, said in (('-', 'standard output received the render only up to there'),
                             ('long.wav', 'no output file written')):
            with self.subTest(output=output):
                proc = subprocess.Popen([TOOL, '--tail', '3600', '-o', output], cwd=self.dir, env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                first = proc.stdout.read(4096) if output == '-' else None
                if output != '-':
                    deadline = time.time() + 20
                    while time.time() < deadline and not any(n.startswith('.long') for n in os.listdir(self.dir)):
                        time.sleep(0.02)
                proc.send_signal(2)
                threading.Thread(target=proc.stdout.read, daemon=True).start()
                err = proc.stderr.read().decode()
                proc.wait(30)
                self.assertEqual(proc.returncode, 130, err)
                self.assertIn(said, err)
                if first is not None:
                    self.assertEqual(first[:4], b'RIFF')

    def test_silence_from_a_sounding_input_is_named(self):
        self.tone()
        write_wav(self.path('quiet.wav'), 44100, [(0.0, 0.0)] * 4410, 16)
        # (plug-in, settings, input, warned)
        cases = [
            (GAIN, ['--set', 'Gain=0'], 'take.wav', True),
            (GAIN, ['--set', 'Gain=0'], 'quiet.wav', False),
            (GAIN, ['--set', 'Gain=0.5'], 'take.wav', False),
        ]
        for plugin, settings, source, warned in cases:
            with self.subTest(plugin=os.path.basename(plugin), settings=settings, source=source):
                result = self.tool('--plugin', plugin, *settings, source, '-o', 'out.wav', '--tail', '0')
                self.assertEqual(result.returncode, 0, result.stderr)
                if warned:
                    self.assertIn('warning: render_gain_plugin.so rendered only silence', result.stderr)
                else:
                    self.assertNotIn('silence', result.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
