"""Word errors of decoder settings on a split of the dev set, decoded offline faster than real
time through the real recogniser backend (accuracy_decode: one warm recogniser, files one after
another, as stream mode decodes them), beside the stock decoder (`pocketsphinx_continuous
-infile FILE.wav`, its defaults, a new process per file) on the same files in the same run, and
beside the stock decoder on the files joined into one recording (one warm process, as it hears a
microphone; with --shards N, N recordings of interleaved files).

Per setting: word errors overall and per group (engine family, hiss level, hiss colour, speaking
rate, LibriVox), CPU seconds per audio second, time from the end of audio to the final report
(median, p90), the audio after the onset of speech that went in before the first partial with
text came (median, p90), and how many utterances gave no text. On the hiss split (60 s of hiss
alone per level and colour, and rooms that get louder 2 s into a clip) it prints what, if
anything, became text or a partial: each clip is decoded on a recogniser warmed by a tuning
utterance just before it (the usual case in stream mode), and with --fresh on a new one.

Settings are "name=flags", e.g. 'wide=-beam 1e-60 -wbeam 1e-50 -pbeam 1e-60 -lw 7'; "shipped=" is
the built-in settings. At most 6 decoders run at once.

Usage: python3 bench/accuracy/offline.py [--split tuning|heldout|hiss] [--set NAME=FLAGS]...
    [--sets FILE] [--no-stock] [--fresh] [--limit N] [--shards N] [--jobs N] [--json OUT]

--shards N decodes each setting in N interleaved parts at once, each on its own warm recogniser:
faster, at the cost of N cold first utterances instead of one.
"""

import concurrent.futures
import os
import shlex
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import cli, corpus, paths, score  # noqa: E402
from lib.child import run_timed  # noqa: E402


def run_setting(decoder, flags, items, fresh):
    args = [decoder] + (["--fresh"] if fresh else []) + shlex.split(flags) + ["--"]
    args += [i["raw"] for i in items]
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0:
        return {"failed": out.stderr.strip() or "status %d" % out.returncode}
    rows = [line.split("\t") for line in out.stdout.splitlines()]
    return {
        "texts": [r[5] if len(r) > 5 else "" for r in rows],
        "partials": [float(r[6]) if len(r) > 6 else -1.0 for r in rows],
        "audio": sum(float(r[1]) for r in rows),
        "cpu": sum(float(r[2]) for r in rows),
        "end": [float(r[3]) for r in rows if float(r[3]) >= 0],
        "empty": sum(1 for r in rows if r[4] != "final"),
    }


def run_sharded(pool, decoder, flags, items, fresh, shards):
    parts = [pool.submit(run_setting, decoder, flags, items[k::shards], fresh)
             for k in range(shards)]

    def gather():
        results = [p.result() for p in parts]
        failed = [r for r in results if "failed" in r]
        if failed:
            return failed[0]
        texts = [None] * len(items)
        partials = [None] * len(items)
        for k, r in enumerate(results):
            texts[k::shards] = r["texts"]
            partials[k::shards] = r["partials"]
        return {"texts": texts, "partials": partials, "audio": sum(r["audio"] for r in results),
                "cpu": sum(r["cpu"] for r in results),
                "end": [e for r in results for e in r["end"]],
                "empty": sum(r["empty"] for r in results)}
    return gather


def run_stock(item):
    """One stock decoder process on one file: its text and its CPU seconds."""
    text, _, cpu = run_timed(paths.STOCK + ["-infile", item["wav"]])
    return " ".join(text.split()), cpu


def run_stock_recording(items, path):
    """The stock decoder on the files joined into one recording, as it hears a microphone: one
    warm process. Its word times leave out what its voice-activity test drops, so its words are
    given to the utterances by aligning them with the references. Texts and CPU
    seconds."""
    audio = bytearray()
    for item in items:
        with open(item["raw"], "rb") as f:
            audio += f.read()
    subprocess.run(["sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                    "-", path], input=bytes(audio), check=True)
    text, _, cpu = run_timed(paths.STOCK + ["-infile", path])
    return score.attribute(items, text.split()), cpu


def stock_load_cpu(corpus):
    """CPU seconds the stock decoder spends loading its model: a 0.1 s file's cost."""
    path = os.path.join(corpus, "stock-probe.wav")
    if not os.path.exists(path):
        subprocess.run(["sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "synth",
                        "0.1", "whitenoise", "vol", "0.001"], check=True)
    costs = [run_stock({"wav": path})[1] for _ in range(3)]
    return min(costs)


def main():
    parser = cli.parser(__doc__)
    cli.add_corpus(parser, split="tuning")
    parser.add_argument("--decoder", default=paths.binary("accuracy_decode"))
    parser.add_argument("--set", action="append", default=[], dest="sets")
    parser.add_argument("--sets", dest="sets_file")
    parser.add_argument("--no-stock", action="store_true")
    parser.add_argument("--fresh", action="store_true")
    parser.add_argument("--shards", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--json")
    args = parser.parse_args()
    jobs = max(1, min(6, args.jobs))

    settings = []
    for given in args.sets:
        name, _, flags = given.partition("=")
        settings.append((name, flags))
    if args.sets_file:
        with open(args.sets_file) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    name, _, flags = line.strip().partition("=")
                    settings.append((name.strip(), flags.strip()))
    if not settings:
        settings = [("shipped", "")]

    items = corpus.load(args.corpus, args.split, args.limit)
    decoded = items
    if args.split == "hiss" and not args.fresh:
        # Each clip behind an utterance of speech, on one recogniser: hiss after speech is what
        # stream mode meets between sentences, and a warm decoder is the one that hears words in
        # it. The speech is decoded but not scored.
        # Three rounds behind different utterances: what a warm decoder makes of hiss depends on
        # what it heard before.
        speech = corpus.load(args.corpus, "tuning")
        decoded = []
        for round_ in range(3):
            for k, clip in enumerate(items):
                decoded += [speech[(round_ * len(items) + k) % len(speech)], clip]
        args.shards = 1  # a part of its own would split each pair
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {name: run_sharded(pool, args.decoder, flags, decoded, args.fresh,
                                     max(1, args.shards))
                   for name, flags in settings}
        stock = warm_stock = None
        if not args.no_stock:
            load_cpu = stock_load_cpu(args.corpus)
            shards = max(1, args.shards) if args.split != "hiss" else 0
            recordings = [pool.submit(run_stock_recording, items[k::shards],
                                      os.path.join(args.corpus, "stock-recording-%d.wav" % k))
                          for k in range(shards)]
            stock_runs = list(pool.map(run_stock, items))
            stock = {
                "texts": [t for t, _ in stock_runs],
                "audio": sum(i["seconds"] for i in items),
                "cpu": sum(max(0.0, c - load_cpu) for _, c in stock_runs),
                "end": [],
                "empty": sum(1 for t, _ in stock_runs if not t),
            }
            if recordings:
                texts = [None] * len(items)
                cpu = 0.0
                for k, r in enumerate(recordings):
                    part, c = r.result()
                    texts[k::shards] = part
                    cpu += max(0.0, c - load_cpu)
                warm_stock = {"texts": texts, "audio": stock["audio"], "cpu": cpu, "end": [],
                              "empty": sum(1 for t in texts if not t)}
        results = [(name, flags, futures[name]()) for name, flags in settings]
    if decoded is not items:
        for _, _, r in results:
            if "texts" in r:
                heard = r["texts"][1::2]
                r["texts"] = [" / ".join(t for t in heard[k::len(items)] if t.strip())
                              for k in range(len(items))]
                shown = r["partials"][1::2]
                r["partials"] = [max(shown[k::len(items)]) for k in range(len(items))]
    if stock:
        results.append(("stock decoder", "pocketsphinx_continuous -infile (defaults)", stock))
    if warm_stock:
        results.append(("stock decoder, one recording",
                        "pocketsphinx_continuous -infile on the files joined (defaults), words "
                        "given to utterances by aligning them with the references", warm_stock))

    speech = sum(i["end"] - i["onset"] for i in items)
    print("split %s: %d files, %.1f s of audio, %.1f s of speech; %.0f s wall"
          % (args.split, len(items), sum(i["seconds"] for i in items), speech,
             time.monotonic() - started))
    records = []
    if args.split == "hiss":
        for name, flags, r in results:
            if "failed" in r:
                print("%s: failed: %s" % (name, r["failed"]))
                continue
            texts = ["%s: %r" % (i["id"], t) for i, t in zip(items, r["texts"]) if t.strip()]
            print("%s: %d of %d hiss clips gave text %s" % (name, len(texts), len(items),
                                                          "; ".join(texts)))
            shown = [i["id"] for i, p in zip(items, r.get("partials", [])) if p >= 0]
            if "partials" in r:
                print("%s: %d of %d hiss clips showed a partial %s" % (
                    name, len(shown), len(items), " ".join(shown)))
            records.append({"name": name, "flags": flags, "texts": r["texts"],
                            "partials_shown": shown})
    else:
        rows, header = [], None
        for name, flags, r in results:
            if "failed" in r:
                print("%s: failed: %s" % (name, r["failed"]))
                continue
            errors = score.word_errors(items, r["texts"])
            if header is None:
                header = score.wer_header(errors)
            end = r["end"]
            first = [p - i["onset"] for i, p in zip(items, r.get("partials", [])) if p >= 0]
            rows.append([name] + score.wer_cells(errors, header) + [
                "%.3f" % (r["cpu"] / r["audio"]),
                "%.2f" % score.median(end) if end else "-",
                "%.2f" % score.quantile(end, 0.9) if end else "-",
                "%.2f" % score.median(first) if first else "-",
                "%.2f" % score.quantile(first, 0.9) if first else "-",
                r["empty"]])
            records.append({"name": name, "flags": flags, "split": args.split,
                            "wer": errors, "cpu_per_audio_s": r["cpu"] / r["audio"],
                            "end_median": score.median(end) if end else None,
                            "end_p90": score.quantile(end, 0.9) if end else None,
                            "first_partial_median": score.median(first) if first else None,
                            "first_partial_p90": score.quantile(first, 0.9) if first else None,
                            "first_partials": [p - i["onset"] if p >= 0 else None
                                               for i, p in zip(items, r.get("partials", []))],
                            "empty": r["empty"], "texts": r["texts"]})
        if header:
            print(score.markdown(rows, ["setting"] + ["WER " + h for h in header] +
                                  ["CPU/audio s", "end median s", "end p90 s",
                                   "first P median s", "first P p90 s", "no text"]))
        for name, flags, _ in results:
            print("  %s: %s" % (name, flags or "(built-in settings)"))
    cli.append_records(args.json, records)


if __name__ == "__main__":
    main()
