"""Where things are: the tree, the build whose binaries are measured, the dev set, the corpus of
sounds that are no speech and the speech references beside it, the stock decoder.

BENCH_BUILD names the build folder (build/release unless set); BENCH_CORPUS the dev set's folder
(build/accuracy-corpus unless set); BENCH_NONSPEECH the non-speech corpus's
(build/nonspeech-corpus unless set); BENCH_SPEECH_REFS the speech references'
(build/speech-refs unless set). Each is read once, at import."""

import importlib.util
import os
import shutil
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.abspath(os.environ.get("BENCH_BUILD") or os.path.join(ROOT, "build", "release"))
CORPUS = os.path.abspath(os.environ.get("BENCH_CORPUS") or
                         os.path.join(ROOT, "build", "accuracy-corpus"))
NONSPEECH = os.path.abspath(os.environ.get("BENCH_NONSPEECH") or
                            os.path.join(ROOT, "build", "nonspeech-corpus"))
SPEECH_REFS = os.path.abspath(os.environ.get("BENCH_SPEECH_REFS") or
                              os.path.join(ROOT, "build", "speech-refs"))

# The stock decoder: PocketSphinx's own live tool with its defaults (Debian package pocketsphinx).
MODEL = "/usr/share/pocketsphinx/model/en-us"
STOCK = ["pocketsphinx_continuous", "-hmm", MODEL + "/en-us", "-lm", MODEL + "/en-us.lm.bin",
         "-dict", MODEL + "/cmudict-en-us.dict", "-logfn", "/dev/null"]
STOCK_MISSING = "pocketsphinx_continuous not installed (apt-get install pocketsphinx)"


# Debian's interpreter, whose numpy is python3-numpy: what the scripts that make sounds run under.
DEBIAN_PYTHON = "/usr/bin/python3"


def with_numpy():
    """Returns when this interpreter has numpy; else runs the calling script again, with its
    arguments, under DEBIAN_PYTHON (a pyenv or venv python may be first on PATH)."""
    if importlib.util.find_spec("numpy") is None and os.path.exists(DEBIAN_PYTHON) and \
            os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)


def binary(name):
    """The path of a program of the build: harkline, pinframe, or a bench program."""
    folder = name if name in ("harkline", "pinframe") else "bench"
    return os.path.join(BUILD, folder, name)


HARKLINE = binary("harkline")


def stock_installed():
    return shutil.which(STOCK[0]) is not None
