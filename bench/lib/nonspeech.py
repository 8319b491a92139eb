"""The built corpus of sounds of a call that are no speech (bench/nonspeech/make_corpus.py, as
sounds.py makes it): its manifest, halves and rooms, and the room to play between clips."""

import json
import os
import sys

KINDS = ["breathing", "typing", "cough", "knock", "footsteps", "door", "chime", "music-beat",
         "music-nobeat", "hum", "whistle", "laughter", "creak"]
ROOMS = ["quiet", "noisy", "zeros"]
LEVELS = ["ordinary", "loud"]
SPLITS = ["heldout", "tuning", "both"]
RATE = 16000


def load(folder, split="heldout", kinds=(), rooms=(), levels=(), limit=None):
    """The clips of `split` (heldout, tuning or both) in the manifest's order, of the `kinds`,
    `rooms` and `levels` given (all of each when empty); with `limit`, that many of each room,
    every n-th, so that a subset still holds every kind."""
    path = os.path.join(folder, "manifest.jsonl")
    if not os.path.exists(path):
        sys.exit("no non-speech corpus at %s: run python3 bench/nonspeech/make_corpus.py first"
                 % folder)
    with open(path) as f:
        clips = [json.loads(line) for line in f]
    clips = [c for c in clips if (split == "both" or c["split"] == split)
             and (not kinds or c["kind"] in kinds) and (not rooms or c["room"] in rooms)
             and (not levels or c["level_name"] in levels)]
    if limit:
        chosen = []
        for room in ROOMS:
            these = [c for c in clips if c["room"] == room]
            step = max(1, len(these) // limit)
            chosen += these[::step][:limit]
        clips = [c for c in clips if c in chosen]
    return clips


def by_room(clips):
    """{room: its clips in order} for the rooms that `clips` has, in ROOMS' order."""
    out = {}
    for room in ROOMS:
        these = [c for c in clips if c["room"] == room]
        if these:
            out[room] = these
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def room_audio(folder, room, seconds, at=0.0):
    """`seconds` of `room` as the clips have it (16 kHz mono s16le), from `at` s into its file and
    round again: exact zeros for the zeros room."""
    size = int(seconds * RATE) * 2
    if room == "zeros":
        return bytes(size)
    pcm = read(os.path.join(folder, "room-%s.raw" % room))
    start = int(at * RATE) * 2 % len(pcm)
    out = bytearray()
    while len(out) < size:
        piece = pcm[start:start + size - len(out)]
        out += piece
        start = 0
    return bytes(out)
