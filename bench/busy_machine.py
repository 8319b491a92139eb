"""`harkline stream` on a busy machine, side by side with a quiet one, for one or more builds:
the process is pinned with taskset to one core, which three busy loops share in the loaded run;
sentences are spoken in real time through a private PulseAudio server with a gap of 4 s, its
source at a microphone's 48 kHz unless --rate says otherwise.

Prints per build and load: F lines per utterance, end of speech -> F line (median, max, and for
the first utterance, which a fresh decoder hears), the end of audio -> F line (the end of audio
estimated as the utterance's last P line plus the core's 1.8 s silence rule; the core drops a
final later than 2.5 s after it), utterances with no F line, peak RSS, word errors of the F
lines.

--timeline also prints every line harkline wrote and every sentence's onset and end, in seconds
from the first onset; --loaded-only leaves out the quiet core.

Each harkline is a path, or a command with its arguments to which `stream` is added, such as
"build/release/bench/harkline_with_args --narrow no --".

--limit N speaks the first N of the rig's sentences in each round (all 10 by default).

Usage: python3 bench/busy_machine.py [--core K] [--rounds N] [--rate HZ] [--limit N]
    [--timeline] [--loaded-only] [harkline...]
"""

import os
import shlex
import statistics
import subprocess
import sys
import time

from lib import cli, paths, rig, score
from lib.child import Listener

GAP = 4.0
SILENCE_RULE_SECS = 1.8  # the core ends a task's audio this long after its last changed partial


def run(harkline, core, loaded, rounds, rate, sentences, timeline=False):
    busy = []
    if loaded:
        busy = [subprocess.Popen(["taskset", "-c", str(core), "sh", "-c", "while :; do :; done"])
                for _ in range(3)]
    try:
        with rig.PulseServer(rate=rate) as pulse:
            ours = Listener(["taskset", "-c", str(core)] + shlex.split(harkline) + ["stream"],
                            pulse.env())
            lines = ours.lines
            rig.wait_until(lambda: pulse.recording_clients() > 0, 60)
            time.sleep(1.0)
            spoken = []
            for _ in range(rounds):
                for i, sentence in enumerate(sentences):
                    pcm = rig.speech(sentence, pulse.dir, trim=True)
                    onset = pulse.play(pcm)
                    end = onset + len(pcm) / rig.BYTES_PER_SECOND
                    pulse.play(rig.noise(GAP, seed=i))
                    spoken.append((sentence, onset, end))
                    rig.wait_until(lambda: pulse.queued_seconds() == 0, 60)
            time.sleep(4.0)
            rss = ours.peak_rss_mb()
            ours.stop(10)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
    if timeline and spoken:
        start = spoken[0][1]
        events = [(onset, "speech %r" % sentence) for sentence, onset, _ in spoken]
        events += [(end, "end of speech") for _, _, end in spoken]
        events += lines
        for t, what in sorted(events, key=lambda e: e[0]):
            print("  %7.2f %s" % (t - start, what))
    delays, counts, texts, first, after_audio = [], [], [], None, []
    for i, (sentence, onset, end) in enumerate(spoken):
        until = spoken[i + 1][1] if i + 1 < len(spoken) else float("inf")
        finals = [(t, l[2:]) for t, l in lines if l.startswith("F:") and onset <= t < until]
        counts.append(len(finals))
        if finals:
            delays.append(finals[-1][0] - end)
            if i == 0:
                first = finals[-1][0] - end
            # The silence rule ended the task's audio SILENCE_RULE_SECS after its last partial.
            partials = [t for t, l in lines if l.startswith("P:") and onset <= t < finals[-1][0]]
            if partials:
                after_audio.append(finals[-1][0] - (partials[-1] + SILENCE_RULE_SECS))
        texts.append(" ".join(text for _, text in finals))
    errors = statistics.mean(score.word_error_rate(s, t) for (s, _, _), t in zip(spoken, texts))
    missing = sum(1 for c in counts if c == 0)
    delay = ("median %.2f s, max %.2f s" % (statistics.median(delays), max(delays))
             if delays else "none")
    after = ("median %.2f s, max %.2f s" % (statistics.median(after_audio), max(after_audio))
             if after_audio else "none")
    print("%-28s %-6s F lines %s; none for %d of %d; end of speech -> F %s, first utterance %s; "
          "end of audio (estimated) -> F %s; peak RSS %.0f MB; word errors %.0f %%"
          % (harkline, "loaded" if loaded else "quiet", ",".join(map(str, counts)), missing,
             len(spoken), delay, "%.2f s" % first if first is not None else "none", after, rss,
             100 * errors))
    sys.stdout.flush()


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--core", type=int, default=os.cpu_count() - 1)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--limit", type=int, help="the first N sentences of each round")
    parser.add_argument("--timeline", action="store_true")
    parser.add_argument("--loaded-only", action="store_true")
    parser.add_argument("harkline", nargs="*", default=[paths.HARKLINE])
    args = parser.parse_args()
    sentences = rig.SENTENCES[:args.limit] if args.limit else rig.SENTENCES
    for loaded in (True,) if args.loaded_only else (False, True):
        for tool in args.harkline:
            run(tool, args.core, loaded, args.rounds, args.rate, sentences, args.timeline)


if __name__ == "__main__":
    main()
