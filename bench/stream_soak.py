"""Soak of `harkline stream`: a sentence every 10 s for a given time through a private PulseAudio,
printing RSS, open file descriptors and CPU per audio second every few minutes, and F lines
counted against sentences spoken. RSS is taken after a warm-up of a minute (decoder buffers grow
to their working size on the first utterances).

Usage: python3 bench/stream_soak.py [--period SECS] [path/to/harkline] [minutes]
    (--period: a sentence every SECS, 10 by default)
"""

import time

from lib import cli, paths, proc, rig
from lib.child import Listener

SENTENCES = [
    "please call me back when you get this message",
    "we will meet at the office tomorrow morning",
    "can you hear me now",
    "let me share my screen with everyone",
]


def count_finals(lines):
    return sum(1 for _, text in lines if text.startswith("F:"))


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--period", type=float, default=10.0)
    parser.add_argument("harkline", nargs="?", default=paths.HARKLINE)
    parser.add_argument("minutes", nargs="?", type=float, default=30)
    args = parser.parse_args()
    minutes, period = args.minutes, args.period
    with rig.PulseServer() as pulse:
        speech = [rig.speech(s, pulse.dir) for s in SENTENCES]
        process = Listener([args.harkline, "stream"], pulse.env())
        finals = process.lines
        rig.wait_until(lambda: pulse.recording_clients() > 0, 30)
        print("at start: RSS %.1f MB, fds %d" % (process.rss_mb(), proc.open_fds(process.pid)),
              flush=True)
        began = time.monotonic()
        spoken = 0
        report_every = 300
        next_report = began + 60
        baseline = None
        cpu_start = process.cpu()
        while time.monotonic() - began < minutes * 60:
            pcm = speech[spoken % len(speech)]
            pulse.play(pcm + rig.noise(period - len(pcm) / rig.BYTES_PER_SECOND, seed=spoken))
            spoken += 1
            rig.wait_until(lambda: pulse.queued_seconds() == 0, 2 * period, step=0.1)
            now = time.monotonic()
            last_round = now - began >= minutes * 60
            if now >= next_report or last_round:
                rss = proc.status_kb(process.pid, "VmRSS")
                fds = proc.open_fds(process.pid)
                if baseline is None:
                    baseline = rss
                print("%5.1f min  RSS %.1f MB (%+.2f MB since the first minute)  fds %d  "
                      "CPU/audio s %.3f  F lines %d of %d sentences" % (
                          (now - began) / 60, rss / 1024, (rss - baseline) / 1024, fds,
                          (process.cpu() - cpu_start) / (now - began), count_finals(finals), spoken),
                      flush=True)
                next_report = now + report_every
        process.stop(10)
        code = process.process.returncode
        print("exit status after stdin closed: %d" % code)


if __name__ == "__main__":
    main()
