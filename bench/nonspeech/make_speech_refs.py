"""Builds the speech references into a cache folder (never committed), as lib/refset.py
describes them: speech that a test for speech must still pass, in the non-speech corpus's three
rooms and laid out as its clips are (1 s of room, the speech, 3 s of room): sentences, the same
20 dB down, one- and two-word replies, espeak-ng's whispers at two levels, replies made
whispered at two levels (in all three rooms each), and the held-out recordings of people (one
clip each). NAME.raw (16 kHz mono s16le) and NAME.wav per clip; manifest.jsonl lists every clip:
id, kind (speech-GROUP), group, item, split, text, voice, room, level (active dBFS), onset, end,
seconds, raw, wav.

Halves: items numbered in the groups' order, even ones tuning, odd ones held out (see
lib/refset.py). The build is repeatable (the same files every time). --limit N builds N
items of each group and half, with the names, hiss and halves they have in the whole set.

Needs espeak-ng, festival, flite, sox, pocketsphinx-testdata and numpy as Debian's
python3-numpy (run by an interpreter without numpy, the script runs itself again under
/usr/bin/python3). About a minute with --jobs 4.

Usage: python3 bench/nonspeech/make_speech_refs.py [--out build/speech-refs] [--jobs 4]
    [--limit N]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import paths  # noqa: E402

paths.with_numpy()  # refset.py's numpy
from lib import cli, refset, speechrefs  # noqa: E402


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--out", default=paths.SPEECH_REFS)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--limit", type=int, help="this many items of each group and half")
    args = parser.parse_args()
    out_dir = os.path.abspath(args.out)
    done = refset.build(out_dir, args.jobs, args.limit)
    print("%d speech clips of %d items, %.1f min of audio, in %s" % (
        len(done), len({e["item"] for e in done}), sum(e["seconds"] for e in done) / 60, out_dir))
    for split in ("tuning", "heldout"):
        part = [e for e in done if e["split"] == split]
        print("%s: %d clips; %s" % (split, len(part), ", ".join(
            "%s %d" % (g, sum(1 for e in part if e["group"] == g)) for g in speechrefs.GROUPS)))


if __name__ == "__main__":
    main()
