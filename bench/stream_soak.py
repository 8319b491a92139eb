"""Soak of `harkline stream`: a sentence every 10 s for a given time through a private PulseAudio,
printing RSS, open file descriptors and CPU per audio second every few minutes, and F lines
counted against sentences spoken. RSS is taken after a warm-up of a minute (decoder buffers grow
to their working size on the first utterances).

Usage: python3 bench/stream_soak.py [path/to/harkline] [minutes]
"""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import rig  # noqa: E402

SENTENCES = [
    "please call me back when you get this message",
    "we will meet at the office tomorrow morning",
    "can you hear me now",
    "let me share my screen with everyone",
]
PERIOD = 10.0


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    harkline = sys.argv[1] if len(sys.argv) > 1 else "build/release/harkline/harkline"
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    with rig.PulseServer() as pulse:
        speech = [rig.speech(s, pulse.dir) for s in SENTENCES]
        process = subprocess.Popen([harkline, "stream"], env=pulse.env(), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        finals = []
        threading.Thread(target=lambda: [finals.append(l) for l in process.stdout
                                         if l.startswith(b"F:")], daemon=True).start()
        rig.wait_until(lambda: pulse.recording_clients() > 0, 30)
        print("at start: RSS %.1f MB, fds %d" % (status(process.pid, "VmRSS") / 1024,
                                                len(os.listdir("/proc/%d/fd" % process.pid))),
              flush=True)
        began = time.monotonic()
        spoken = 0
        report_every = 300
        next_report = began + 60
        baseline = None
        cpu_start = cpu(process.pid)
        while time.monotonic() - began < minutes * 60:
            pcm = speech[spoken % len(speech)]
            pulse.play(pcm + rig.noise(PERIOD - len(pcm) / rig.BYTES_PER_SECOND, seed=spoken))
            spoken += 1
            rig.wait_until(lambda: pulse.queued_seconds() == 0, 2 * PERIOD, step=0.1)
            now = time.monotonic()
            last_round = now - began >= minutes * 60
            if now >= next_report or last_round:
                rss = status(process.pid, "VmRSS")
                fds = len(os.listdir("/proc/%d/fd" % process.pid))
                if baseline is None:
                    baseline = rss
                print("%5.1f min  RSS %.1f MB (%+.2f MB since the first minute)  fds %d  "
                      "CPU/audio s %.3f  F lines %d of %d sentences" % (
                          (now - began) / 60, rss / 1024, (rss - baseline) / 1024, fds,
                          (cpu(process.pid) - cpu_start) / (now - began), len(finals), spoken),
                      flush=True)
                next_report = now + report_every
        process.stdin.close()
        code = process.wait(timeout=10)
        print("exit status after stdin closed: %d" % code)


if __name__ == "__main__":
    main()
