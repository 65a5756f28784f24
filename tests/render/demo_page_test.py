#!/usr/bin/env python3
"""The demo page as a user gets it: the full demo is rendered into a new directory, which must
stay under 12 MB; the page starts with the dry reference (its own picture and recording), and
every program says in words what it sets, as the parameter guide words it from the descriptor.
Headless Chromium then loads index.html#check from the disk: every picture decoded, every FLAC
recording's metadata read, and the A/B switch keeping the playback position (the page's own
check). A screenshot is left at SCREENSHOT for a person to look at.

Usage: demo_page_test.py TOOL DEMO_PAGE_SCRIPT SCREENSHOT
"""
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

TOOL, SCRIPT, SCREENSHOT = sys.argv[1:4]
del sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(SCRIPT)))
import parameter_guide  # noqa: E402

LIMIT = 12_000_000  # bytes for the whole folder


class PageParser(html.parser.HTMLParser):
    """Sections in order: class, title, settings text, picture, recordings, time span."""

    def __init__(self):
        super().__init__()
        self.sections, self.title, self.status, self._text = [], '', {}, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == 'section':
            self.sections.append({'kind': attrs.get('class'), 'seconds': attrs.get('data-seconds'),
                                  'title': '', 'settings': '', 'images': [], 'audio': []})
        elif tag == 'img' and self.sections:
            self.sections[-1]['images'].append((attrs.get('src'), attrs.get('width'), attrs.get('height')))
        elif tag == 'audio' and self.sections:
            self.sections[-1]['audio'].append((attrs.get('class'), attrs.get('src')))
        elif attrs.get('id') == 'status':
            self.status = attrs
        if tag == 'title':
            self._text = 'title'
        elif tag == 'h2':
            self._text = 'h2'
        elif tag == 'p' and attrs.get('class') == 'settings':
            self._text = 'settings'

    def handle_data(self, data):
        if self._text == 'title':
            self.title += data
        elif self._text == 'h2':
            self.sections[-1]['title'] += data
        elif self._text == 'settings':
            self.sections[-1]['settings'] += data

    def handle_endtag(self, tag):
        self._text = None


def chromium(*args, profile):
    browser = shutil.which('chromium') or shutil.which('chromium-browser')
    if browser is None:
        raise unittest.SkipTest('chromium is not installed (scripts/setup installs it)')
    flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', f'--user-data-dir={profile}']
    if os.geteuid() == 0:
        flags.append('--no-sandbox')  # Chromium refuses to start its sandbox as root
    return subprocess.run([browser, *flags, *args], capture_output=True, text=True, timeout=120)


class DemoPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='demo-page-test-')
        cls.out = os.path.join(cls.dir, 'demo')
        subprocess.run([sys.executable, SCRIPT, '--tool', TOOL, '--out', cls.out], check=True, timeout=300)
        cls.url = 'file://' + os.path.join(cls.out, 'index.html')
        with open(os.path.join(cls.out, 'index.html'), encoding='utf-8') as f:
            cls.page = PageParser()
            cls.page.feed(f.read())
        cls.descriptor = json.loads(subprocess.run([TOOL, '--describe'], capture_output=True, text=True,
                                                   check=True).stdout)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_the_folder_stays_under_the_size_limit(self):
        total = sum(os.path.getsize(os.path.join(self.out, name)) for name in os.listdir(self.out))
        self.assertLess(total, LIMIT)
        self.assertFalse([name for name in os.listdir(self.out) if name.endswith('.wav')])

    def test_dry_reference_first_then_every_program_on_one_time_span(self):
        sections = self.page.sections
        self.assertEqual(len(sections), 18)
        dry = sections[0]
        self.assertEqual((dry['kind'], dry['title']), ('dry', 'Dry: the demo signal'))
        self.assertEqual(dry['images'][0][0], 'dry.png')
        self.assertEqual(dry['audio'], [('program', 'dry.flac')])
        for index, section in enumerate(sections[1:]):
            with self.subTest(program=index):
                self.assertEqual(section['kind'], 'program')
                self.assertIn(('dry', 'dry.flac'), section['audio'])  # the B of its A/B switch
        # One span and one picture size for all: the pictures line up with each other.
        self.assertEqual(len({s['seconds'] for s in sections}), 1)
        self.assertEqual(len({s['images'][0][1:] for s in sections}), 1)
        for section in sections:
            for src in [image[0] for image in section['images']] + [audio[1] for audio in section['audio']]:
                path = os.path.join(self.out, urllib.parse.unquote(src))
                self.assertTrue(os.path.isfile(path), path)
                with open(path, 'rb') as f:
                    self.assertIn(f.read(4), (b'fLaC', b'\x89PNG'), src)

    def test_each_program_says_what_it_sets(self):
        notes = parameter_guide.load_notes(os.path.join(os.path.dirname(SCRIPT), '..', 'docs',
                                                        'parameter_notes.txt'))
        programs = self.descriptor['programs']
        for index, (program, section) in enumerate(zip(programs, self.page.sections[1:])):
            with self.subTest(program=program['name']):
                self.assertEqual(section['title'], f'{index:02d} \u00b7 {program["name"]}')
                self.assertEqual(section['settings'],
                                 parameter_guide.settings_text(self.descriptor, program, notes))
        settings = {s['title'][5:]: s['settings'] for s in self.page.sections[1:]}
        self.assertEqual(settings['Cathedral'], 'Reverb: Cathedral, decay 9.0 s, pre-delay 35 ms, '
                                                'damping 40 %, mix 38 %')
        self.assertEqual(settings['Runaway Echo'], 'Echo: on, rate 160 ms, intensity 100 %, '
                                                   'tape saturation 70 %, volume 45 %; Reverb: off')

    def test_page_in_the_browser_shows_everything_and_switches_in_place(self):
        # Media metadata loads in real time while the budget runs in virtual time, so on a loaded
        # machine the DOM can be dumped before every recording has settled (the A/B check then
        # has not run yet). A recording that fails settles too, so retrying hides no fault.
        for attempt in range(4):
            result = chromium('--virtual-time-budget=15000', '--dump-dom', self.url + '#check',
                              profile=os.path.join(self.dir, f'profile-dom-{attempt}'))
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])
            page = PageParser()
            page.feed(result.stdout)
            if page.status.get('data-ab'):
                break
            print(f'demo page: DOM dumped before the A/B check settled (status {page.status}); '
                  'retrying', file=sys.stderr)
        self.assertEqual(page.title, 'Tarnwel: the factory programs')
        audio = sum(len(s['audio']) for s in page.sections)
        self.assertEqual(page.status.get('data-pictures'), '18')  # decoded, not only listed
        self.assertEqual(page.status.get('data-audio'), str(audio))
        self.assertEqual(page.status.get('data-ab'), 'ok')

    def test_screenshot(self):
        if os.path.exists(SCREENSHOT):
            os.remove(SCREENSHOT)
        result = chromium('--hide-scrollbars', '--window-size=1900,1400', f'--screenshot={SCREENSHOT}',
                          self.url, profile=os.path.join(self.dir, 'profile-shot'))
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        with open(SCREENSHOT, 'rb') as f:
            head = f.read(24)
        self.assertEqual(head[:8], b'\x89PNG\r\n\x1a\n')
        self.assertEqual(struct.unpack('>II', head[16:24]), (1900, 1400))


if __name__ == '__main__':
    unittest.main(verbosity=2)
