"""Where things are: the tree, the build whose binaries are measured, the dev set, the corpus of
sounds that are no speech, the stock decoder.

BENCH_BUILD names the build folder (build/release unless set); BENCH_CORPUS the dev set's folder
(build/accuracy-corpus unless set); BENCH_NONSPEECH the non-speech corpus's
(build/nonspeech-corpus unless set). Each is read once, at import."""

import os
import shutil

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.abspath(os.environ.get("BENCH_BUILD") or os.path.join(ROOT, "build", "release"))
CORPUS = os.path.abspath(os.environ.get("BENCH_CORPUS") or
                         os.path.join(ROOT, "build", "accuracy-corpus"))
NONSPEECH = os.path.abspath(os.environ.get("BENCH_NONSPEECH") or
                            os.path.join(ROOT, "build", "nonspeech-corpus"))

# The stock decoder: PocketSphinx's own live tool with its defaults (Debian package pocketsphinx).
MODEL = "/usr/share/pocketsphinx/model/en-us"
STOCK = ["pocketsphinx_continuous", "-hmm", MODEL + "/en-us", "-lm", MODEL + "/en-us.lm.bin",
         "-dict", MODEL + "/cmudict-en-us.dict", "-logfn", "/dev/null"]
STOCK_MISSING = "pocketsphinx_continuous not installed (apt-get install pocketsphinx)"


def binary(name):
    """The path of a program of the build: harkline, pinframe, or a bench program."""
    folder = name if name in ("harkline", "pinframe") else "bench"
    return os.path.join(BUILD, folder, name)


HARKLINE = binary("harkline")


def stock_installed():
    return shutil.which(STOCK[0]) is not None
