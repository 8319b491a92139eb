"""Long speech through the recogniser, side by side for two builds in one run.

Continuous speech is LibriVox read speech (pocketsphinx-testdata, `scripts/setup bench`) and
espeak-ng sentences, joined with pauses of 0.3 to 0.9 s of low noise, shorter than stream mode's
1.8 s silence rule. The pieces come in two parts: "tune" (the settings were chosen on it) and
"held" (never looked at while choosing).

  decode [decode_bench...]   end of audio -> final report and word errors for utterances of 5,
                             20, 45 and 60 s, fed at twice real time to a warm recogniser and to a
                             fresh one; each decode_bench may carry its options ("path --narrow no")
  stream [harkline...]       `harkline stream` hearing 30, 45, 60 and 120 s of continuous speech
                             through a private PulseAudio server: F lines, stale drops (P lines
                             with no F line), end of speech -> last F, word errors, words lost
  oneshot [harkline...]      `harkline 45` and `harkline 60` with continuous speech: status, time
                             from the end of listening to exit, word errors

--lengths S,S... measures other lengths of speech than those above.

Usage: python3 bench/long_speech.py decode|stream|oneshot [binary...] [--part tune|held|both]
    [--lengths S,S...]
"""

import os
import random
import re
import subprocess
import sys
import tempfile
import time

from lib import cli, paths, rig, score
from lib.child import Listener

LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"
PARTS = {
    "tune": (["0870", "0880", "0890"], rig.SENTENCES[:5]),
    "held": (["0920", "0930"], rig.SENTENCES[5:]),
}


def librivox(ids, work):
    texts = {}
    with open(os.path.join(LIBRIVOX, "transcription")) as f:
        for line in f:
            m = re.match(r"<s> (.*) </s> \(.*-(\d+)\)", line.strip())
            if m:
                texts[m.group(2)] = m.group(1)
    pieces = []
    for clip in ids:
        wav = os.path.join(LIBRIVOX, "sense_and_sensibility_01_austen_64kb-%s.wav" % clip)
        raw = os.path.join(work, "lv%s.raw" % clip)
        subprocess.run(["sox", wav, "-r", str(rig.RATE), "-c", "1", "-b", "16", "-e",
                        "signed-integer", "-t", "raw", raw], check=True)
        with open(raw, "rb") as f:
            pieces.append((f.read(), texts[clip]))
    return pieces


def pieces(part, work):
    ids, sentences = PARTS[part]
    out = librivox(ids, work)
    out += [(rig.speech(s, work, trim=True), s) for s in sentences]
    return out


def continuous(parts, seconds, seed):
    """Pieces in a shuffled cycle, joined with short pauses, until `seconds` are reached."""
    rng = random.Random(seed)
    order = list(parts)
    pcm, text, i = bytearray(), [], 0
    while len(pcm) < seconds * rig.BYTES_PER_SECOND:
        if i % len(order) == 0:
            rng.shuffle(order)
        piece, words = order[i % len(order)]
        if pcm:
            pcm += rig.noise(rng.uniform(0.3, 0.9), seed=seed + i)
        pcm += piece
        text.append(words)
        i += 1
    return bytes(pcm), " ".join(text)


def wer(reference, hypothesis):
    return 100 * score.word_error_rate(reference, hypothesis)


def decode(tools, part_names, lengths=(5, 20, 45, 60)):
    with tempfile.TemporaryDirectory() as work:
        for part in part_names:
            parts = pieces(part, work)
            files, refs = [], []
            warmup, _ = continuous(parts, 4, 99)
            with open(os.path.join(work, "warmup.raw"), "wb") as f:
                f.write(warmup)
            for n in lengths:
                pcm, text = continuous(parts, n, n)
                path = os.path.join(work, "%s%d.raw" % (part, n))
                with open(path, "wb") as f:
                    f.write(rig.noise(0.3, seed=n) + pcm + rig.noise(0.5, seed=n + 1))
                files.append(path)
                refs.append(text)
            for tool in tools:
                for mode in ("warm", "fresh"):
                    args = tool.split() + ["--pace", "2"]
                    if mode == "warm":
                        args += ["--warm", os.path.join(work, "warmup.raw")]
                    out = subprocess.run(args + files, check=True, capture_output=True,
                                         text=True).stdout.splitlines()
                    rows = [line.split("\t", 1) for line in out][-len(files):]
                    cells = ["%3d s: %5.2f s %4.0f %%" % (n, float(t), wer(r, h))
                             for n, (t, h), r in zip(lengths, rows, refs)]
                    print("%-5s %-5s %-40s %s" % (part, mode, tool[-40:], " | ".join(cells)))
                    sys.stdout.flush()


def utterances(lines):
    """Groups P lines with the F line that closes them; a group with no F line was dropped."""
    groups, current = [], []
    for t, line in lines:
        current.append((t, line))
        if line.startswith("F:"):
            groups.append(current)
            current = []
    if current:
        groups.append(current)
    return groups


def stream(tools, part_names, lengths=(30, 45, 60, 120)):
    with tempfile.TemporaryDirectory() as work:
        for part in part_names:
            parts = pieces(part, work)
            for tool in tools:
                with rig.PulseServer() as pulse:
                    ours = Listener([tool, "stream"], pulse.env(), stderr=subprocess.PIPE)
                    rig.wait_until(lambda: pulse.recording_clients() >= 1, 30)
                    time.sleep(1.0)
                    for n in lengths:
                        pcm, text = continuous(parts, n, n)
                        first = len(ours.lines)
                        onset = pulse.play(pcm)
                        end = onset + len(pcm) / rig.BYTES_PER_SECOND
                        pulse.play(rig.noise(6.0, seed=n))
                        rig.wait_until(lambda: pulse.queued_seconds() == 0, n + 30)
                        lines = ours.lines[first:]
                        groups = utterances(lines)
                        finals = [(t, l[2:]) for t, l in lines if l.startswith("F:")]
                        stale = sum(1 for g in groups if not g[-1][1].startswith("F:"))
                        heard = " ".join(l for _, l in finals)
                        lost = len(score.words(text)) - len(score.words(heard))
                        last = "%.2f s" % (finals[-1][0] - end) if finals else "none"
                        # A task that ran into the 50 s limit: the audio from the limit to the
                        # next task's start (its final + 0.05 s) reaches no task.
                        starts = [ours.lines[first - 1][0] if first else onset] + \
                            [t for t, _ in finals]
                        gaps = [b - a - 50.0 for a, b in zip(starts, starts[1:])
                                if b - a - 50.0 > -1.0]
                        rate = len(score.words(text)) / (len(pcm) / rig.BYTES_PER_SECOND)
                        print("%-5s %-28s %3d s: %d F, %d dropped, end -> last F %s, "
                              "word errors %4.0f %%, words missing %d of %d; at the 50 s limit: "
                              "%s"
                              % (part, tool[-28:], n, len(finals), stale, last, wer(text, heard),
                                 lost, len(score.words(text)),
                                 ", ".join("gap %.2f s (~%.1f words)" % (g, g * rate)
                                           for g in gaps) or "none"))
                        sys.stdout.flush()
                    ours.stop(10)


def oneshot(tools, part_names, lengths=(45, 60)):
    with tempfile.TemporaryDirectory() as work:
        for part in part_names:
            parts = pieces(part, work)
            for tool in tools:
                for n in lengths:
                    pcm, text = continuous(parts, n + 5, n)
                    seconds = len(pcm) / rig.BYTES_PER_SECOND
                    said = " ".join(score.words(text)[: int(len(score.words(text)) * n / seconds)])
                    with rig.PulseServer() as pulse:
                        pulse.play(pcm)
                        started = time.monotonic()
                        run = subprocess.run([tool, str(n)], env=pulse.env(), capture_output=True,
                                             text=True, timeout=n + 40)
                        took = time.monotonic() - started - n
                    print("%-5s %-28s harkline %d: status %d, %.2f s after listening, "
                          "word errors %4.0f %% %s"
                          % (part, tool[-28:], n, run.returncode, took,
                             wer(said, run.stdout) if run.stdout else 100, run.stderr.strip()))
                    sys.stdout.flush()


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("command", choices=["decode", "stream", "oneshot"])
    parser.add_argument("binaries", nargs="*")
    parser.add_argument("--part", choices=["tune", "held", "both"], default="both")
    parser.add_argument("--lengths", type=lambda text: [int(v) for v in text.split(",")],
                        help="seconds of speech, comma-separated")
    args = parser.parse_args()
    part_names = ["tune", "held"] if args.part == "both" else [args.part]
    run = {"decode": decode, "stream": stream, "oneshot": oneshot}[args.command]
    default = paths.binary("decode_bench" if args.command == "decode" else "harkline")
    if args.lengths:
        run(args.binaries or [default], part_names, args.lengths)
    else:
        run(args.binaries or [default], part_names)


if __name__ == "__main__":
    main()
