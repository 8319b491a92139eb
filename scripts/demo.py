"""Drives the live caption demo: a private audio server, spoken sentences, harkline listening."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import rig  # noqa: E402

SENTENCE = "please call me back when you get this message"


def one_shot(harkline, pulse):
    print("one-shot: harkline 6, while the microphone hears: \"%s\"" % SENTENCE, flush=True)
    process = subprocess.Popen([harkline, "6"], env=pulse.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if not rig.wait_until(lambda: pulse.recording_clients() > 0, 20):
        process.kill()
        sys.exit("demo: harkline never opened the microphone")
    pulse.play(rig.noise(0.3, seed=3) + rig.speech(SENTENCE, pulse.dir))
    out, err = process.communicate(timeout=60)
    print("  stdout: %r" % out)
    if err:
        print("  stderr: %r" % err)
    print("  exit status: %d" % process.returncode)
    return process.returncode


def main():
    harkline = sys.argv[1]
    with rig.PulseServer() as pulse:
        status = one_shot(harkline, pulse)
    sys.exit(status)


if __name__ == "__main__":
    main()
