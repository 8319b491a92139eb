"""Word errors and the figures printed beside them. Words are compared as the rig compares them
(case, marks and the way numbers are written left out); word errors are all edits of a group
over all its reference words."""

import statistics

from lib import devset, rig

words = rig.words
edits = rig.word_edits  # (edit distance, reference words)
word_error_rate = rig.word_error_rate

GROUP_ORDER = ["espeak-ng", "festival", "flite", "librivox", "recorded", "hiss -50", "hiss -40",
               "hiss -30", "white", "pink", "normal", "fast"]


def groups(item):
    """The report groups a dev-set utterance belongs to."""
    if item["group"] in devset.PEOPLE:
        return [item["group"]]
    return [item["group"], "hiss %d" % item["hiss_db"], item["colour"], item["rate"]]


def engine_group(item):
    """The one group of the engine that spoke the utterance (or of the recording)."""
    return [item["group"]]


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


def wer_header(errors):
    return ["all"] + [g for g in GROUP_ORDER if g in errors]


def wer_cells(errors, names):
    return ["%.1f" % errors[n][0] if n in errors else "-" for n in names]


def quantile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def median(values):
    return statistics.median(values) if values else float("nan")


def median_max(values):
    """"median / max" of seconds, or "-"."""
    if not values:
        return "-"
    return "%.2f / %.2f" % (median(values), max(values))


def summary(values):
    """"median M s, max X s (N)" of seconds, or "none"."""
    if not values:
        return "none"
    return "median %.2f s, max %.2f s (%d)" % (statistics.median(values), max(values), len(values))


def markdown(rows, header):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


def attribute(items, hypothesis):
    """Gives each word of one long hypothesis (a list of words) to the utterance whose reference
    words it lines up with in a least-edit alignment of the whole hypothesis with all references
    in order; a word the alignment inserts goes with the word before it. The texts per
    utterance."""
    reference, owner = [], []
    for k, item in enumerate(items):
        for word in item["text"].split():
            reference.append(word)
            owner.append(k)
    rows, cols = len(hypothesis), len(reference)
    cost = [[0] * (cols + 1) for _ in range(rows + 1)]
    for j in range(cols + 1):
        cost[0][j] = j
    for i in range(1, rows + 1):
        cost[i][0] = i
        here, above = cost[i], cost[i - 1]
        for j in range(1, cols + 1):
            here[j] = min(above[j - 1] + (hypothesis[i - 1] != reference[j - 1]), above[j] + 1,
                          here[j - 1] + 1)
    given = [0] * rows
    i, j = rows, cols
    while i > 0:
        if j > 0 and cost[i][j] == cost[i - 1][j - 1] + (hypothesis[i - 1] != reference[j - 1]):
            given[i - 1] = owner[j - 1]
            i, j = i - 1, j - 1
        elif j > 0 and cost[i][j] == cost[i][j - 1] + 1:
            j -= 1
        else:
            given[i - 1] = owner[j - 1] if j > 0 else 0
            i -= 1
    texts = [[] for _ in items]
    for word, k in zip(hypothesis, given):
        texts[k].append(word)
    return [" ".join(t) for t in texts]
