"""How long after a word ends it first shows in a partial caption, through the whole real path:
private PulseAudio pipe source, capture in 4096-frame buffers, decoding, "P:" lines of
`harkline stream`. Words are spoken one by one (espeak-ng) and joined with short noise gaps, so
each word's end time is known exactly. Word k counts as shown at the first "P:" line in which
the sentence's first k words stand in order (other words may stand between them); words that
the final caption misses are left out, of the measure and of the order test.

Usage: python3 bench/partial_latency.py [--limit N] [path/to/harkline] [rounds]
    [source rate, Hz; 16000 by default]   (--limit: the first N of its 3 sentences)
"""

import statistics
import time

from lib import cli, paths, rig, score
from lib.child import Listener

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
    parser = cli.parser(__doc__)
    parser.add_argument("--limit", type=int, help="the first N sentences")
    parser.add_argument("harkline", nargs="?", default=paths.HARKLINE)
    parser.add_argument("rounds", nargs="?", type=int, default=2)
    parser.add_argument("rate", nargs="?", type=int, default=rig.RATE)
    args = parser.parse_args()
    sentences = SENTENCES[:args.limit] if args.limit else SENTENCES
    delays = []
    with rig.PulseServer(rate=args.rate) as pulse:
        process = Listener([args.harkline, "stream"], pulse.env())
        lines = process.lines
        rig.wait_until(lambda: pulse.recording_clients() > 0, 20)
        time.sleep(1.0)
        for _ in range(args.rounds):
            for sentence in sentences:
                pcm, ends = spoken_words(sentence, pulse.dir)
                first = len(lines)
                began = pulse.play(pcm)
                rig.wait_until(lambda: any(text.startswith("F:") for _, text in lines[first:]), 30)
                partials = [(t, score.words(text[2:])) for t, text in lines[first:]
                            if text.startswith("P:")]
                final = next(score.words(text[2:]) for _, text in lines[first:] if text.startswith("F:"))
                reference = score.words(sentence)
                for k, end in enumerate(ends, 1):
                    if reference[k - 1] not in final:
                        continue
                    wanted = [w for w in reference[:k] if w in final]
                    shown = next((t for t, hyp in partials if in_order(wanted, hyp)), None)
                    if shown is not None:
                        delays.append(shown - (began + end))
                time.sleep(1.0)
        process.stop(10)
    delays.sort()
    print("words measured: %d" % len(delays))
    print("delay from a word's end to its first partial: median %.2f s, p90 %.2f s, max %.2f s"
          % (statistics.median(delays), delays[int(0.9 * (len(delays) - 1))], delays[-1]))


if __name__ == "__main__":
    main()
