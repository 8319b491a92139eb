"""How long after a word ends it first shows in a partial caption, through the whole real path:
private PulseAudio pipe source, capture in 4096-frame buffers, decoding, "P:" lines of
`harkline stream`. Words are spoken one by one (espeak-ng) and joined with short noise gaps, so
each word's end time is known exactly. Word k counts as shown at the first "P:" line in which
the sentence's first k words stand in order (other words may stand between them); words that
the final caption misses are left out, of the measure and of the order test.

Usage: python3 bench/partial_latency.py [path/to/harkline] [rounds] [source rate, Hz; 16000 by default]
"""

import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import rig  # noqa: E402

SENTENCES = rig.SENTENCES[:3]
GAP = 0.12


def spoken_words(sentence, workdir):
    pcm = bytearray()
    ends = []
    for word in sentence.split():
        pcm += rig.speech(word, workdir, trim=True)
        ends.append(len(pcm) / rig.BYTES_PER_SECOND)
        pcm += rig.noise(GAP, seed=len(pcm))
    return bytes(pcm), ends


def in_order(wanted, hypothesis):
    rest = iter(hypothesis)
    return all(word in rest for word in wanted)


def main():
    harkline = sys.argv[1] if len(sys.argv) > 1 else "build/release/harkline/harkline"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    rate = int(sys.argv[3]) if len(sys.argv) > 3 else rig.RATE
    delays = []
    with rig.PulseServer(rate=rate) as pulse:
        process = subprocess.Popen([harkline, "stream"], env=pulse.env(), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        lines = []

        def read():
            for raw in process.stdout:
                lines.append((time.monotonic(), raw.decode().rstrip("\n")))

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        rig.wait_until(lambda: pulse.recording_clients() > 0, 20)
        time.sleep(1.0)
        for _ in range(rounds):
            for sentence in SENTENCES:
                pcm, ends = spoken_words(sentence, pulse.dir)
                first = len(lines)
                began = pulse.play(pcm)
                rig.wait_until(lambda: any(text.startswith("F:") for _, text in lines[first:]), 30)
                partials = [(t, rig.words(text[2:])) for t, text in lines[first:]
                            if text.startswith("P:")]
                final = next(rig.words(text[2:]) for _, text in lines[first:] if text.startswith("F:"))
                reference = rig.words(sentence)
                for k, end in enumerate(ends, 1):
                    if reference[k - 1] not in final:
                        continue
                    wanted = [w for w in reference[:k] if w in final]
                    shown = next((t for t, hyp in partials if in_order(wanted, hyp)), None)
                    if shown is not None:
                        delays.append(shown - (began + end))
                time.sleep(1.0)
        process.stdin.close()
        process.wait(timeout=10)
    delays.sort()
    print("words measured: %d" % len(delays))
    print("delay from a word's end to its first partial: median %.2f s, p90 %.2f s, max %.2f s"
          % (statistics.median(delays), delays[int(0.9 * (len(delays) - 1))], delays[-1]))


if __name__ == "__main__":
    main()
