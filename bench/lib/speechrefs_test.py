"""Tests of speechrefs.py: which pass counts for a clip of speech, where each group must pass,
the halves read from a manifest.

Usage: python3 bench/lib/speechrefs_test.py (ctest runs it)
"""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import speechrefs  # noqa: E402


class FirstPass(unittest.TestCase):
    CLIP = dict(onset=1.0, end=2.0)
    CASES = [  # (what, starts, seconds from the onset or None)
        ("none", [], None),
        ("before the onset only", [0.5], None),
        ("at the onset", [1.0], 0.0),
        ("in the speech", [1.25], 0.25),
        ("at the end and the slack", [2.0 + speechrefs.SLACK], 1.0 + speechrefs.SLACK),
        ("after the slack", [2.0 + speechrefs.SLACK + 0.01], None),
        ("the first that counts", [0.5, 1.25, 1.5], 0.25),
        ("in any order", [1.5, 1.25], 0.25),
    ]

    def test_cases(self):
        for what, starts, want in self.CASES:
            with self.subTest(what):
                got = speechrefs.first_pass(self.CLIP, starts)
                if want is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, want)


class MustPass(unittest.TestCase):
    def test_every_group_in_quiet_but_soft_ones_not_under_the_noisy_rooms_hiss(self):
        for group in speechrefs.GROUPS:
            for room in speechrefs.ROOMS:
                with self.subTest(group=group, room=room):
                    want = room == "quiet" or (room == "zeros" and group != "recorded") or (
                        room == "noisy" and group in ("sentence", "whisper", "whisper-lpc"))
                    self.assertEqual(speechrefs.must_pass(dict(group=group, room=room)), want)


class Load(unittest.TestCase):
    def test_a_half_or_both_in_the_manifests_order(self):
        clips = [dict(id="a", split="tuning"), dict(id="b", split="heldout"),
                 dict(id="c", split="tuning")]
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "manifest.jsonl"), "w") as f:
                f.writelines(json.dumps(c) + "\n" for c in clips)
            self.assertEqual([c["id"] for c in speechrefs.load(folder, "tuning")], ["a", "c"])
            self.assertEqual([c["id"] for c in speechrefs.load(folder, "heldout")], ["b"])
            self.assertEqual([c["id"] for c in speechrefs.load(folder, "both")], ["a", "b", "c"])

    def test_no_manifest_says_how_to_make_one(self):
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaises(SystemExit) as caught:
                speechrefs.load(folder)
        self.assertIn("make_speech_refs.py", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
