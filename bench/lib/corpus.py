"""The built dev set (make_corpus.py): its manifest and splits, each utterance's audio and its
room; and its clean speech, synthesised again without hiss."""

import array
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

from lib import devset, rig

EXTRA_GAP = 2.0  # seconds of the next utterance's hiss played after each file in real time


def load(corpus, split, limit=None):
    """The split's utterances in id order; `limit` of them, every n-th, when it is given."""
    path = os.path.join(corpus, "manifest.jsonl")
    if not os.path.exists(path):
        sys.exit("no dev set at %s: run python3 bench/accuracy/make_corpus.py first" % corpus)
    with open(path) as f:
        items = [json.loads(line) for line in f]
    items = [i for i in items if i["split"] == split]
    items.sort(key=lambda i: i["id"])
    return every_nth(items, limit)


def every_nth(items, limit):
    """`limit` of `items`, every n-th, so that a subset still holds every group; all of them
    when `limit` is empty."""
    if not limit:
        return items
    step = max(1, len(items) // limit)
    return items[::step][:limit]


def with_people(corpus, split, limit):
    """Every n-th utterance of the split (all without `limit`) and its recordings of people
    always, in id order."""
    items = load(corpus, split)
    chosen = every_nth(items, limit)
    ids = {i["id"] for i in chosen}
    chosen += [i for i in items if i["group"] in devset.PEOPLE and i["id"] not in ids]
    return sorted(chosen, key=lambda i: i["id"])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def gap_hiss(corpus, item, seconds=EXTRA_GAP):
    """`seconds` (at most 58) of `item`'s own hiss (white at -50 dBFS for LibriVox)."""
    hiss = read(os.path.join(corpus, "hiss-%s-%d.raw" % (item["colour"], -item["hiss_db"]))
                ) if item["group"] not in devset.PEOPLE else read(
        os.path.join(corpus, "hiss-white-50.raw"))
    room = max(2, math.ceil(seconds)) * rig.BYTES_PER_SECOND
    offset = (item["seed"] * 12345 * 2) % (len(hiss) - room)
    offset -= offset % 2
    return hiss[offset: offset + int(seconds * rig.BYTES_PER_SECOND)]


def room(corpus, item, seconds=20.0):
    """`seconds` of the hiss that `item`'s file has around its speech (a recording of a person:
    white at its own level)."""
    if item["group"] not in devset.PEOPLE:
        return gap_hiss(corpus, item, seconds)
    samples = array.array("h", gap_hiss(corpus, item, seconds))  # white, -50 dBFS
    scale = 10 ** ((item["hiss_db"] + 50) / 20.0)
    return array.array("h", (int(round(s * scale)) for s in samples)).tobytes()


def zeros(seconds):
    """Exact digital silence, 16 kHz mono s16le."""
    return bytes(int(seconds * rig.RATE) * 2)


def scaled(pcm, db):
    """`pcm` (s16le) `db` decibels up or down."""
    if db == 0:
        return pcm
    factor = 10 ** (db / 20.0)
    return array.array("h", (int(round(s * factor)) for s in array.array("h", pcm))).tobytes()


def mixed(pcm, noise):
    """`pcm` and `noise` (s16le, as long) added, clipped."""
    a, b = array.array("h", pcm), array.array("h", noise)
    return array.array("h", (max(-32768, min(32767, x + y)) for x, y in zip(a, b))).tobytes()


TRIM = ["silence", "1", "0.01", "0.1%", "reverse", "silence", "1", "0.01", "0.1%", "reverse"]


def trimmed(source, effects=()):
    """The audio file `source` (a path, or sox's input arguments) as 16 kHz mono s16le, its
    silence before and after cut off, then the sox `effects`; the same samples every time (sox's
    dither seeded alike, -R)."""
    source = [source] if isinstance(source, str) else source
    return subprocess.run(["sox", "-R", *source, "-t", "raw", "-r", str(rig.RATE), "-c", "1", "-b",
                           "16", "-e", "signed-integer", "-", *TRIM, *effects],
                          capture_output=True, check=True).stdout


def synthesized(engine, voice, rate, text, workdir, peak_db=-3):
    """`text` said by one of the dev set's voices, trimmed, its peaks at `peak_db` dBFS: 16 kHz
    mono s16le."""
    source = os.path.join(workdir, "voice.wav")
    devset.synthesize(engine, voice, rate, text, source)
    return trimmed(source, ["gain", "-n", str(peak_db)])


def clean_items(limit, split="heldout"):
    """The split's utterances as clean speech, synthesised again without hiss (the recordings of
    people as they are, trimmed): (item, 16 kHz mono s16le). With `limit`: every n-th synthetic
    utterance, that many, and every recording of a person."""
    items = [i for i in devset.plan() if i["split"] == split]
    items.sort(key=lambda i: i["id"])
    if limit:
        made = [i for i in items if i["group"] not in devset.PEOPLE]
        chosen = {i["id"] for i in every_nth(made, limit)}
        items = [i for i in items if i["id"] in chosen or i["group"] in devset.PEOPLE]
    out = []
    tmp = tempfile.mkdtemp(prefix="clean-speech-")
    try:
        for item in items:
            if item["group"] in devset.PEOPLE:
                pcm = trimmed(devset.source_input(item))
            else:
                pcm = synthesized(item["engine"], item["voice"], item["rate"], item["text"], tmp)
            out.append((item, pcm))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return out

