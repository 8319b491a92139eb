"""Smoke runs of the bench scripts: each script once, as briefly as its arguments allow (one
utterance, one condition, a few seconds of audio), on one build, checked for its exit status and
for its figure line: the line that names what it measured, never the value. ctest runs one test
per run (bench/CMakeLists.txt); `corpus`, `nonspeech_corpus` and `speech_refs` make the small
dev set, non-speech corpus and speech references the others read, and run first.

Usage: python3 bench/smoke.py [--build DIR] [--corpus DIR] [--nonspeech DIR] [--speech-refs DIR]
    [--work DIR] [NAME...] (the build: build/release; the dev set: build/bench-smoke/corpus, the
    non-speech corpus beside it: build/bench-smoke/nonspeech-corpus, the speech references:
    build/bench-smoke/speech-refs; all runs without NAME)

Prints each run's output, then one line per run: its name, its seconds, and ok or why it failed.
Exit status 1 when a run failed, 77 when the only run asked for cannot run on this machine (the
Whisper models' run without a Whisper build and model).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from lib import cli, paths, rig

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77


class Run:
    """One script's smoke run: its arguments after the script (from the build, the dev set and a
    scratch folder of its own) and the pattern of its figure line."""

    def __init__(self, name, script, args, figure, needs=None):
        self.name, self.script, self.args, self.figure = name, script, args, figure
        self.needs = needs  # returns why the run cannot run here, or None


def last_core():
    return max(os.sched_getaffinity(0))


def three_cores():
    """Three cores for ablation.py (the shipped build, the stock decoder, one variant): the last
    three this process may run on, one repeated on a machine of fewer."""
    cores = sorted(os.sched_getaffinity(0))
    return ",".join(str(cores[-1 - (k % len(cores))]) for k in range(3))


def one_mutation(work):
    """A list of one mutation that pinframe's unit tests notice: the cycle's line never
    written."""
    path = os.path.join(work, "mutations.toml")
    with open(path, "w") as f:
        f.write('[[mutation]]\nname = "no line"\nfile = "pinframe/watcher.cc"\n'
                'find = "if (line != last) {"\nreplace = "if (false) {"\n')
    return path


def whisper_missing(build):
    if not os.path.exists(os.path.join(build, "bench", "whisper_decode")):
        return "built without whisper.cpp"
    if rig.whisper_model() is None:
        return "no Whisper model in the model hub's cache"
    return None


def runs(build, corpus, nonspeech, refs, work):
    harkline = os.path.join(build, "harkline", "harkline")
    return [
        Run("corpus", "accuracy/make_corpus.py", ["--limit", "6", "--jobs", "2", "--out", corpus],
            r"^heldout: \d+ utterances"),
        Run("nonspeech_corpus", "nonspeech/make_corpus.py",
            ["--only", "knock", "--jobs", "2", "--out", nonspeech],
            r"^tuning: 12 clips of 2 sources.*^heldout: 6 clips of 1 sources"),
        Run("speech_refs", "nonspeech/make_speech_refs.py",
            ["--limit", "1", "--jobs", "2", "--out", refs],
            r"^tuning: 22 clips; sentence 3, .*^heldout: 22 clips; sentence 3, "),
        Run("cold_start", "cold_start_bench.py", ["--limit", "1"],
            r"^voice level +built in +word errors"),
        Run("partial_latency", "partial_latency.py", ["--limit", "1", harkline, "1"],
            r"^delay from a word's end to its first partial"),
        Run("stream_bench", "stream_bench.py",
            ["--server", "pulse", "--limit", "1", "--quiet-secs", "2", harkline],
            r"^harkline: end of speech to F line"),
        Run("stream_soak", "stream_soak.py", ["--period", "4", harkline, "0.1"],
            r"min +RSS .* F lines \d+ of \d+ sentences"),
        Run("blocked_stdout", "blocked_stdout.py", ["--period", "3", harkline, "0.1"],
            r"^RSS growth from"),
        Run("long_speech_decode", "long_speech.py", ["decode", "--part", "held", "--lengths", "5"],
            r"^held +warm .* 5 s:"),
        Run("long_speech_stream", "long_speech.py", ["stream", "--part", "held", "--lengths", "5"],
            r"^held .* 5 s: \d+ F"),
        Run("long_speech_oneshot", "long_speech.py",
            ["oneshot", "--part", "held", "--lengths", "5"], r"harkline 5: status"),
        Run("first_utterance", "first_utterance.py", ["--corpus", corpus, "--count", "1", harkline],
            r"word errors .* over 1 first utterances"),
        Run("busy_machine", "busy_machine.py",
            ["--loaded-only", "--limit", "1", "--core", str(last_core()), harkline],
            r" loaded +F lines "),
        Run("monitor_bench", "monitor_bench.py",
            ["--server", "pulse", "--no-accuracy", "--limit", "1", "--runs", "1"],
            r"^\| pulse \| paplay \|"),
        Run("oneshot", "oneshot.py",
            ["--corpus", corpus, "--limit", "1", "--cost-rounds", "1", "--cost-sentences", "1",
             "--no-stream"],
            r"^harkline 3 with speech, .*^\| .*harkline \| one-shot \|"),
        Run("offline", "accuracy/offline.py",
            ["--corpus", corpus, "--split", "heldout", "--limit", "1", "--jobs", "1"],
            r"^\| shipped \|"),
        Run("realtime", "accuracy/realtime.py", ["--corpus", corpus, "--limit", "1"],
            r"^harkline: end of speech to F line"),
        Run("conditions", "accuracy/conditions.py",
            ["--corpus", corpus, "--condition", "replies", "--limit", "1"],
            r"^\| harkline stream \| 1 \|"),
        Run("ablation", "accuracy/ablation.py",
            ["--runs", "1", "--limit", "1", "--condition", "replies", "--only", "speech-detector",
             "--cores", three_cores(), "--out", os.path.join(work, "ablation")],
            r"^\| the speech detector"),
        Run("nonspeech", "nonspeech/captions.py",
            ["--corpus", nonspeech, "--room", "zeros", "--limit", "1", "--mode", "stream",
             "--mode", "oneshot", "--mode", "offline", build],
            r"^### stream, totals.*^\| PocketSphinx \| 1 \|.*^### oneshot, totals.*"
            r"^\| PocketSphinx \| 1 \|.*^### offline, totals.*^\| PocketSphinx \| 1 \|"),
        Run("speech_detector", "speech_detector_bench.py",
            ["--corpus", corpus, "--limit", "1", "--only", "speech-detector", "--jobs", "1",
             "--work", os.path.join(work, "speech-detector"), "--nonspeech", nonspeech,
             "--speech-refs", refs],
            r"^\| speech-detector .*^\| candidate \| knock .*^\| speech-detector \|"
            r".*^\| candidate \| non-speech clips with a pass .*"
            r"^\| speech-detector \| \d+ / \d+ / \d+ \|",
            lambda: None if os.path.exists(
                os.path.join(build, "bench", "speech_detector_bench")) else
            "built without libwebrtc-audio-processing-dev"),
        Run("pinframe", "pinframe_bench.py",
            ["--cycles", "1000", "--moves", "2", "--parents", "2", build],
            r"^move to line \(2 moves\)"),
        Run("mutate", "mutate.py",
            [one_mutation(work), "--target", "pinframe_tests", "--test",
             "{build}/pinframe/pinframe_tests", "--jobs", "1", "--build-jobs", "2",
             "--build-root", os.path.join(work, "mutate")],
            r"^1 mutations: 1 killed"),
        Run("whisper_models", "whisper/models.py",
            ["--corpus", corpus, "--models", "base.en", "--weights", "q8_0", "--threads", "1",
             "--lengths", "1", "--runs", "1", "--limit", "1"],
            r"^\| base\.en \| q8_0 \|", lambda: whisper_missing(build)),
    ]


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--build", default=paths.BUILD)
    parser.add_argument("--corpus", default=os.path.join(paths.ROOT, "build", "bench-smoke",
                                                         "corpus"))
    parser.add_argument("--nonspeech", help="the non-speech corpus (beside the dev set: "
                        "nonspeech-corpus)")
    parser.add_argument("--speech-refs", help="the speech references (beside the dev set: "
                        "speech-refs)")
    parser.add_argument("--work", help="scratch folders of the runs (a temporary one if not given)")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    build, corpus = os.path.abspath(args.build), os.path.abspath(args.corpus)
    nonspeech = os.path.abspath(args.nonspeech or os.path.join(os.path.dirname(corpus),
                                                               "nonspeech-corpus"))
    refs = os.path.abspath(args.speech_refs or os.path.join(os.path.dirname(corpus),
                                                            "speech-refs"))
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="bench-smoke-")
    os.makedirs(work, exist_ok=True)
    try:
        table = runs(build, corpus, nonspeech, refs, work)
        unknown = set(args.names) - {r.name for r in table}
        if unknown:
            parser.error("no run named %s" % ", ".join(sorted(unknown)))
        chosen = [r for r in table if not args.names or r.name in args.names]
        env = dict(os.environ, BENCH_BUILD=build, BENCH_CORPUS=corpus, PYTHONDONTWRITEBYTECODE="1")
        results = []
        for run in chosen:
            why = run.needs() if run.needs else None
            if why:
                results.append((run.name, 0.0, "skipped: " + why))
                continue
            began = time.monotonic()
            done = subprocess.run([sys.executable, os.path.join(HERE, run.script)] + run.args,
                                  env=env, capture_output=True, text=True, cwd=paths.ROOT)
            took = time.monotonic() - began
            print("== %s: %s" % (run.name, " ".join([run.script] + run.args)))
            print(done.stdout, end="")
            if done.stderr:
                print("-- stderr:\n" + done.stderr[-3000:], end="")
            if done.returncode != 0:
                outcome = "failed: exit status %d" % done.returncode
            elif not re.search(run.figure, done.stdout, re.MULTILINE | re.DOTALL):
                outcome = "failed: no line matching %r" % run.figure
            else:
                outcome = "ok"
            results.append((run.name, took, outcome))
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    for name, took, outcome in results:
        print("%-20s %6.1f s  %s" % (name, took, outcome))
    if any(o.startswith("failed") for _, _, o in results):
        return 1
    if results and all(o.startswith("skipped") for _, _, o in results):
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
