"""Builds the accuracy dev set from Debian packages into a cache folder (never committed), as
lib/devset.py describes it, with manifest.jsonl listing every file. The build is repeatable: the
same files every time.

--limit N builds a small set for a smoke run: N synthetic utterances of each split (every n-th,
with the ids they have in the whole set), no recordings of people, and all the hiss clips.

Needs: espeak-ng, festival with festvox-kallpc16k, festvox-kdlpc16k and festvox-us-slt-hts,
flite, sox, pocketsphinx-testdata (scripts/setup installs them with the bench packages).
espeak-ng's mbrola voices are not used: Debian's mbrola voice packages are not installable here.

Usage: python3 bench/accuracy/make_corpus.py [--out build/accuracy-corpus] [--jobs 6] [--limit N]
"""

import concurrent.futures
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import cli, corpus, devset  # noqa: E402


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--out", default="build/accuracy-corpus")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--limit", type=int,
                        help="synthetic utterances per split, every n-th; no recordings of people")
    args = parser.parse_args()
    out_dir = os.path.abspath(args.out)
    os.makedirs(out_dir, exist_ok=True)
    hiss = devset.Hiss(out_dir)
    items = devset.plan()
    if args.limit:
        items = [i for split in ("tuning", "heldout") for i in corpus.every_nth(
            sorted((i for i in items if i["split"] == split and i["group"] not in devset.PEOPLE),
                   key=lambda i: i["id"]), args.limit)]
    with concurrent.futures.ThreadPoolExecutor(min(6, args.jobs)) as pool:
        done = list(pool.map(lambda item: devset.build(item, hiss, out_dir), items))
        done += list(pool.map(lambda lc: devset.build_hiss(lc[1], lc[0], hiss, out_dir),
                              [(l, c) for l in devset.HISS_LEVELS for c in devset.COLOURS]))
        done += list(pool.map(lambda r: devset.build_rise(r[0], r[1], hiss, out_dir),
                              devset.RISES))
    with open(os.path.join(out_dir, "manifest.jsonl"), "w") as f:
        for item in done:
            f.write(json.dumps(item) + "\n")
    for split in ("tuning", "heldout"):
        part = [i for i in done if i["split"] == split]
        speech = sum(i["end"] - i["onset"] for i in part)
        print("%s: %d utterances, %.1f min of speech" % (split, len(part), speech / 60))


if __name__ == "__main__":
    main()
