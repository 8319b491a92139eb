"""The figures behind the Whisper engine's choice of model, weight type and threads, each model as
the engine loads and runs it (whisper_decode), one after another in one run:

- word errors on the held-out split with the engine's window (the audio and 2 s more, word
  pieces capped), overall and for the recordings of people (LibriVox and the other recordings),
  and how many decodes ran away (more than twice the reference's words and 3 more: a model
  repeating itself); with --full-window also over the model's whole 30 s window;
- wall and CPU seconds to decode 1, 3, 6 and 10 s of held-out speech (the spoken parts of the
  first held-out utterances, joined) with each thread count, and over the whole window with the
  most threads; median of --runs after one decode that is not counted;
- peak memory while decoding those, memory after the load, and the load time with 1 and 2
  threads converting the weights (median of --runs);
- with --noise: what it writes for 3 s of digital zeros and the first 3 and 10 s of each hiss
  clip of the dev set (rooms that get louder among them): how many gave words, their mean
  log-probabilities beside those of the held-out speech, and how many of each the engine's
  guard (its least mean log-probability) lets through.

Run it on the two cores the product must run on, on a machine that does little else: the first
line says the load and the cores. Timings move with the load; decide on differences larger than
the spread column.

Usage: taskset -c 0,1 python3 bench/whisper/models.py [--models tiny.en,base.en]
    [--weights f16,q8_0,q5_1] [--small] [--threads 1,2] [--noise] [--full-window]
    [--lengths 1,3,6,10] [--runs 3] [--limit N] [--flash-attn yes|no] [--corpus DIR]
    [--program PATH] [--json OUT]

--small adds small.en with f16 weights. --limit N scores every n-th held-out utterance (and
hiss clip), N in all: a quick run. --lengths decodes other lengths of the speech: the cost of a
partial as the utterance grows (up to 10 s). --flash-attn yes loads the models with
whisper.cpp's flash attention, which the engine turns off (whisper.cpp has it on): for figures
measured that way.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import cli, corpus, devset, paths, score  # noqa: E402

PROGRAM = paths.binary("whisper_decode")
RATE = 16000
SPEECH_SECS = 10.0
# Held-out speech is cut out of its file this far around the corpus's onset and end.
SPEECH_MARGIN = 0.1
ZEROS = "zeros-3s.raw"


def repo_of(name):
    return name if "/" in name else "openai/whisper-" + name


def short(repo):
    return repo.split("/")[-1].replace("whisper-", "")


def numbers(text, kind):
    try:
        values = [kind(v) for v in text.split(",") if v.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError("not a list of numbers: %r" % text)
    if not values:
        raise argparse.ArgumentTypeError("an empty list")
    return values


def machine_load():
    return os.getloadavg()


class Runner:
    """Runs whisper_decode and keeps every line it printed for --json."""

    def __init__(self, program, json_out, flash_attn):
        self.program = program
        self.json_out = json_out
        self.flash_attn = flash_attn

    def run(self, repo, weights, args, files=(), purpose=""):
        command = [self.program, "--model", repo, "--weights", weights] + list(args)
        if self.flash_attn:
            command += ["--flash-attn", self.flash_attn]
        command += list(files)
        before = machine_load()[0]
        out = subprocess.run(command, capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("models.py: whisper_decode failed (status %d) for %s %s %s: %s" % (
                out.returncode, repo, weights, purpose,
                out.stderr.strip() or "no message"))
        lines = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
        if not lines or "load" not in lines[0] or "end" not in lines[-1]:
            sys.exit("models.py: whisper_decode printed no load and end lines for %s %s" % (
                repo, weights))
        tag = {"model": repo, "weights": weights, "purpose": purpose, "args": list(args),
               "load_1min_before": before}
        cli.append_records(self.json_out, [dict(tag, **line) for line in lines])
        return {"load": lines[0]["load"], "decodes": lines[1:-1], "end": lines[-1]["end"],
                "load_1min": before}


def write_raw(path, data):
    with open(path, "wb") as f:
        f.write(data)


def speech_clip(dev_set, folder):
    """The spoken parts of the held-out utterances in id order, joined, cut to SPEECH_SECS: the
    speech every timed decode hears (its first seconds for the shorter lengths)."""
    data = b""
    for item in corpus.load(dev_set, "heldout"):
        with open(item["raw"], "rb") as f:
            pcm = f.read()
        first = max(0, int((item["onset"] - SPEECH_MARGIN) * RATE))
        last = min(len(pcm) // 2, int((item["end"] + SPEECH_MARGIN) * RATE))
        data += pcm[2 * first:2 * last]
        if len(data) >= 2 * SPEECH_SECS * RATE:
            break
    if len(data) < 2 * SPEECH_SECS * RATE:
        sys.exit("models.py: the held-out split has less than %.0f s of speech" % SPEECH_SECS)
    path = os.path.join(folder, "speech-10s.raw")
    write_raw(path, data[:2 * int(SPEECH_SECS * RATE)])
    return path


def noise_inputs(dev_set, folder, limit):
    """3 s of digital zeros and the first 3 and 10 s of each hiss clip (every n-th with
    --limit)."""
    paths = [os.path.join(folder, ZEROS)]
    write_raw(paths[0], bytes(2 * 3 * RATE))
    for item in corpus.load(dev_set, "hiss", limit):
        with open(item["raw"], "rb") as f:
            pcm = f.read()
        for secs in (3, 10):
            path = os.path.join(folder, "%s-%ds.raw" % (item["id"], secs))
            write_raw(path, pcm[:2 * secs * RATE])
            paths.append(path)
    return paths


def spread(values):
    """(max - min) / median of timed runs, per cent."""
    mid = score.median(values)
    return 100.0 * (max(values) - min(values)) / mid if mid > 0 else 0.0


def timed(decodes, lengths):
    """{seconds: (median wall, median CPU, spread %)} of the counted runs."""
    out = {}
    for secs in lengths:
        runs = [d for d in decodes if abs(d["seconds"] - secs) < 1e-6]
        if runs:
            walls = [d["wall_secs"] for d in runs]
            out[secs] = (score.median(walls), score.median([d["cpu_secs"] for d in runs]),
                         spread(walls))
    return out


def cells(times, lengths, which):
    return " / ".join("%.2f" % times[s][which] if s in times else "-" for s in lengths)


def word_figures(items, decodes):
    captions = [d["caption"] for d in decodes]
    errors = score.word_errors(items, captions)
    people = [(i, c) for i, c in zip(items, captions) if i["group"] in devset.PEOPLE]
    errors["people"] = (score.word_errors([i for i, _ in people], [c for _, c in people])["all"]
                        if people else (float("nan"), 0))
    runaways = sum(1 for i, c in zip(items, captions)
                   if len(score.words(c)) > 2 * len(score.words(i["text"])) + 3)
    return errors, runaways


def people_cell(errors):
    if not errors["people"][1]:
        return "-"
    parts = ["%.1f" % errors[g][0] if g in errors else "-" for g in devset.PEOPLE]
    return "%.1f (%s)" % (errors["people"][0], " / ".join(parts))


def has_words(caption):
    return any(c.isalnum() for c in caption)


def log_prob_range(values):
    return "%.2f … %.2f" % (min(values), max(values)) if values else "-"


def measure(runner, repo, weights, items, speech, noise, args):
    """Every figure of one model and weight type, one whisper_decode process each."""
    most = max(args.threads)
    windows = ["audio+2"] + (["full"] if args.full_window else [])
    result = {"repo": repo, "weights": weights, "loads": {}, "times": {}, "rss": {}, "words": {},
              "speech_logp": {}, "noise": {}, "loads_during": []}
    for load_threads in (1, 2):
        loads = [runner.run(repo, weights, ["--load-threads", str(load_threads)],
                            purpose="load")["load"] for _ in range(args.runs)]
        result["loads"][load_threads] = score.median([l["load_secs"] for l in loads])
        last = loads[-1]
        result.update(rss_after_load=last["rss_mb"], guard=last["least_mean_log_prob"],
                      engine_model=last["engine_model"], flash_attn=last["flash_attn"])
    for window in windows:
        run = runner.run(repo, weights, ["--threads", str(most), "--window", window],
                         [i["raw"] for i in items], purpose="word errors")
        result["words"][window] = word_figures(items, run["decodes"])
        result["speech_logp"][window] = [d["mean_log_prob"] for d in run["decodes"]
                                         if has_words(d["caption"])]
    lengths = ",".join("%g" % s for s in args.lengths)
    for threads, window in timed_settings(args):
        run = runner.run(repo, weights,
                         ["--threads", str(threads), "--window", window, "--lengths", lengths,
                          "--runs", str(args.runs), "--warmup", "1"], [speech], purpose="timing")
        result["loads_during"].append(run["load_1min"])
        result["times"][(threads, window)] = timed(run["decodes"], args.lengths)
        result["rss"][(threads, window)] = run["end"]["peak_rss_mb"]
    for window in windows if noise else []:
        run = runner.run(repo, weights, ["--threads", str(most), "--window", window], noise,
                         purpose="noise")
        result["noise"][window] = run["decodes"]
    return result


def timed_settings(args):
    """Each thread count with the engine's window, and the whole window with the most."""
    return [(t, "audio+2") for t in args.threads] + [(max(args.threads), "full")]


def summary(result):
    keep = ("repo", "weights", "words", "loads", "rss_after_load", "flash_attn")
    out = {k: result[k] for k in keep}
    out["times"] = {"%d %s" % k: v for k, v in result["times"].items()}
    out["peak_rss"] = {"%d %s" % k: v for k, v in result["rss"].items()}
    return {"summary": out}


def report_words(results, items, args):
    words = sum(len(score.words(i["text"])) for i in items)
    print("Word errors, held-out split (%d utterances, %d words), the engine's window (audio + "
          "2 s, word pieces capped)%s:" % (len(items), words,
                                           "; then the whole 30 s window" if args.full_window
                                           else ""))
    print()
    header = ["model", "weights", "all %", "people %% (%s)" % " / ".join(devset.PEOPLE),
              "runaways"]
    if args.full_window:
        header += ["full window: all %", "people %", "runaways"]
    rows = []
    for r in results:
        row = [short(r["repo"]), r["weights"]]
        for window in ("audio+2", "full"):
            if window in r["words"]:
                errors, runaways = r["words"][window]
                row += ["%.1f" % errors["all"][0], people_cell(errors), runaways]
        rows.append(row)
    print(score.markdown(rows, header))


def report_cost(results, args):
    most = max(args.threads)
    print("Cost of decoding %s s of held-out speech, wall / CPU seconds, median of %d (the "
          "engine's window unless marked full); memory in MB; load in seconds, median of %d:" % (
              " / ".join("%g" % s for s in args.lengths), args.runs, args.runs))
    print()
    header = ["model", "weights"]
    for threads, window in timed_settings(args):
        label = "%d thread%s%s" % (threads, "" if threads == 1 else "s",
                                   ", full" if window == "full" else "")
        header += ["wall s, " + label, "CPU s, " + label]
    header += ["spread % (most)", "peak RSS (%d threads / full)" % most, "RSS after load",
               "load s (1 / 2 threads)"]
    rows = []
    for r in results:
        row = [short(r["repo"]), r["weights"]]
        worst = 0.0
        for key in timed_settings(args):
            times = r["times"][key]
            row += [cells(times, args.lengths, 0), cells(times, args.lengths, 1)]
            worst = max([worst] + [t[2] for t in times.values()])
        row += ["%.0f" % worst,
                "%.0f / %.0f" % (r["rss"][(most, "audio+2")], r["rss"][(most, "full")]),
                "%.0f" % r["rss_after_load"], "%.2f / %.2f" % (r["loads"][1], r["loads"][2])]
        rows.append(row)
    print(score.markdown(rows, header))
    loads = [v for r in results for v in r["loads_during"]]
    print()
    print("1-minute load before the timed runs: %.2f to %.2f" % (min(loads), max(loads)))


def noise_row(r, window, decodes):
    guard = r["guard"]
    worded = [d for d in decodes if has_words(d["caption"])]
    notes = [d for d in decodes if not has_words(d["caption"]) and d["text"].strip()]
    logp = [d["mean_log_prob"] for d in worded]
    zeros = [d["caption"] for d in decodes if os.path.basename(d["file"]) == ZEROS]
    examples = sorted({d["caption"][:40] for d in worded})[:4]
    speech = r["speech_logp"].get(window, [])
    return [short(r["repo"]), r["weights"], window, "%d of %d" % (len(worded), len(decodes)),
            len(notes), len(decodes) - len(worded) - len(notes), log_prob_range(logp),
            sum(1 for v in logp if v >= guard), repr(zeros[0]) if zeros else "-",
            "%.2f, %.2f, %.2f" % (min(speech), score.quantile(speech, 0.05), max(speech))
            if speech else "-",
            "%d of %d" % (sum(1 for v in speech if v < guard), len(speech)),
            "; ".join(repr(e) for e in examples)]


def report_noise(results, noise):
    print("What it writes for %d inputs of no speech (3 s of digital zeros, the first 3 and 10 s "
          "of %d hiss clips); the mean log-probability of its words beside that of held-out "
          "speech; the guard: the engine's least mean log-probability (%.2f), below which a "
          "decode is no caption:" % (len(noise), (len(noise) - 1) // 2, results[0]["guard"]))
    print()
    header = ["model", "weights", "window", "with words", "notes only", "nothing",
              "mean log-prob of those words", "of them the guard keeps", "zeros wrote",
              "speech: mean log-prob (min, p5, max)", "speech the guard drops", "examples"]
    rows = [noise_row(r, window, decodes) for r in results for window, decodes in
            r["noise"].items()]
    print(score.markdown(rows, header))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--models", type=lambda t: numbers(t, str), default=["tiny.en", "base.en"],
                    help="models, as tiny.en, base.en, small.en or ORG/NAME")
    ap.add_argument("--weights", type=lambda t: numbers(t, str), default=["f16", "q8_0", "q5_1"])
    ap.add_argument("--small", action="store_true", help="also small.en with f16 weights")
    ap.add_argument("--threads", type=lambda t: numbers(t, int), default=[1, 2])
    ap.add_argument("--noise", action="store_true")
    ap.add_argument("--full-window", action="store_true",
                    help="word errors (and with --noise what it writes for noise) over the whole "
                         "30 s window too")
    ap.add_argument("--lengths", type=lambda t: numbers(t, float), default=[1.0, 3.0, 6.0, 10.0])
    ap.add_argument("--flash-attn", choices=["yes", "no"],
                    help="whisper.cpp's flash attention (default: as the engine loads the model)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--limit", type=int)
    ap.add_argument("--corpus", default=paths.CORPUS)
    ap.add_argument("--program", default=PROGRAM)
    ap.add_argument("--json")
    args = ap.parse_args()
    if any(s <= 0 or s > SPEECH_SECS for s in args.lengths):
        ap.error("--lengths are seconds up to %.0f" % SPEECH_SECS)
    if not os.access(args.program, os.X_OK):
        sys.exit("models.py: no whisper_decode at %s: build it with `cmake --build --preset "
                 "release --target whisper_decode` (it needs whisper.cpp: scripts/setup-whisper)"
                 % args.program)

    cores = sorted(os.sched_getaffinity(0))
    print("load %.2f %.2f %.2f (1, 5, 15 min) on %d cores; this run on %d: %s" % (
        machine_load() + (os.cpu_count(), len(cores), ",".join(map(str, cores)))), flush=True)
    started = time.monotonic()
    configs = [(repo_of(m), w) for m in args.models for w in args.weights]
    if args.small and ("openai/whisper-small.en", "f16") not in configs:
        configs.append(("openai/whisper-small.en", "f16"))
    items = corpus.load(args.corpus, "heldout", args.limit)
    runner = Runner(args.program, args.json, args.flash_attn)
    # Each model loaded once first: a missing one stops the run before any figure is taken, and
    # every load timed after it reads its files from the page cache.
    for repo in dict.fromkeys(repo for repo, _ in configs):
        runner.run(repo, "f16", [], purpose="check")
    results = []
    with tempfile.TemporaryDirectory(prefix="whisper-models-") as folder:
        speech = speech_clip(args.corpus, folder)
        noise = noise_inputs(args.corpus, folder, args.limit) if args.noise else []
        for repo, weights in configs:
            print("%s %s: load, word errors on %d held-out utterances, timings%s" % (
                short(repo), weights, len(items), ", noise" if noise else ""), file=sys.stderr,
                flush=True)
            results.append(measure(runner, repo, weights, items, speech, noise, args))
            cli.append_records(args.json, [summary(results[-1])])

    print()
    print("flash attention: %s" % ", ".join(sorted({"yes" if r["flash_attn"] else "no"
                                                   for r in results})))
    print()
    report_words(results, items, args)
    print()
    report_cost(results, args)
    if noise:
        print()
        report_noise(results, noise)
    others = sorted({short(r["repo"]) for r in results if not r["engine_model"]})
    if others:
        print()
        print("not the engine's files (a model it does not look for, or another checksum): "
              + ", ".join(others))
    print()
    print("took %.0f s; load now %.2f %.2f %.2f" % ((time.monotonic() - started,) +
                                                    machine_load()))


if __name__ == "__main__":
    main()
