"""The built speech references (bench/nonspeech/make_speech_refs.py, as refset.py makes them):
their manifest and halves, the groups, where each must pass and which pass counts.

MUST_PASS says where each group must pass: everywhere but the soft groups in the noisy room,
whose -35 dBFS pink hiss is about as loud as they are, and the recordings of people, which are
in their own -60 dBFS hiss (counted in the quiet room). A pass counts for a clip when the test
begins to say speech between the speech's onset and SLACK s after its end.
"""

import json
import os
import sys

GROUPS = ["sentence", "soft", "reply", "recorded", "whisper", "whisper-soft", "whisper-lpc",
          "whisper-lpc-soft"]
ROOMS = ["quiet", "noisy", "zeros"]  # the non-speech corpus's (sounds.ROOMS)
MUST_PASS = {"sentence": ROOMS, "soft": ["quiet", "zeros"], "reply": ["quiet", "zeros"],
             "recorded": ["quiet"], "whisper": ROOMS, "whisper-soft": ["quiet", "zeros"],
             "whisper-lpc": ROOMS, "whisper-lpc-soft": ["quiet", "zeros"]}
SLACK = 0.5


def load(folder, split="heldout"):
    """The clips of `split` (heldout, tuning or both) in the manifest's order."""
    path = os.path.join(folder, "manifest.jsonl")
    if not os.path.exists(path):
        sys.exit("no speech references at %s: run python3 bench/nonspeech/make_speech_refs.py "
                 "first" % folder)
    with open(path) as f:
        clips = [json.loads(line) for line in f]
    return [c for c in clips if split == "both" or c["split"] == split]


def must_pass(clip):
    """Whether the test must pass `clip`: its group must pass in its room."""
    return clip["room"] in MUST_PASS[clip["group"]]


def first_pass(clip, starts):
    """Seconds from the clip's onset to the first of `starts` (where the test began to say
    speech) that counts for it, or None."""
    for start in sorted(starts):
        if clip["onset"] <= start <= clip["end"] + SLACK:
            return start - clip["onset"]
    return None
