#!/usr/bin/env python3
"""The parameter guide against the built plug-in: every parameter of the descriptor has its
sentence and no sentence names a parameter that does not exist; the guide the build wrote names
every parameter (name and id) and every program; the copy in the tree equals it; and the
generator refuses notes that miss a parameter or name one that does not exist.

Usage: check_parameter_guide.py GENERATOR DESCRIPTOR.json NOTES GENERATED.md COMMITTED.md
"""
import difflib
import json
import os
import subprocess
import sys
import tempfile
import unittest

# The product's counts, as the build read them from its tables.
PARAMETERS, PROGRAMS = int(os.environ["TARNWEL_PARAMETERS"]), int(os.environ["TARNWEL_PROGRAMS"])
GENERATOR, DESCRIPTOR, NOTES, GENERATED, COMMITTED = sys.argv[1:6]
del sys.argv[1:6]
sys.path.insert(0, os.path.dirname(GENERATOR))
import parameter_guide  # noqa: E402


class ParameterGuide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DESCRIPTOR, encoding='utf-8') as f:
            cls.descriptor = json.load(f)
        with open(GENERATED, encoding='utf-8') as f:
            cls.guide = f.read()

    def test_every_parameter_has_its_sentence(self):
        notes = parameter_guide.load_notes(NOTES)
        ids = [p['id'] for p in self.descriptor['params']]
        self.assertEqual(len(ids), PARAMETERS)
        self.assertEqual(sorted(notes), sorted(ids))
        for label, sentence in notes.values():
            self.assertTrue(sentence.endswith('.'), sentence)

    def test_the_guide_names_every_parameter_and_program(self):
        for p in self.descriptor['params']:
            with self.subTest(id=p['id']):
                self.assertIn(f'| {p["index"]} | {p["name"]} | `{p["id"]}` |', self.guide)
        self.assertEqual(len(self.descriptor['programs']), PROGRAMS)
        for index, program in enumerate(self.descriptor['programs']):
            self.assertIn(f'| {index} | {program["name"]} | ', self.guide)

    def test_the_committed_guide_is_the_generated_one(self):
        with open(COMMITTED, encoding='utf-8') as f:
            committed = f.read()
        if committed != self.guide:
            diff = ''.join(difflib.unified_diff(committed.splitlines(True), self.guide.splitlines(True),
                                                'docs/parameters.md', 'generated'))
            self.fail(f'docs/parameters.md is stale: copy {GENERATED} over it\n{diff}')

    def test_notes_that_miss_or_invent_a_parameter_are_refused(self):
        with open(NOTES, encoding='utf-8') as f:
            lines = f.read().splitlines()
        cases = (('missing for rvdec', [l for l in lines if not l.startswith('rvdec ')]),
                 ('no such parameter rvwarp', lines + ['rvwarp | warp | Bends the room.']),
                 ('a second note for out', lines + ['out | level | Again.']),
                 ('expected "id | label | sentence"', lines + ['econ: on']))
        with tempfile.TemporaryDirectory() as scratch:
            for message, text in cases:
                with self.subTest(message=message):
                    notes = os.path.join(scratch, 'notes.txt')
                    out = os.path.join(scratch, 'parameters.md')
                    with open(notes, 'w', encoding='utf-8') as f:
                        f.write('\n'.join(text) + '\n')
                    result = subprocess.run([sys.executable, GENERATOR, DESCRIPTOR, notes, out],
                                            capture_output=True, text=True)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(message, result.stderr)
                    self.assertFalse(os.path.exists(out))


if __name__ == '__main__':
    unittest.main(verbosity=2)
