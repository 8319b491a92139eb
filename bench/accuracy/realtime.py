"""A split of the dev set played in real time into a private PulseAudio, with `harkline stream`
and `pocketsphinx_continuous -inmic yes` (its defaults) listening to the same source at once.
Each utterance file (0.5 s of hiss, the speech, 2 s of hiss) is followed by 2 s more of hiss, so
about 4.5 s of hiss lie between two utterances. That gap has the next utterance's hiss, so the
room changes where stream mode's task for the last utterance ends and each task hears one room,
as each file does offline; --gap-hiss previous gives it the last utterance's hiss instead, so
that the room changes 0.5 s before each utterance, inside its task (the decoder then has half a
second to adapt to a new room). --gap-hiss both plays 2 s of the last utterance's hiss and then
2 s of the next one's (about 6.5 s between utterances): the room changes 4 s after the end of
speech, between two tasks, and its lines there count with the utterance before. --room-change
SECS cuts each file's own hiss after the speech to SECS and plays that much more of the next
one's: the room then changes SECS after the end of speech, inside the utterance's task while it
waits out the silence rule (with --gap-hiss next, the default).

Prints, for both: word errors overall and per group; for harkline the first-P latency (speech
onset to the first "P:" line: median, p90) and the F latency (end of speech to the "F:" line:
median, p90, max) and the utterances that had more than one F line (made of hiss in the gap
after them, or a task that ended inside the speech); for the peer the delay from the end of speech
to its last line, its lines matched to the utterances in order; CPU per audio second for both;
harkline's peak RSS. --no-stock leaves the stock decoder out.

--flags runs bench/accuracy/harkline_with_args with those decoder arguments instead of the
program itself, to measure a setting before it is built in.

Usage: python3 bench/accuracy/realtime.py [--split heldout] [--limit N] [--harkline PATH]
    [--flags '-beam 1e-60 ...'] [--rate HZ] [--gap-hiss next|previous|both] [--room-change SECS]
    [--no-stock] [--json OUT]
"""

import argparse
import math
import os
import shlex
import shutil
import sys
import time

import common
import make_corpus

sys.path.insert(0, os.path.dirname(common.HERE))
from stream_bench import Listener  # noqa: E402

rig = common.rig
EXTRA_GAP = 2.0


def read(path):
    with open(path, "rb") as f:
        return f.read()


def gap_hiss(corpus, item, seconds=EXTRA_GAP):
    """`seconds` (at most 58) of `item`'s own hiss (white at -50 dBFS for LibriVox)."""
    hiss = read(os.path.join(corpus, "hiss-%s-%d.raw" % (item["colour"], -item["hiss_db"]))
                ) if item["group"] not in make_corpus.PEOPLE else read(
        os.path.join(corpus, "hiss-white-50.raw"))
    room = max(2, math.ceil(seconds)) * rig.BYTES_PER_SECOND
    offset = (item["seed"] * 12345 * 2) % (len(hiss) - room)
    offset -= offset % 2
    return hiss[offset: offset + int(seconds * rig.BYTES_PER_SECOND)]


def utterance_lines(spoken, lines, starts=None):
    """harkline's (time, line) pairs of each utterance (item, onset, end): a line belongs to the
    utterance before it, from just before its onset up to the next onset. With `starts` (the
    time each utterance's audio began), from its start up to the next one's instead, so that no
    line belongs to two utterances."""
    out = []
    for i, (_, onset, _) in enumerate(spoken):
        if starts is None:
            since = onset - 0.5
            until = spoken[i + 1][1] if i + 1 < len(spoken) else float("inf")
        else:
            since = starts[i]
            until = starts[i + 1] if i + 1 < len(starts) else float("inf")
        out.append([(t, text) for t, text in lines if since <= t < until])
    return out


def harkline_lines(spoken, lines, starts=None):
    """harkline's (time, line) pairs matched to the utterances (item, onset, end), as
    utterance_lines does. Returns the onset to first "P:" and end to last "F:" delays of the
    utterances that had them, each utterance's F texts joined, and how many F lines each had."""
    first_p, to_f, texts, finals = [], [], [], []
    for (_, onset, end), window in zip(spoken, utterance_lines(spoken, lines, starts)):
        p = [t for t, text in window if text.startswith("P:")]
        f = [(t, text) for t, text in window if text.startswith("F:")]
        if p:
            first_p.append(p[0] - onset)
        if f:
            to_f.append(f[-1][0] - end)
        texts.append(" ".join(text[2:] for _, text in f))
        finals.append(len(f))
    return first_p, to_f, texts, finals


def attribute_lines(spoken, lines, longest=4, within=60.0):
    """Lines with text matched to the utterances (item, onset, end) in order: each utterance takes
    the next 0 to `longest` lines, every one after its onset and within `within` s of its end;
    every line after the first onset goes to one utterance, so that the word errors over all are
    least. Returns the (time, line) pairs each utterance took."""
    lines = [(t, text) for t, text in lines if text.strip()]
    first = next((j for j, (t, _) in enumerate(lines) if t >= spoken[0][1]), len(lines))
    n, m = len(spoken), len(lines)
    best = [[math.inf] * (m + 1) for _ in range(n + 1)]
    came = [[0] * (m + 1) for _ in range(n + 1)]
    best[0][first] = 0
    for i, (item, onset, end) in enumerate(spoken, 1):
        for j in range(first, m + 1):
            for k in range(max(first, j - longest), j + 1):
                if best[i - 1][k] == math.inf:
                    continue
                if k < j and (lines[k][0] < onset or lines[j - 1][0] > end + within):
                    continue
                said = " ".join(text for _, text in lines[k:j])
                cost = best[i - 1][k] + common.edits(item["text"], said)[0]
                if cost < best[i][j]:
                    best[i][j], came[i][j] = cost, k
    j = m if best[n][m] < math.inf else min(range(m + 1), key=lambda x: best[n][x])
    taken = []
    for i in range(n, 0, -1):
        k = came[i][j]
        taken.append(lines[k:j])
        j = k
    return taken[::-1]


def attribute_in_order(spoken, lines, longest=4, within=60.0):
    """Lines with text matched to the utterances as attribute_lines does. Returns each
    utterance's text and, where it took lines, the delay from its end to its last line."""
    taken = attribute_lines(spoken, lines, longest, within)
    texts = [" ".join(text for _, text in mine) for mine in taken]
    delays = [mine[-1][0] - end for (_, _, end), mine in zip(spoken, taken) if mine]
    return texts, delays


def ours_command(harkline, flags):
    """The listener under test: `harkline stream`, or bench/accuracy/harkline_with_args with the
    decoder arguments `flags` when they are given."""
    if flags is not None:
        return [os.path.join(common.ROOT, "build", "release", "bench",
                             "harkline_with_args")] + shlex.split(flags) + ["--", "stream"]
    return [harkline, "stream"]


class Live:
    """What listen_live heard: the two listeners (`peer` None without the stock decoder), the
    utterances as (item, onset, end) in monotonic time and when each one's audio began, when
    all the audio began, its seconds, each listener's CPU seconds per audio second and peak
    resident memory (MB) over its whole life."""

    def __init__(self, ours, peer, spoken, starts, began, seconds, cpu, peak_rss_mb):
        self.ours, self.peer, self.spoken, self.starts = ours, peer, spoken, starts
        self.began, self.seconds, self.cpu = began, seconds, cpu
        self.peak_rss_mb = peak_rss_mb


def three_seconds_more(listeners):
    """The wait after the audio for the last lines: 3 s."""
    time.sleep(3.0)


def listen_live(pulse, ours_args, utterances, settle=three_seconds_more, stock=True):
    """Starts `ours_args` and, when `stock` and it is installed, the stock decoder on the default
    source of `pulse`, and plays `utterances` to both in real time: each (item, pieces, onset,
    end) queues its pieces (16 kHz mono s16le) one after another, `onset` and `end` being the
    seconds of its speech after the first piece begins. After the last piece has played,
    `settle` (called with the listeners) waits for their last lines; then the listeners are
    stopped."""
    ours = Listener(ours_args, pulse.env())
    listeners = [ours]
    peer = None
    if stock and shutil.which("pocketsphinx_continuous"):
        peer = Listener(common.STOCK + ["-inmic", "yes"], pulse.env())
        listeners.append(peer)
    rig.wait_until(lambda: pulse.recording_clients() >= len(listeners), 30)
    time.sleep(2.0)
    cpu_before = [l.cpu() for l in listeners]
    began = time.monotonic()
    spoken, starts = [], []
    for item, pieces, onset, end in utterances:
        start = None
        for pcm in pieces:
            at = pulse.play(pcm)
            start = at if start is None else start
        spoken.append((item, start + onset, start + end))
        starts.append(start)
        # Keep no more than a few seconds queued, so a slow listener is not measured on audio
        # written long before.
        rig.wait_until(lambda: pulse.queued_seconds() < 3.0, 60)
    rig.wait_until(lambda: pulse.queued_seconds() == 0, 60)
    settle(listeners)
    seconds = time.monotonic() - began
    cpu = [(l.cpu() - c) / seconds for l, c in zip(listeners, cpu_before)]
    peak = [l.peak_rss_mb() for l in listeners]
    for l in listeners:
        l.stop()
    return Live(ours, peer, spoken, starts, began, seconds, cpu, peak)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", default=common.DEFAULT_CORPUS)
    parser.add_argument("--split", default="heldout")
    parser.add_argument("--limit", type=int)
    parser.add_argument("--harkline",
                        default=os.path.join(common.ROOT, "build", "release", "harkline",
                                             "harkline"))
    parser.add_argument("--flags")
    parser.add_argument("--json")
    parser.add_argument("--rate", type=int, default=48000,
                        help="the source's rate in Hz (a desktop microphone's is 48000)")
    parser.add_argument("--gap-hiss", choices=["next", "previous", "both"], default="next",
                        help="whose hiss fills the gap after each utterance")
    parser.add_argument("--room-change", type=float,
                        help="seconds after the end of speech at which the next room begins")
    parser.add_argument("--no-stock", action="store_true",
                        help="harkline alone, without the stock decoder beside it")
    args = parser.parse_args()

    items = common.load(args.corpus, args.split, args.limit)
    ours_args = ours_command(args.harkline, args.flags)

    def utterances():
        for k, item in enumerate(items):
            following = items[k + 1] if k + 1 < len(items) else item
            pcm = read(item["raw"])
            extra = 0.0
            if args.room_change is not None:
                keep = int((item["end"] + args.room_change) * rig.RATE) * 2
                extra = (len(pcm) - keep) / rig.BYTES_PER_SECOND
                pcm = pcm[:keep]
            pieces = [pcm]
            if args.gap_hiss in ("previous", "both"):
                pieces.append(gap_hiss(args.corpus, item))
            if args.gap_hiss in ("next", "both"):
                pieces.append(gap_hiss(args.corpus, following, EXTRA_GAP + extra))
            yield item, pieces, item["onset"], item["end"]

    with rig.PulseServer(rate=args.rate) as pulse:
        live = listen_live(pulse, ours_args, utterances(), stock=not args.no_stock)
    ours, peer, spoken = live.ours, live.peer, live.spoken
    audio_seconds, cpu = live.seconds, live.cpu

    first_p, to_f, ours_text, finals = harkline_lines(spoken, ours.lines)
    items = [s[0] for s in spoken]
    if peer:
        # The peer reads its source in large blocks and prints a line only when its own
        # voice-activity rules close a segment, often after the next utterance has begun and
        # later as the run goes on (up to 20 s and more in a full run). Its lines are matched to the utterances in order, each
        # utterance taking the next lines that came after its onset, so that the word errors
        # over all are least; the delays printed are from the end of speech to the last line.
        peer_text, peer_delay = attribute_in_order(spoken, peer.lines)
    gaps = {"next": "the next utterance's hiss", "previous": "the last utterance's hiss",
            "both": "the last utterance's hiss, then the next one's"}[args.gap_hiss]
    print("split %s: %d utterances, %.1f s of audio, source at %d Hz, gaps with %s"
          % (args.split, len(items), audio_seconds, args.rate, gaps))
    print("listener: %s" % " ".join(ours_args[:1] + [a for a in ours_args[1:]]))
    rows, header = [], None
    results = [("harkline stream", ours_text, cpu[0])]
    if peer:
        results.append(("pocketsphinx_continuous -inmic yes", peer_text, cpu[1]))
    records = []
    for name, texts, c in results:
        errors = common.word_errors(items, texts)
        header = header or common.wer_header(errors)
        rows.append([name] + common.wer_cells(errors, header) + ["%.3f" % c])
        records.append({"name": name, "flags": args.flags, "split": args.split,
                        "realtime": True, "gap_hiss": args.gap_hiss, "wer": errors,
                        "cpu_per_audio_s": c, "texts": texts})
    records[0]["finals"] = finals
    print(common.markdown(rows, ["listener"] + ["WER " + h for h in header] +
                          ["CPU/audio s"]))

    def q(values, fmt="median %.2f s, p90 %.2f s, max %.2f s (%d)"):
        if not values:
            return "none"
        return fmt % (common.median(values), common.quantile(values, 0.9), max(values),
                      len(values))

    print("harkline: speech onset to first P line: %s" % q(first_p))
    print("harkline: end of speech to F line: %s" % q(to_f))
    more = [(i["id"], t) for i, n, t in zip(items, finals, ours_text) if n > 1]
    print("harkline: utterances with more than one F line: %d %s"
          % (len(more), "; ".join("%s: %r" % m for m in more)))
    if peer:
        print("peer: end of speech to its last line: %s" % q(peer_delay))
    print("harkline: peak RSS %.1f MB" % live.peak_rss_mb[0])
    records[0].update(first_p=first_p, to_f=to_f, peak_rss_mb=live.peak_rss_mb[0])
    if peer:
        records[1].update(to_line=peer_delay)
    common.append_records(args.json, records)


if __name__ == "__main__":
    main()
