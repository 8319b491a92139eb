"""What the accuracy benchmarks share: the manifest of the dev set, word errors and grouped
figures."""

import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import rig  # noqa: E402

import make_corpus  # noqa: E402

DEFAULT_CORPUS = os.path.join(ROOT, "build", "accuracy-corpus")
MODEL = "/usr/share/pocketsphinx/model/en-us"
STOCK = ["pocketsphinx_continuous", "-hmm", MODEL + "/en-us", "-lm", MODEL + "/en-us.lm.bin",
         "-dict", MODEL + "/cmudict-en-us.dict", "-logfn", "/dev/null"]


def load(corpus, split, limit=None):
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


def append_records(path, records):
    """Appends one JSON line per record to the file at `path`; nothing when `path` is empty."""
    if not path:
        return
    with open(path, "a") as f:
        for record in records:
            f.write(json.dumps(record) + "\n")


def edits(reference, hypothesis):
    """Word-level edit distance and the reference's length."""
    return rig.word_edits(reference, hypothesis)


def groups(item):
    """The report groups an utterance belongs to."""
    if item["group"] in make_corpus.PEOPLE:
        return [item["group"]]
    return [item["group"], "hiss %d" % item["hiss_db"], item["colour"], item["rate"]]


GROUP_ORDER = ["espeak-ng", "festival", "flite", "librivox", "recorded", "hiss -50", "hiss -40", "hiss -30",
               "white", "pink", "normal", "fast"]


def word_errors(items, texts, groups_of=groups):
    """Word errors in per cent, over all words of `items` and per group that `groups_of` names:
    {name: (per cent, words)}; total edits over total reference words."""
    totals = {}
    for item, text in zip(items, texts):
        e, n = edits(item["text"], text or "")
        for name in ["all"] + groups_of(item):
            te, tn = totals.get(name, (0, 0))
            totals[name] = (te + e, tn + n)
    return {name: (100.0 * e / max(1, n), n) for name, (e, n) in totals.items()}


def quantile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def median(values):
    return statistics.median(values) if values else float("nan")


def wer_header(errors):
    names = ["all"] + [g for g in GROUP_ORDER if g in errors]
    return names


def wer_cells(errors, names):
    return ["%.1f" % errors[n][0] if n in errors else "-" for n in names]


def markdown(rows, header):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


def attribute(items, words):
    """Gives each word of one long hypothesis to the utterance whose reference words it lines up
    with in a least-edit alignment of the whole hypothesis with all references in order; a word
    the alignment inserts goes with the word before it. The texts per utterance."""
    reference, owner = [], []
    for k, item in enumerate(items):
        for word in item["text"].split():
            reference.append(word)
            owner.append(k)
    rows, cols = len(words), len(reference)
    cost = [[0] * (cols + 1) for _ in range(rows + 1)]
    for j in range(cols + 1):
        cost[0][j] = j
    for i in range(1, rows + 1):
        cost[i][0] = i
        here, above = cost[i], cost[i - 1]
        for j in range(1, cols + 1):
            here[j] = min(above[j - 1] + (words[i - 1] != reference[j - 1]), above[j] + 1,
                          here[j - 1] + 1)
    given = [0] * rows
    i, j = rows, cols
    while i > 0:
        if j > 0 and cost[i][j] == cost[i - 1][j - 1] + (words[i - 1] != reference[j - 1]):
            given[i - 1] = owner[j - 1]
            i, j = i - 1, j - 1
        elif j > 0 and cost[i][j] == cost[i][j - 1] + 1:
            j -= 1
        else:
            given[i - 1] = owner[j - 1] if j > 0 else 0
            i -= 1
    texts = [[] for _ in items]
    for word, k in zip(words, given):
        texts[k].append(word)
    return [" ".join(t) for t in texts]
