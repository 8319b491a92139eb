"""The arguments that several scripts take, spelled and defaulted the same way everywhere."""

import argparse
import json

from lib import paths


def parser(doc):
    """A parser whose --help shows the script's whole docstring."""
    return argparse.ArgumentParser(description=doc,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)


def add_corpus(parser, split="heldout", splits=None):
    """--corpus DIR, --split NAME, --limit N (every n-th utterance, this many)."""
    parser.add_argument("--corpus", default=paths.CORPUS, help="the dev set (make_corpus.py)")
    parser.add_argument("--split", default=split, choices=splits)
    parser.add_argument("--limit", type=int, help="every n-th utterance, this many")


def add_listener(parser):
    """--harkline PATH, --flags 'ARGS' (harkline_with_args with those settings instead)."""
    parser.add_argument("--harkline", default=paths.HARKLINE)
    parser.add_argument("--flags", help="run harkline_with_args with these settings instead")


def add_live(parser, splits=None):
    """What a real-time run over a split takes: the corpus arguments, the listener, --rate HZ
    (48000), --no-stock, --json OUT."""
    add_corpus(parser, splits=splits)
    add_listener(parser)
    parser.add_argument("--json", help="append one JSON record per listener to this file")
    parser.add_argument("--rate", type=int, default=48000,
                        help="the source's rate in Hz (a desktop microphone's is 48000)")
    parser.add_argument("--no-stock", action="store_true",
                        help="harkline alone, without the stock decoder beside it")


def cores(text):
    """"0-3,6" as [0, 1, 2, 3, 6]."""
    out = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        out += list(range(int(first), int(last or first) + 1))
    return out


def append_records(path, records):
    """Appends one JSON line per record to the file at `path`; nothing when `path` is empty."""
    if not path:
        return
    with open(path, "a") as f:
        for record in records:
            f.write(json.dumps(record) + "\n")
