"""One-shot mode's figures, in one run: first what a run costs, then its word errors on the dev
set beside stream mode and the stock decoder (`pocketsphinx_continuous -inmic yes`, its
defaults) both ways.

Costs, per build, on a private PulseAudio at 16 kHz, for each of three short sentences (under
2.5 s; --cost-sentences N: the first N) in each of --cost-rounds rounds (2; 0 leaves the costs
out):
- time from start to the result line of `harkline 3` with speech, split into start-up (until the
  microphone is open: decoder load and connection), listening (3 s) and the final decode;
- decoder CPU seconds per audio second: the CPU difference between a `harkline 13` run and a
  `harkline 3` run, over the 10 extra seconds of audio, once with noise filling the extra seconds
  and once with more speech; and the CPU of a whole `harkline 3` run;
- peak RSS of a run; word error rate of the 3 s runs against their sentences.

One-shot: for each utterance a fresh `harkline N` per build and a fresh stock decoder start at
once on the default source of one private PulseAudio (a 48 kHz pipe source). The source carries
the utterance's own hiss from before they start (LibriVox: white at -60 dBFS, as the file has), so
the room does not change at the onset; the file (0.5 s of its hiss, the speech, 2 s of hiss)
begins 0.5 s after the last of them has opened its capture. N is the file's length + 1 s, rounded
up; harkline counts it from its own capture. The stock decoder prints a line for each stretch
of speech its voice-activity rules close; its lines are joined, and it is killed N + 3 s after
its capture opened, as long as a one-shot run may take.

Stream: afterwards, on a second private PulseAudio, one `harkline stream` per build and one stock
decoder listen warm to the same utterances played one after another with realtime.py's gaps
(2 s of the next utterance's hiss after each file). harkline's F lines belong to the utterance
before them (live.utterance_lines); harkline is stopped 3 s after the audio. The stock
decoder falls behind its source as the run goes on; it hears the last room until it has written
no line for 20 s, and its lines are matched to the utterances in order
(live.attribute_lines).

Prints per listener and mode: word errors (all edits over all reference words) overall and per
engine and LibriVox, exit statuses, utterances with no text, lines with more word errors than
the sentence has words, texts with tokens that are no word (noise marks), one-shot lines that
came before the file's speech began (made of the room alone), and the time to the line:
one-shot from the end of listening (capture opened + N) to the line (the stock decoder: its
last line), stream from the end of speech to the last F line (the stock decoder: its last
line); then the worst lines. --runs R repeats the whole thing and prints the mean (min-max)
over runs; --verbose adds a row per utterance; --json OUT keeps every line, time and status.

A build is a command before the mode, split as a shell would: `build/release/harkline/harkline`,
or `"build/release/bench/harkline_with_args -beam 1e-60 --"`. --cores gives each decoding
process a core of its own (the builds in order, then the stock decoder), the same in both modes;
pin the script itself elsewhere (`taskset -c 12 python3 ... --cores 10,11`).

--no-accuracy leaves out the dev set's part (which needs make_corpus.py's dev set): the costs
alone.

Usage: python3 bench/oneshot.py [--cost-rounds N] [--cost-sentences N] [--no-accuracy]
    [--split heldout] [--limit N] [--runs R] [--cores LIST] [--no-stream] [--verbose] [--json OUT] [harkline...]
"""

import collections
import json
import math
import os
import shlex
import statistics
import subprocess
import sys
import time

from lib import cli, corpus, live, paths, rig, score
from lib.child import Listener, pinned

GRACE = 3.0  # one-shot mode's wait for the final after listening
WATCHDOG = 20.0  # one-shot mode ends itself this long after listening at the latest
LEAD_IN = 0.5  # seconds of the room heard by every listener before the file begins
STOCK_NAME = "stock"
# The stock decoder reads its source a little slower than real time while it hears speech (it
# sleeps 100 ms after each read), so in stream mode it falls further behind as the run goes on:
# tens of seconds by the end. It goes on hearing the last room until it has written no line for
# STOCK_QUIET s, at most STOCK_TAIL s after the audio, so that the last utterances keep their
# lines; its lines may come up to STOCK_WITHIN s after their speech.
STOCK_QUIET = 20.0
STOCK_TAIL = 120.0
STOCK_WITHIN = 120.0


COST_SENTENCES = [  # each under 2.5 s, so a 3 s listen hears all of it
    "can you hear me now",
    "call me back later",
    "see you at the office",
]


def cost_run(build, pulse, seconds, pcm):
    """One `harkline SECONDS` hearing `pcm` once its capture is open: its times, CPU, peak RSS,
    line and status."""
    began = time.monotonic()
    process = subprocess.Popen(shlex.split(build) + [str(seconds)], env=pulse.env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    rig.wait_until(lambda: pulse.recording_clients() > 0, 20, step=0.005)
    opened = time.monotonic()
    pulse.play(rig.noise(0.2, seed=3) + pcm)
    line = process.stdout.readline()
    answered = time.monotonic()
    # wait4 gives this child's own CPU time; Popen must not wait for it again.
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    process.stdout.close()
    process.stderr.close()
    rig.wait_until(lambda: pulse.recording_clients() == 0, 5)
    return {
        "startup": opened - began,
        "decode": answered - opened - seconds,
        "total": answered - began,
        "cpu": usage.ru_utime + usage.ru_stime,
        "rss_mb": usage.ru_maxrss / 1024,
        "line": line.decode().strip(),
        "status": process.returncode,
    }


def costs(build, rounds, sentences):
    """Prints what `build`'s one-shot runs cost: `rounds` rounds of `sentences`."""
    short, long, talk = [], [], []
    with rig.PulseServer() as pulse:
        for _ in range(rounds):
            for sentence in sentences:
                pcm = rig.speech(sentence, pulse.dir)
                short.append(cost_run(build, pulse, 3, pcm) | {"sentence": sentence})
                long.append(cost_run(build, pulse, 13, pcm))
                more = pcm
                while len(more) < len(pcm) + 10 * rig.BYTES_PER_SECOND:
                    more += rig.noise(0.3, seed=len(more)) + pcm
                more = more[: len(pcm) + 10 * rig.BYTES_PER_SECOND]
                talk.append(cost_run(build, pulse, 13, more))

    def med(rows, key):
        return statistics.median(row[key] for row in rows)

    print("costs of %s:" % build)
    print("harkline 3 with speech, %d runs (median / max):" % len(short))
    for key in ("startup", "decode", "total"):
        print("  %-8s %.2f s / %.2f s" % (key, med(short, key), max(r[key] for r in short)))
    for name, rows in (("noise", long), ("speech", talk)):
        per_audio = [(b["cpu"] - a["cpu"]) / 10.0 for a, b in zip(short, rows)]
        print("CPU per audio second over 10 s more %s (13 s run minus 3 s run): median %.3f, "
              "max %.3f" % (name, statistics.median(per_audio), max(per_audio)))
    print("CPU of a whole harkline 3 run: median %.2f s" % med(short, "cpu"))
    print("peak RSS: median %.1f MB, max %.1f MB" % (med(short + long + talk, "rss_mb"),
                                                      max(r["rss_mb"] for r in short + long + talk)))
    errors = [score.word_error_rate(r["sentence"], r["line"]) for r in short]
    print("word error rate of the 3 s runs: mean %.2f" % statistics.mean(errors), flush=True)


def listening_seconds(item):
    return math.ceil(item["seconds"] + 1.0)


def one_shot_clip(pulse, folder, item, builds, cores):
    """One utterance heard by a fresh `harkline N` per build and a fresh stock decoder at once.
    Returns one row per listener (builds, then the stock decoder)."""
    seconds = listening_seconds(item)
    pulse.feeders["mic"].set_filler(corpus.room(folder, item))
    time.sleep(0.3)  # the room in the pipe before anyone listens
    argvs = [pinned(shlex.split(b) + [str(seconds)], core) for b, core in zip(builds, cores)]
    argvs.append(pinned(paths.STOCK + ["-inmic", "yes"], cores[len(builds)]))
    processes = [Listener(argv, pulse.env(), stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for argv in argvs]
    opened = live.capture_opened(pulse, processes)
    known = [t for t in opened if t is not None]
    live.sleep_until((max(known) if known else time.monotonic()) + LEAD_IN)
    start = pulse.play(corpus.read(item["raw"]))
    stock, stock_open = processes[-1], opened[-1]
    if stock_open is not None:
        live.sleep_until(stock_open + seconds + GRACE)
        stock_status, stock_own = stock.end(0)
    else:
        stock_status, stock_own = stock.end(seconds + GRACE)
    rows = []
    for p, t in zip(processes[:-1], opened[:-1]):
        began = t if t is not None else start
        status, own = p.end(began + seconds + WATCHDOG + 2.0 - time.monotonic())
        rows.append((p, t, status, own))
    rows.append((stock, stock_open, stock_status, stock_own))
    rig.wait_until(lambda: pulse.recording_clients() == 0, 5)
    out = []
    for k, (p, t, status, own) in enumerate(rows):
        is_stock = k == len(rows) - 1
        said = [(at, line) for at, line in p.lines if line.strip()]
        text = " ".join(line.strip() for _, line in said)
        listened_until = None if t is None else t + seconds
        errors, words = score.edits(item["text"], text)
        out.append({
            "id": item["id"], "seconds": seconds, "errors": errors, "words": words,
            "text": text, "lines": [(at - start, line) for at, line in p.lines],
            "status": status if (own or not is_stock) else "killed", "ended_itself": own,
            "stderr": p.stderr.decode(errors="replace").strip(),
            "opened": None if t is None else t - start,
            "speech_heard": listened_until is not None and listened_until >= start + item["end"],
            "room_lines": sum(1 for at, _ in said if at < start + item["onset"]),
            "to_line": (said[-1][0] - listened_until) if said and listened_until else None,
        })
    return out


def one_shot_phase(folder, items, builds, cores, rate):
    names = builds + [STOCK_NAME]
    results = {name: [] for name in names}
    with rig.PulseServer(rate=rate) as pulse:
        for n, item in enumerate(items, 1):
            rows = one_shot_clip(pulse, folder, item, builds, cores)
            for name, row in zip(names, rows):
                results[name].append(row)
            print("  one-shot %d/%d %s: %s" % (n, len(items), item["id"], "; ".join(
                "%s %d/%d" % ("stock" if name == STOCK_NAME else "b%d" % k, r["errors"],
                              r["words"]) for k, (name, r) in enumerate(zip(names, rows)))),
                  file=sys.stderr, flush=True)
    return results


def stream_phase(folder, items, builds, cores, rate):
    """All of `items` played one after another to `harkline stream` per build and one stock
    decoder, warm, as realtime.py plays them. Rows per listener and utterance."""
    names = builds + [STOCK_NAME]
    with rig.PulseServer(rate=rate) as pulse:
        pulse.feeders["mic"].set_filler(corpus.room(folder, items[0]))
        argvs = [pinned(shlex.split(b) + ["stream"], core) for b, core in zip(builds, cores)]
        argvs.append(pinned(paths.STOCK + ["-inmic", "yes"], cores[len(builds)]))
        processes = [Listener(argv, pulse.env(), stderr=subprocess.PIPE) for argv in argvs]
        rig.wait_until(lambda: pulse.recording_clients() >= len(processes), 30)
        time.sleep(2.0)
        cpu_before = [p.cpu() for p in processes]
        began = time.monotonic()
        spoken, starts = [], []
        for k, item in enumerate(items):
            following = items[k + 1] if k + 1 < len(items) else item
            start = pulse.play(corpus.read(item["raw"]))
            pulse.play(corpus.gap_hiss(folder, following))
            spoken.append((item, start + item["onset"], start + item["end"]))
            starts.append(start)
            rig.wait_until(lambda: pulse.queued_seconds() < 3.0, 60)
        pulse.feeders["mic"].set_filler(corpus.room(folder, items[-1]))
        rig.wait_until(lambda: pulse.queued_seconds() == 0, 60)
        emptied = time.monotonic()
        time.sleep(GRACE)
        seconds = time.monotonic() - began
        cpu = [(p.cpu() - c) / seconds for p, c in zip(processes, cpu_before)]
        statuses = []
        for p in processes[:-1]:
            p.process.stdin.close()
            statuses.append(p.end(5))
        stock = processes[-1]
        rig.wait_until(lambda: time.monotonic() - max([emptied] + [t for t, _ in stock.lines])
                       > STOCK_QUIET, STOCK_TAIL, step=0.2)
        stock_tail = time.monotonic() - emptied
        statuses.append(stock.kill())
    results = {}
    for name, p, (status, own), c in zip(names, processes, statuses, cpu):
        if name == STOCK_NAME:
            taken = live.attribute_lines(spoken, p.lines, within=STOCK_WITHIN)
        else:
            taken = [[(t, line[2:]) for t, line in window if line.startswith("F:")]
                     for window in live.utterance_lines(spoken, p.lines)]
        rows = []
        for (item, onset, end), mine in zip(spoken, taken):
            text = " ".join(line.strip() for _, line in mine if line.strip())
            errors, words = score.edits(item["text"], text)
            rows.append({"id": item["id"], "errors": errors, "words": words, "text": text,
                         "lines": len(mine), "to_line": mine[-1][0] - end if mine else None})
        results[name] = {"rows": rows, "cpu_per_audio_s": c, "audio_s": seconds,
                         "status": status if own or name != STOCK_NAME else "killed",
                         "heard_after_audio_s": GRACE if name != STOCK_NAME else stock_tail,
                         "all_lines": [(t - began, line) for t, line in p.lines]}
    return results


def odd_words(text):
    """Tokens that are no dictionary word: fillers and noise marks such as `[NOISE]` or `<sil>`."""
    return [w for w in text.split() if not all(c.isalpha() or c == "'" for c in w)]


def figures(items, rows, statuses):
    """The figures of one listener in one mode over `items`; `statuses` are its processes'."""
    texts = [r["text"] for r in rows]
    errors = score.word_errors(items, texts, score.engine_group)
    delays = [r["to_line"] for r in rows if r["to_line"] is not None]
    return {
        "wer": {name: value[0] for name, value in errors.items()},
        "statuses": dict(collections.Counter(str(s) for s in statuses)),
        "room_lines": sum(r.get("room_lines", 0) for r in rows),
        "no_text": sum(1 for r in rows if not r["text"]),
        "garbage": sum(1 for r in rows if r["errors"] > r["words"]),
        "odd": sum(1 for r in rows if odd_words(r["text"])),
        "delay_median": score.median(delays),
        "delay_max": max(delays) if delays else float("nan"),
    }


def spread(values, fmt="%.1f"):
    values = [v for v in values if v == v]
    if not values:
        return "-"
    if len(values) == 1:
        return fmt % values[0]
    return (fmt + " (" + fmt + "-" + fmt + ")") % (sum(values) / len(values), min(values),
                                                   max(values))


def spread_count(values):
    if len(values) == 1:
        return "%d" % values[0]
    return "%.1f (%d-%d)" % (sum(values) / len(values), min(values), max(values))


def columns(builds, stream):
    """(label, mode, listener) of each row of the table."""
    out = [(b, "one-shot", b) for b in builds]
    out.append(("stock, fresh per clip", "one-shot", STOCK_NAME))
    if stream:
        out += [(b, "stream", b) for b in builds]
        out.append(("stock, warm", "stream", STOCK_NAME))
    return out


def rows_of(run, mode, name):
    return run[mode][name] if mode == "one-shot" else run[mode][name]["rows"]


def statuses_of(run, mode, name):
    """The exit status of each process: one per utterance in one-shot mode, one in stream mode;
    "killed" for a stock decoder that was still listening at its end."""
    if mode == "one-shot":
        return [r["status"] for r in run[mode][name]]
    return [run[mode][name]["status"]]


def print_table(items, runs, builds, stream):
    groups = ["all"] + [g for g in ("espeak-ng", "festival", "flite", "librivox", "recorded")
                        if any(i["group"] == g for i in items)]
    header = (["listener", "mode"] + ["WER %s" % g for g in groups] +
              ["statuses", "no text", "errors > words", "odd words", "lines before the speech",
               "to line median", "to line max"])
    table = []
    for label, mode, name in columns(builds, stream):
        per_run = [figures(items, rows_of(run, mode, name), statuses_of(run, mode, name))
                   for run in runs]
        statuses = collections.Counter()
        for f in per_run:
            statuses.update(f["statuses"])
        table.append([label, mode] +
                     [spread([f["wer"].get(g, float("nan")) for f in per_run]) for g in groups] +
                     [", ".join("%s: %d" % s for s in sorted(statuses.items())),
                      spread_count([f["no_text"] for f in per_run]),
                      spread_count([f["garbage"] for f in per_run]),
                      spread_count([f["odd"] for f in per_run]),
                      (spread_count([f["room_lines"] for f in per_run])
                       if mode == "one-shot" else "-"),
                      spread([f["delay_median"] for f in per_run], "%.2f"),
                      spread([f["delay_max"] for f in per_run], "%.2f")])
    print(score.markdown(table, header))


def print_notes(items, runs, builds, stream, verbose):
    by_id = {i["id"]: i for i in items}
    for label, mode, name in columns(builds, stream):
        notes = []
        for r, run in enumerate(runs, 1):
            for row in rows_of(run, mode, name):
                tag = "run %d %s" % (r, row["id"])
                if mode == "one-shot" and name != STOCK_NAME and str(row["status"]) != "0":
                    notes.append("%s: status %s %s" % (tag, row["status"], row.get("stderr", "")))
                if mode == "one-shot" and name != STOCK_NAME and len(row["lines"]) > 1:
                    notes.append("%s: %d lines on stdout" % (tag, len(row["lines"])))
                if mode == "one-shot" and not row["speech_heard"]:
                    notes.append("%s: listening ended before the speech did" % tag)
                if row["errors"] > row["words"]:
                    notes.append("%s: %d errors over %d words: %r" % (tag, row["errors"],
                                                                     row["words"], row["text"]))
                if odd_words(row["text"]):
                    notes.append("%s: odd words %s in %r" % (tag, odd_words(row["text"]),
                                                             row["text"]))
        if mode == "stream":
            for r, run in enumerate(runs, 1):
                status = run[mode][name]["status"]
                if name != STOCK_NAME and str(status) != "0":
                    notes.append("run %d: stream mode ended with status %s" % (r, status))
        worst = sorted(((row["errors"] / max(1, row["words"]), row["errors"], r, row)
                        for r, run in enumerate(runs, 1) for row in rows_of(run, mode, name)),
                       key=lambda w: (-w[0], -w[1]))[:5]
        print("\n%s, %s:" % (label, mode))
        for note in notes:
            print("  " + note)
        print("  worst lines:")
        for _, errors, r, row in worst:
            print("    run %d %s  %d/%d  %r  (said: %r)" % (r, row["id"], errors, row["words"],
                                                         row["text"], by_id[row["id"]]["text"]))
        if verbose:
            for r, run in enumerate(runs, 1):
                for row in rows_of(run, mode, name):
                    item = by_id[row["id"]]
                    delay = "-" if row["to_line"] is None else "%+.2f s" % row["to_line"]
                    print("    run %d %s %-9s %-5s %s %2d/%2d %7s  %r" % (
                        r, row["id"], item["group"], item["colour"], item["hiss_db"],
                        row["errors"], row["words"], delay, row["text"]))


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--cost-rounds", type=int, default=2,
                        help="rounds of the cost sentences (0: no costs)")
    parser.add_argument("--cost-sentences", type=int, default=len(COST_SENTENCES),
                        help="the first N cost sentences")
    parser.add_argument("--no-accuracy", action="store_true", help="the costs alone")
    cli.add_corpus(parser)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cores", help="comma-separated cores, one per decoding process")
    parser.add_argument("--rate", type=int, default=48000, help="the source's rate in Hz")
    parser.add_argument("--no-stream", action="store_true", help="one-shot mode only")
    parser.add_argument("--verbose", action="store_true", help="a row per utterance")
    parser.add_argument("--json")
    parser.add_argument("builds", nargs="*", default=[paths.HARKLINE])
    args = parser.parse_args()
    cores = [None] * (len(args.builds) + 1)
    if args.cores:
        cores = [int(c) for c in args.cores.split(",")]
        if len(cores) < len(args.builds) + 1:
            sys.exit("--cores: %d decoders (the builds and the stock decoder) need as many "
                     "cores" % (len(args.builds) + 1))
    for build in args.builds if args.cost_rounds > 0 else []:
        costs(build, args.cost_rounds, COST_SENTENCES[:args.cost_sentences])
    if args.no_accuracy:
        return
    items = corpus.with_people(args.corpus, args.split, args.limit)
    stream = not args.no_stream
    runs = []
    for r in range(args.runs):
        began = time.monotonic()
        run = {"one-shot": one_shot_phase(args.corpus, items, args.builds, cores, args.rate)}
        one_shot_minutes = (time.monotonic() - began) / 60
        if stream:
            run["stream"] = stream_phase(args.corpus, items, args.builds, cores, args.rate)
        run["minutes"] = {"one-shot": one_shot_minutes,
                          "all": (time.monotonic() - began) / 60}
        runs.append(run)
        print("run %d: %.1f min (one-shot %.1f min)" % (r + 1, run["minutes"]["all"],
                                                         one_shot_minutes), flush=True)
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"split": args.split, "limit": args.limit, "builds": args.builds,
                           "cores": args.cores, "rate": args.rate,
                           "items": [i["id"] for i in items], "runs": runs}, f, indent=1)
    print("split %s: %d utterances (%s), %d run%s; one-shot: a fresh process per utterance; "
          "stream: %s; %s"
          % (args.split, len(items),
             "--limit %d, every n-th, and the LibriVox ones" % args.limit if args.limit
             else "all",
             len(runs), "" if len(runs) == 1 else "s",
             "after it, warm over all of them on a second private server" if stream else "not run",
             "figures are the mean (min-max) over runs" if len(runs) > 1 else "one run"))
    if stream:
        for name in args.builds + [STOCK_NAME]:
            cpu = [run["stream"][name]["cpu_per_audio_s"] for run in runs]
            after = [run["stream"][name]["heard_after_audio_s"] for run in runs]
            print("stream, %s: CPU per audio second %s; heard %s s after the audio"
                  % (name, spread(cpu, "%.3f"), spread(after)))
    print_table(items, runs, args.builds, stream)
    print_notes(items, runs, args.builds, stream, args.verbose)


if __name__ == "__main__":
    main()
