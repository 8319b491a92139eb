"""`harkline stream` whose parent has stopped reading: stdout is a pipe filled to capacity before
the start, so the very first line blocks, while a sentence is spoken every 10 s through a private
PulseAudio. Prints RSS every minute, its growth from the end of the first utterance to the end,
and the time from closing stdin to the exit (given up after 10 s).

Usage: python3 bench/blocked_stdout.py [--period SECS] [path/to/harkline] [minutes]
    (--period: a sentence every SECS, 10 by default; the growth is counted from the first)
"""

import fcntl
import os
import subprocess
import time

from lib import cli, paths, rig
from lib.proc import rss_mb

EXIT_BOUND = 10.0


def full_pipe():
    read_end, write_end = os.pipe()
    flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    for chunk in (b"x" * 4096, b"x"):
        try:
            while os.write(write_end, chunk):
                pass
        except BlockingIOError:
            pass
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags)
    return read_end, write_end


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--period", type=float, default=10.0)
    parser.add_argument("harkline", nargs="?", default=paths.HARKLINE)
    parser.add_argument("minutes", nargs="?", type=float, default=5)
    args = parser.parse_args()
    harkline, minutes, period = args.harkline, args.minutes, args.period
    with rig.PulseServer() as pulse:
        speech = [rig.speech(s, pulse.dir) for s in rig.SENTENCES]
        read_end, write_end = full_pipe()
        process = subprocess.Popen([harkline, "stream"], env=pulse.env(), stdin=subprocess.PIPE,
                                   stdout=write_end, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            rig.wait_until(lambda: pulse.recording_clients() > 0, 30)
            print("%s, stdout blocked from the first line, %.0f min of speech" %
                  (harkline, minutes), flush=True)
            print("microphone open: RSS %.1f MB" % rss_mb(process.pid), flush=True)
            began = time.monotonic()
            spoken = 0
            baseline = None
            next_report = began + 60
            while time.monotonic() - began < minutes * 60:
                if pulse.queued_seconds() == 0 and time.monotonic() >= began + spoken * period:
                    pulse.play(speech[spoken % len(speech)])
                    spoken += 1
                now = time.monotonic()
                if baseline is None and now - began >= period:
                    baseline = rss_mb(process.pid)  # after the first utterance
                if now >= next_report:
                    print("after %2.0f min: RSS %.1f MB" % ((now - began) / 60,
                                                            rss_mb(process.pid)), flush=True)
                    next_report += 60
                time.sleep(0.05)
            end = rss_mb(process.pid)
            seconds = time.monotonic() - began - period
            print("RSS growth from %.0f s to the end: %.1f MB (%.3f MB/s), %d sentences" %
                  (period, end - baseline, (end - baseline) / seconds, spoken), flush=True)
            process.stdin.close()
            closed = time.monotonic()
            try:
                status = process.wait(EXIT_BOUND)
                print("stdin closed -> exit %d after %.3f s" %
                      (status, time.monotonic() - closed))
            except subprocess.TimeoutExpired:
                print("stdin closed -> still running after %.0f s (killed)" % EXIT_BOUND)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            os.close(read_end)


if __name__ == "__main__":
    main()
