"""Builds the corpus of sounds of a call that are no speech into a cache folder (never
committed), as lib/sounds.py describes it: 46 sources of 13 kinds (breathing, typing, cough,
knock, footsteps, door, chime, music-beat, music-nobeat, hum, whistle, laughter, creak), each at
two levels (ordinary: -30 dBFS, loud: -15 dBFS) in three rooms (quiet: -50 dBFS white hiss,
noisy: -35 dBFS pink hiss, zeros: exact digital zeros): 276 clips, about 32 minutes. Each clip is
1 s of room, the sound (at most 6 s), 3 s of room: NAME.raw (16 kHz mono s16le) and NAME.wav;
room-quiet.raw and room-noisy.raw are 60 s of those rooms. manifest.jsonl lists every clip: id,
kind, name, source, origin, package, licence, level (dBFS reached), level_name, room, split,
seconds, onset, end, peak_db, raw, wav.

Halves: the sources in order, even ones tuning, odd ones held out (23 and 23). The build is
repeatable (fixed seeds and offsets: the same files every time) and checks each clip: one that
is not what it should be fails it. --only KIND builds that kind alone (repeatable), with the ids,
seeds and halves it has in the whole corpus.

Needs the packages that scripts/setup bench installs (sounds.py names them), numpy among them as
Debian's python3-numpy: run by an interpreter without numpy (a pyenv or venv python first on
PATH), the script runs itself again under Debian's /usr/bin/python3. A few seconds.

Usage: python3 bench/nonspeech/make_corpus.py [--out build/nonspeech-corpus] [--jobs 4]
    [--only KIND]...
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import paths  # noqa: E402

paths.with_numpy()  # sounds.py's numpy
from lib import cli, nonspeech, sounds  # noqa: E402


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--out", default=paths.NONSPEECH)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", action="append", default=[], choices=nonspeech.KINDS,
                        help="a kind (again for more)")
    args = parser.parse_args()
    out_dir = os.path.abspath(args.out)
    try:
        done = sounds.build(out_dir, args.jobs, args.only)
    except ValueError as e:
        sys.exit("make_corpus: %s" % e)
    sources = {e["source"] for e in done}
    print("%d clips of %d sources, %.1f min of audio, in %s" % (
        len(done), len(sources), sum(e["seconds"] for e in done) / 60, out_dir))
    for split in ("tuning", "heldout"):
        part = [e for e in done if e["split"] == split]
        print("%s: %d clips of %d sources, %.1f min" % (
            split, len(part), len({e["source"] for e in part}),
            sum(e["seconds"] for e in part) / 60))


if __name__ == "__main__":
    main()
