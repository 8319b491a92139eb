"""Drives the live caption demo: a private audio server, spoken sentences, harkline listening."""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import rig  # noqa: E402

SENTENCE = "please call me back when you get this message"
STREAM_SENTENCES = [
    "we will meet at the office tomorrow morning",
    "can you hear me now",
    "i will send you the report by friday",
]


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


def stream(harkline, pulse):
    print("\nstream: harkline stream, live, while the microphone hears %d sentences in a row"
          % len(STREAM_SENTENCES), flush=True)
    process = subprocess.Popen([harkline, "stream"], env=pulse.env(), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    finals = []
    began = time.monotonic()

    def show():
        for line in process.stdout:
            print("  %5.1f s  %s" % (time.monotonic() - began, line.rstrip("\n")), flush=True)
            if line.startswith("F:"):
                finals.append(line)

    reader = threading.Thread(target=show, daemon=True)
    reader.start()
    if not rig.wait_until(lambda: pulse.recording_clients() > 0, 20):
        process.kill()
        sys.exit("demo: harkline never opened the microphone")
    for sentence in STREAM_SENTENCES:
        print("  %5.1f s  (speaking: \"%s\")" % (time.monotonic() - began, sentence), flush=True)
        pulse.play(rig.speech(sentence, pulse.dir))
        rig.wait_until(lambda: pulse.queued_seconds() == 0, 30)
        pulse.play(rig.noise(3.0, seed=5))
        rig.wait_until(lambda: pulse.queued_seconds() == 0, 30)
    rig.wait_until(lambda: len(finals) >= len(STREAM_SENTENCES), 10)
    process.stdin.close()
    status = process.wait(timeout=10)
    reader.join(timeout=5)
    print("  stdin closed; exit status: %d" % status)
    return status


def main():
    harkline = sys.argv[1]
    linked = subprocess.run(["ldd", harkline], capture_output=True, text=True).stdout
    model = rig.whisper_model() if "libwhisper" in linked else None
    if model:
        print("engine: Whisper, model %s from the model hub's cache (%s)\n"
              % (model, rig.hub_cache()), flush=True)
    else:
        print("engine: PocketSphinx: %s\n"
              % ("no Whisper model in the model hub's cache (%s)" % rig.hub_cache()
                 if "libwhisper" in linked else "built without whisper.cpp"), flush=True)
    with rig.PulseServer() as pulse:
        status = one_shot(harkline, pulse)
        status = stream(harkline, pulse) or status
    sys.exit(status)


if __name__ == "__main__":
    main()
