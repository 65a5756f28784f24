#!/usr/bin/env python3
"""The demo page as a browser shows it: a short demo is rendered into a new directory, then
headless Chromium loads index.html. The page must load, show 17 pictures (each decoded, with a
width: the page's own load handler counts them) and every audio element's file must exist.
A screenshot is left at SCREENSHOT for a person to look at.

Usage: demo_page_test.py TOOL DEMO_PAGE_SCRIPT SCREENSHOT
"""
import html.parser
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


class PageParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.images, self.audio, self.loaded, self.title, self._in_title = [], [], None, '', False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == 'img':
            self.images.append(attrs.get('src'))
        elif tag == 'audio':
            self.audio.append(attrs.get('src'))
        elif attrs.get('id') == 'pictures':
            self.loaded = attrs.get('data-loaded')
        self._in_title = tag == 'title'

    def handle_data(self, data):
        if self._in_title:
            self.title += data

    def handle_endtag(self, tag):
        self._in_title = False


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
        subprocess.run([sys.executable, SCRIPT, '--tool', TOOL, '--out', cls.out, '--length', '1.5',
                        '--tail', '0.5'], check=True, timeout=300)
        cls.url = 'file://' + os.path.join(cls.out, 'index.html')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_page_loads_with_17_pictures_and_every_audio_file(self):
        result = chromium('--virtual-time-budget=10000', '--dump-dom', self.url,
                          profile=os.path.join(self.dir, 'profile-dom'))
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        page = PageParser()
        page.feed(result.stdout)
        self.assertEqual(page.title, 'Tarnwel: the factory programs')
        self.assertEqual(len(page.images), 17)
        self.assertEqual(page.loaded, '17')  # decoded by the browser, not only listed
        self.assertEqual(len(page.audio), 17)
        for src in page.audio + page.images:
            with self.subTest(src=src):
                path = os.path.join(self.out, urllib.parse.unquote(src))
                self.assertTrue(os.path.isfile(path), path)
        for src in page.audio:
            with open(os.path.join(self.out, urllib.parse.unquote(src)), 'rb') as f:
                head = f.read(12)
            self.assertEqual((head[:4], head[8:12]), (b'RIFF', b'WAVE'), src)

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
