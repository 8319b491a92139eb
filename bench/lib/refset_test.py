"""Tests of refset.py: the halves follow the items, --limit keeps what an item has in the whole
set, and a build gives the same files every time, each laid out in its room.

Needs what refset.py needs (espeak-ng, festival, flite, sox, pocketsphinx-testdata, Debian's
python3-numpy; run by an interpreter without numpy, it runs itself again under /usr/bin/python3).

Usage: python3 bench/lib/refset_test.py (ctest runs it)
"""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import paths  # noqa: E402

paths.with_numpy()
import numpy as np  # noqa: E402

from lib import refset, sounds, speechrefs  # noqa: E402

# Groups whose items are another group's: the soft sentences, the whispered replies.
SHARED = {"soft": "sentence", "whisper-soft": "whisper", "whisper-lpc": "reply",
          "whisper-lpc-soft": "reply"}


class Halves(unittest.TestCase):
    def setUp(self):
        self.jobs = refset.plan()

    def test_items_numbered_as_first_met_even_ones_tuning(self):
        seen = []
        for job in self.jobs:
            if job["item"] not in seen:
                seen.append(job["item"])
            with self.subTest(job=(job["group"], job["item"])):
                self.assertEqual(job["number"], seen.index(job["item"]))
                self.assertEqual(job["split"], "tuning" if job["number"] % 2 == 0 else "heldout")

    def test_a_shared_item_is_in_its_groups_half(self):
        first = {}
        for job in self.jobs:
            first.setdefault((job["group"], job["item"]), job)
        for job in self.jobs:
            if job["group"] in SHARED:
                with self.subTest(job=(job["group"], job["item"])):
                    other = first[(SHARED[job["group"]], job["item"])]
                    self.assertEqual(job["split"], other["split"])

    def test_every_group_in_both_halves(self):
        for group in speechrefs.GROUPS:
            with self.subTest(group):
                self.assertEqual({j["split"] for j in self.jobs if j["group"] == group},
                                 {"tuning", "heldout"})

    def test_limit_keeps_an_items_name_half_and_room(self):
        chosen = refset.chosen(self.jobs, 2)
        for group in speechrefs.GROUPS:
            for split in ("tuning", "heldout"):
                with self.subTest(group=group, split=split):
                    self.assertEqual(sum(1 for j in chosen if j["group"] == group and
                                         j["split"] == split), 2)
        for job in chosen:
            self.assertIn(job, self.jobs)


class Build(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folders = [tempfile.TemporaryDirectory(prefix="refset-test-") for _ in range(2)]
        cls.built = [refset.build(f.name, workers=2, limit=1) for f in cls.folders]

    @classmethod
    def tearDownClass(cls):
        for folder in cls.folders:
            folder.cleanup()

    def test_the_same_files_every_time(self):
        first, second = self.built
        self.assertEqual([e["id"] for e in first], [e["id"] for e in second])
        for a, b in zip(first, second):
            with self.subTest(a["id"]):
                self.assertEqual({k: v for k, v in a.items() if k not in ("raw", "wav")},
                                 {k: v for k, v in b.items() if k not in ("raw", "wav")})
                with open(a["raw"], "rb") as fa, open(b["raw"], "rb") as fb:
                    self.assertEqual(fa.read(), fb.read())

    def test_the_manifest_lists_what_was_built(self):
        with open(os.path.join(self.folders[0].name, "manifest.jsonl")) as f:
            self.assertEqual([json.loads(line) for line in f], self.built[0])

    def test_each_clip_in_its_room(self):
        for entry in self.built[0]:
            with self.subTest(entry["id"]):
                x = np.fromfile(entry["raw"], dtype="<i2").astype(np.float64) / 32768
                self.assertAlmostEqual(len(x) / sounds.RATE, entry["seconds"], places=3)
                onset, end = int(entry["onset"] * sounds.RATE), int(entry["end"] * sounds.RATE)
                around = np.concatenate([x[:onset], x[end + 1:]])
                self.assertGreater(np.abs(x[onset:end]).max(), 0)
                if entry["room"] == "zeros":
                    self.assertFalse(np.any(around))
                elif entry["group"] != "recorded":
                    self.assertEqual(entry["onset"], sounds.LEAD)
                    self.assertAlmostEqual(entry["seconds"] - entry["end"], sounds.TAIL, places=3)
                    level = 10 * np.log10((x[:onset] ** 2).mean())
                    self.assertLess(abs(level - sounds.ROOMS[entry["room"]][1]), 1.5)


if __name__ == "__main__":
    unittest.main()
