"""A fresh `harkline stream` per utterance, for one or more builds listening to the same 48 kHz
private PulseAudio source at once: each hears one utterance of a dev-set split as its first.
Prints per build: word errors of those first utterances, how many got an F line, end of speech to
that F line (median, max) and speech onset to the first P line (median); then every utterance's
word errors, F delay and text, and its first P line's delay and text. --timeline also prints
every line each build wrote, in seconds from the end of the utterance's speech.

The room before and after the utterance is the feeder's low noise, so that the room changes 0.5 s
before the speech; with --own-room it is the utterance's own hiss, 2 s before the file and 4 s
after it, as in the real-time run's gaps, so that the first utterance is measured on a room that
does not change.

Each build is a path, or a command with its arguments to which `stream` is added, such as
"build/release/bench/harkline_with_args --holds no --" (a policy switched off) or one behind
"taskset -c K" (its own core). --json OUT appends one record per build.

Usage: python3 bench/first_utterance.py [--split heldout] [--start K] [--count N] [--own-room]
    [--timeline] [--json OUT] harkline...
"""

import shlex
import statistics
import time

from lib import cli, corpus, paths, rig, score
from lib.child import Listener


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--corpus", default=paths.CORPUS)
    parser.add_argument("--split", default="heldout")
    parser.add_argument("--start", type=int, default=0)
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--own-room", action="store_true",
                        help="the utterance's own hiss around it instead of the feeder's noise")
    parser.add_argument("--timeline", action="store_true",
                        help="every line written, in seconds from the end of speech")
    parser.add_argument("--json")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    items = corpus.load(args.corpus, args.split, None)[args.start:args.start + args.count]
    results = {b: [] for b in args.builds}
    for item in items:
        with rig.PulseServer(rate=48000) as pulse:
            listeners = [Listener(shlex.split(b) + ["stream"], pulse.env())
                         for b in args.builds]
            rig.wait_until(lambda: pulse.recording_clients() >= len(listeners), 30)
            time.sleep(1.0)
            if args.own_room:
                pulse.play(corpus.gap_hiss(args.corpus, item, 2.0))
            with open(item["raw"], "rb") as f:
                began = pulse.play(f.read())
            pulse.play(corpus.gap_hiss(args.corpus, item, 4.0) if args.own_room else
                       rig.noise(4.0, seed=5))
            rig.wait_until(lambda: pulse.queued_seconds() == 0, 60)
            time.sleep(2.0)
            for listener in listeners:
                listener.stop()
        for build, listener in zip(args.builds, listeners):
            finals = [(t, text[2:]) for t, text in listener.lines if text.startswith("F:")]
            partials = [(t, text[2:].strip()) for t, text in listener.lines
                        if text.startswith("P:")]
            text = " ".join(t for _, t in finals)
            results[build].append({
                "id": item["id"],
                "errors": score.edits(item["text"], text)[0],
                "words": len(item["text"].split()),
                "to_f": finals[0][0] - (began + item["end"]) if finals else None,
                "first_p": partials[0][0] - (began + item["onset"]) if partials else None,
                "first_p_text": partials[0][1] if partials else "",
                "text": text,
                "lines": [(t - (began + item["end"]), line) for t, line in listener.lines],
            })
    for build in args.builds:
        rows = results[build]
        errors = sum(r["errors"] for r in rows)
        words = sum(r["words"] for r in rows)
        to_f = [r["to_f"] for r in rows if r["to_f"] is not None]
        first_p = [r["first_p"] for r in rows if r["first_p"] is not None]
        print("%s: word errors %.1f %% over %d first utterances; F lines %d; end of speech to F "
              "median %.2f s, max %.2f s; onset to first P median %.2f s"
              % (build, 100.0 * errors / max(1, words), len(rows), len(to_f),
                 statistics.median(to_f) if to_f else float("nan"),
                 max(to_f) if to_f else float("nan"),
                 statistics.median(first_p) if first_p else float("nan")))
        for r in rows:
            print("    %2d  %s  %s  (first P %s)" % (
                r["errors"], "none" if r["to_f"] is None else "%.2f s" % r["to_f"], r["text"],
                "none" if r["first_p"] is None else "%.2f s: %r" % (r["first_p"],
                                                                   r["first_p_text"])))
            if args.timeline:
                for t, line in r["lines"]:
                    print("        %+6.2f s  %s" % (t, line))
        cli.append_records(args.json, [dict(build=build, own_room=args.own_room,
                                               split=args.split, utterances=rows)])


if __name__ == "__main__":
    main()
