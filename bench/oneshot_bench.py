"""One-shot figures, measured side by side in one run on a private audio server:

- time from start to the result line of `harkline 3` with speech, split into start-up (until the
  microphone is open: decoder load and connection), listening (3 s) and the final decode;
- decoder CPU seconds per audio second: the CPU difference between a `harkline 13` run and a
  `harkline 3` run, over the 10 extra seconds of audio, once with noise filling the extra seconds
  and once with more speech;
- peak RSS of a run.

Usage: python3 bench/oneshot_bench.py [path/to/harkline] [runs]
"""

import os
import statistics
import subprocess
import time

from lib import cli, paths, rig, score

SENTENCES = [  # each under 2.5 s, so a 3 s listen hears all of it
    "can you hear me now",
    "call me back later",
    "see you at the office",
]


def run(harkline, pulse, seconds, pcm):
    began = time.monotonic()
    process = subprocess.Popen([harkline, str(seconds)], env=pulse.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    rig.wait_until(lambda: pulse.recording_clients() > 0, 20, step=0.005)
    opened = time.monotonic()
    pulse.play(rig.noise(0.2, seed=3) + pcm)
    line = process.stdout.readline()
    answered = time.monotonic()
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


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("harkline", nargs="?", default=paths.HARKLINE)
    parser.add_argument("runs", nargs="?", type=int, default=2)
    args = parser.parse_args()
    harkline, runs = args.harkline, args.runs
    short, long, talk = [], [], []
    with rig.PulseServer() as pulse:
        for i in range(runs):
            for sentence in SENTENCES:
                pcm = rig.speech(sentence, pulse.dir)
                short.append(run(harkline, pulse, 3, pcm) | {"sentence": sentence})
                long.append(run(harkline, pulse, 13, pcm))
                more = pcm
                while len(more) < len(pcm) + 10 * rig.BYTES_PER_SECOND:
                    more += rig.noise(0.3, seed=len(more)) + pcm
                more = more[: len(pcm) + 10 * rig.BYTES_PER_SECOND]
                talk.append(run(harkline, pulse, 13, more))

    def med(rows, key):
        return statistics.median(row[key] for row in rows)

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
    print("word error rate of the 3 s runs: mean %.2f" % statistics.mean(errors))


if __name__ == "__main__":
    main()
