"""Utterances played in real time into a private server to `harkline stream` and the stock
decoder at once (or to any listeners), and their lines given back to the utterances; when each
process's capture opened, for one-shot runs.

An utterance as played is (item, onset, end): the dev-set item and the monotonic times its
speech began and ended."""

import math
import shlex
import time

from lib import paths, rig, score
from lib.child import Listener


def utterance_lines(spoken, lines, starts=None):
    """harkline's (time, line) pairs of each utterance: a line belongs to the utterance before
    it, from just before its onset up to the next onset. With `starts` (the time each
    utterance's audio began), from its start up to the next one's instead, so that no line
    belongs to two utterances."""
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
    """harkline's lines matched to the utterances as utterance_lines does. Returns the onset to
    first "P:" and end to last "F:" delays of the utterances that had them, each utterance's F
    texts joined, and how many F lines each had."""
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
    """Lines with text matched to the utterances in order: each utterance takes the next 0 to
    `longest` lines, every one after its onset and within `within` s of its end; every line
    after the first onset goes to one utterance, so that the word errors over all are least.
    Returns the (time, line) pairs each utterance took."""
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
                cost = best[i - 1][k] + score.edits(item["text"], said)[0]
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
    """The listener under test: `harkline stream`, or harkline_with_args with the settings
    `flags` when they are given."""
    if flags is not None:
        return [paths.binary("harkline_with_args")] + shlex.split(flags) + ["--", "stream"]
    return [harkline, "stream"]


def quiet_for(listeners, seconds, bound=30):
    """Waits until no listener has written a line for `seconds` (at most `bound` s)."""
    def still():
        last = max([t for l in listeners for t, _ in l.lines[-1:]] or [0])
        return time.monotonic() - last >= seconds
    rig.wait_until(still, bound, step=0.1)


class Live:
    """What listen_live heard: the two listeners (`peer` None without the stock decoder), the
    utterances as (item, onset, end) and when each one's audio began, when all the audio began,
    its seconds, each listener's CPU seconds per audio second and peak resident memory (MB)
    over its whole life."""

    def __init__(self, ours, peer, spoken, starts, began, seconds, cpu, peak_rss_mb):
        self.ours, self.peer, self.spoken, self.starts = ours, peer, spoken, starts
        self.began, self.seconds, self.cpu = began, seconds, cpu
        self.peak_rss_mb = peak_rss_mb


class Heard:
    """What listen_all heard: the listeners in the order of their commands, the utterances as
    (item, onset, end) and when each one's audio began, when all the audio began, its seconds,
    each listener's CPU seconds per audio second and peak resident memory (MB) over its whole
    life."""

    def __init__(self, listeners, spoken, starts, began, seconds, cpu, peak_rss_mb):
        self.listeners, self.spoken, self.starts = listeners, spoken, starts
        self.began, self.seconds, self.cpu = began, seconds, cpu
        self.peak_rss_mb = peak_rss_mb


def three_seconds_more(listeners):
    """The wait after the audio for the last lines: 3 s."""
    time.sleep(3.0)


def until_quiet(listeners):
    """The wait after the audio when the stock decoder listens: it may be behind its source, so
    at least 5 s, then until no listener has written a line for 8 s (at most 60 s)."""
    time.sleep(5.0)
    quiet_for(listeners, 8.0, bound=60)


def listen_all(pulse, commands, utterances, settle=three_seconds_more):
    """Starts each (argv, env) of `commands` on the default source of `pulse` and plays
    `utterances` to all of them at once in real time: each (item, pieces, onset, end) queues its
    pieces (16 kHz mono s16le) one after another, `onset` and `end` being the seconds of its
    speech after the first piece begins. After the last piece has played, `settle` (called with
    the listeners) waits for their last lines; then the listeners are stopped."""
    listeners = [Listener(argv, env) for argv, env in commands]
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
    return Heard(listeners, spoken, starts, began, seconds, cpu, peak)


def listen_live(pulse, ours_args, utterances, settle=three_seconds_more, stock=True):
    """listen_all with `ours_args` and, when `stock` and it is installed, the stock decoder, both
    on the default source of `pulse`."""
    commands = [(ours_args, pulse.env())]
    if stock and paths.stock_installed():
        commands.append((paths.STOCK + ["-inmic", "yes"], pulse.env()))
    heard = listen_all(pulse, commands, utterances, settle)
    peer = heard.listeners[1] if len(heard.listeners) > 1 else None
    return Live(heard.listeners[0], peer, heard.spoken, heard.starts, heard.began, heard.seconds,
                heard.cpu, heard.peak_rss_mb)


def capture_opened(pulse, processes, timeout=30.0):
    """The monotonic time at which each process's capture stream first appeared on `pulse`
    (None for one that never opened one, having ended or not within `timeout`)."""
    opened = {p.pid: None for p in processes}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        listing = pulse.pactl("list", "source-outputs", check=False).stdout
        now = time.monotonic()
        for block in listing.split("Source Output #")[1:]:
            for line in block.splitlines():
                line = line.strip()
                if line.startswith("application.process.id"):
                    pid = int(line.split("=", 1)[1].strip().strip('"'))
                    if pid in opened and opened[pid] is None:
                        opened[pid] = now
        if all(opened[p.pid] is not None or p.process.poll() is not None for p in processes):
            break
        time.sleep(0.01)
    return [opened[p.pid] for p in processes]


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))
