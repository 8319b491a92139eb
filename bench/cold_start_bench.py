"""Cold-start accuracy of PocketSphinx, side by side in one run: each sentence is decoded on a
fresh recogniser (as every one-shot run does) with the built-in settings (normalisation started
from the first speech) and with live decoding from the model's means, at the voice's level and
6 dB louder.

Usage: python3 bench/cold_start_bench.py [--limit N] [path/to/decode_bench]
    (--limit: the first N of the rig's 10 sentences)
"""

import array
import os
import statistics
import subprocess
import tempfile

from lib import cli, paths, rig, score


def louder(pcm, gain):
    samples = array.array("h", pcm)
    return array.array("h", (max(-32768, min(32767, int(s * gain))) for s in samples)).tobytes()


VARIANTS = (
    ("built in", []),
    ("live only", ["--cold-start", "0"]),
)


def decode(tool, files, flags):
    args = [tool] + flags + files
    # The cold start is PocketSphinx's: a cache without a Whisper model keeps decode_bench on it.
    env = dict(os.environ, HF_HUB_CACHE="/nonexistent")
    out = subprocess.run(args, check=True, capture_output=True, text=True, env=env).stdout
    rows = [line.split("\t", 1) for line in out.splitlines()]
    return [(float(seconds), text) for seconds, text in rows]


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--limit", type=int, help="the first N sentences")
    parser.add_argument("decode_bench", nargs="?", default=paths.binary("decode_bench"))
    args = parser.parse_args()
    tool = args.decode_bench
    sentences = rig.SENTENCES[:args.limit] if args.limit else rig.SENTENCES
    with tempfile.TemporaryDirectory() as work:
        for label, gain in (("voice level", 1.0), ("+6 dB", 2.0)):
            files = []
            for i, sentence in enumerate(sentences):
                pcm = rig.noise(0.3, seed=i) + rig.speech(sentence, work) + rig.noise(0.3, seed=i + 50)
                path = os.path.join(work, "s%d.raw" % i)
                with open(path, "wb") as f:
                    f.write(louder(pcm, gain) if gain != 1.0 else pcm)
                files.append(path)
            for name, flags in VARIANTS:
                rows = decode(tool, files, flags)
                errors = [score.word_error_rate(s, text) for s, (_, text) in zip(sentences, rows)]
                seconds = [t for t, _ in rows]
                print("%-11s %-19s word errors %.1f %%   decode median %.2f s, max %.2f s"
                      % (label, name, 100 * statistics.mean(errors), statistics.median(seconds),
                         max(seconds)))


if __name__ == "__main__":
    main()
