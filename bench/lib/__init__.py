"""What the benchmark scripts share, one module per idea:

  paths   the tree, the build under measure and its binaries, the dev set's, the non-speech
          corpus's and the speech references' folders, the stock decoder's command
  proc    CPU time, memory and open descriptors of a running process, read from /proc
  child   a child process whose stdout lines are kept with the time each came, and its costs
  devset  the dev set's recipe: voices, sentences, recordings of people, hiss beds
  corpus  the built dev set: its manifest and splits, each utterance's audio and its room
  sounds  the recipe of the corpus of sounds that are no speech: kinds, sources, levels, rooms
  nonspeech
          that corpus as built: its manifest, halves and rooms
  refset  the recipe of the speech references: speech that must pass, in that corpus's rooms
  speechrefs
          the speech references as built: manifest, groups, where each must pass
  score   word errors overall and per group, lines given to utterances, medians and tables
  live    utterances played in real time to harkline and the stock decoder (or to any
          listeners), and their lines
  cli     the arguments that every script spells the same way

The private audio servers, the feeder, espeak-ng speech and the comparison of words come from
the end-to-end tests' rig (tests/e2e/rig.py); this package is the one place the benchmarks
reach it from (`from lib import rig`, and `xrig` for the X server), and the rig knows nothing of the benchmarks.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
import rig  # noqa: E402,F401
import xrig  # noqa: E402,F401
