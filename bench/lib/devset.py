"""The dev set's recipe: which sentences each voice says, at which rate, over which hiss, and
the recordings of people beside them; how one utterance's files are made. make_corpus.py builds
the whole set from it into a cache folder; the scripts that synthesise speech again (the clean
speech of conditions.py and monitor_bench.py) take the same voices from here.

Sentences come from bench/accuracy/sentences-tuning.txt and sentences-heldout.txt; each is
spoken by several voices of espeak-ng, festival and flite, at one of two speaking rates, with
white or pink hiss at about -50, -40 or -30 dBFS (RMS) mixed in. The recordings of real people in
pocketsphinx-testdata come with their transcripts: its LibriVox clips (read sentences), its
playing-card phrases (one speaker, held-out) and three short commands and digits (tuning). The
two splits share no sentence and no speaker: the held-out split is never tuned on.

Every utterance file holds 0.5 s of hiss before the speech and 2.0 s after it, about what stream
mode decodes after the last word before its silence finaliser ends the audio. Written per
utterance: NAME.raw (16 kHz mono s16le, for accuracy_decode), NAME.wav (the same as WAV, for
pocketsphinx_continuous -infile) and NAME-48k.wav (a 48 kHz copy for capture paths at that rate);
plus hiss-only clips of 60 s per level and colour and clips of a room that gets louder (2 s of
quieter hiss, then 10 s of louder hiss of the same or the other colour).
"""

import math
import os
import random
import re
import shutil
import subprocess
import tempfile

SENTENCES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "accuracy")
RATE = 16000
LEAD = 0.5
TAIL = 2.0
LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"

# (engine, voice, speaker). A speaker (the person a voice was built from) belongs to one split
# only, so that held-out figures say how the settings do on voices never tuned on.
TUNING_VOICES = [
    ("espeak-ng", "en-us", "espeak-en-us"),
    ("espeak-ng", "en-gb-x-rp+f2", "espeak-en-gb-x-rp+f2"),
    ("espeak-ng", "en-029+m4", "espeak-en-029+m4"),
    ("festival", "kal_diphone", "kal"),
    ("flite", "kal", "kal"),
    ("flite", "kal16", "kal"),
    ("flite", "awb", "awb"),
]
HELDOUT_VOICES = [
    ("espeak-ng", "en-us+f3", "espeak-en-us+f3"),
    ("espeak-ng", "en-gb-scotland+m3", "espeak-en-gb-scotland+m3"),
    ("festival", "ked_diphone", "ked"),
    ("festival", "cmu_us_slt_arctic_hts", "slt"),
    ("flite", "rms", "rms"),
    ("flite", "slt", "slt"),
]
VOICES_PER_SENTENCE = {"tuning": 3, "heldout": 5}
LIBRIVOX_SPLIT = {
    "sense_and_sensibility_01_austen_64kb-0870": "tuning",
    "sense_and_sensibility_01_austen_64kb-0890": "tuning",
    "sense_and_sensibility_01_austen_64kb-0930": "tuning",
    "sense_and_sensibility_01_austen_64kb-0880": "heldout",
    "sense_and_sensibility_01_austen_64kb-0920": "heldout",
}
TESTDATA = os.path.dirname(LIBRIVOX)
CARDS = os.path.join(TESTDATA, "cards")
# Other recordings of people, with the words they say: (name, file, split, text). A raw file is
# 16 kHz mono s16le.
RECORDINGS = [
    ("cards-001", os.path.join(CARDS, "001.wav"), "heldout", "ten of clubs"),
    ("cards-002", os.path.join(CARDS, "002.wav"), "heldout", "four queen of clubs"),
    ("cards-003", os.path.join(CARDS, "003.wav"), "heldout", "seven of clubs"),
    ("cards-004", os.path.join(CARDS, "004.wav"), "heldout", "five five"),
    ("cards-005", os.path.join(CARDS, "005.wav"), "heldout",
     "eight of spades four of clubs seven of hearts"),
    ("goforward", os.path.join(TESTDATA, "goforward.raw"), "tuning", "go forward ten meters"),
    ("something", os.path.join(TESTDATA, "something.raw"), "tuning",
     "go somewhere and do something"),
    ("tidigits-dhd", os.path.join(TESTDATA, "tidigits", "dhd.2934z.raw"), "tuning",
     "two nine three four zero"),
]
# Groups of recordings of people, used as they are (no gain, no synthetic voice).
PEOPLE = ("librivox", "recorded")
# Speech made from the same voices outside the dev set's files: one- and two-word replies (every
# word in the model's dictionary), said at peaks of REPLY_PEAK_DB dBFS (20 dB under the dev set's
# -3), and speech SOFT_DB dB down.
REPLIES = ["yes", "no", "okay", "sure", "right", "thanks", "hello", "maybe", "got it",
           "thank you", "not yet", "of course", "sounds good", "see you", "good morning"]
REPLY_PEAK_DB = -23
SOFT_DB = -20
HISS_LEVELS = [-50, -40, -30]
COLOURS = ["white", "pink"]
RATES = ["normal", "fast"]
ESPEAK_WPM = {"normal": 160, "fast": 200}
STRETCH = {"normal": 1.0, "fast": 0.8}  # festival and flite duration stretch


def run(args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   **kwargs)


def rms_dbfs(path):
    out = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    rms = float(re.search(r"RMS\s+amplitude:\s+([0-9.e+-]+)", out).group(1))
    return 20 * math.log10(max(rms, 1e-9))


def duration(path):
    return float(subprocess.run(["soxi", "-D", path], capture_output=True, text=True,
                                check=True).stdout)


class Hiss:
    """Long deterministic noise beds, one per colour, from which each utterance cuts its own
    stretch, scaled to the level it asks for."""

    LENGTH = 240.0

    def __init__(self, workdir):
        self.beds = {}
        for colour in COLOURS:
            path = os.path.join(workdir, "bed-%s.wav" % colour)
            run(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "synth",
                 str(self.LENGTH), colour + "noise", "vol", "0.5"])
            self.beds[colour] = (path, rms_dbfs(path))

    def cut(self, colour, level, seconds, offset, out):
        path, bed_db = self.beds[colour]
        offset = offset % (self.LENGTH - seconds - 1)
        run(["sox", "-R", path, out, "trim", "%.3f" % offset, "%.3f" % seconds, "vol",
             "%.2fdB" % (level - bed_db)])


def synthesize(engine, voice, rate, text, wav):
    if engine == "espeak-ng":
        run(["espeak-ng", "-v", voice, "-s", str(ESPEAK_WPM[rate]), "-w", wav, text])
    elif engine == "festival":
        run(["text2wave", "-eval", "(voice_%s)" % voice, "-eval",
             "(Parameter.set 'Duration_Stretch %.2f)" % STRETCH[rate], "-o", wav],
            input=text.encode())
    elif engine == "flite":
        run(["flite", "-voice", voice, "--setf", "duration_stretch=%.2f" % STRETCH[rate], "-t",
             text, "-o", wav])
    else:
        raise ValueError(engine)


def source_input(item):
    """sox's input arguments for a recording of a person."""
    path = item["source"]
    if path.endswith(".raw"):
        return ["-t", "raw", "-r", str(RATE), "-e", "signed-integer", "-b", "16", "-c", "1", path]
    return [path]


def finish(item, speech_input, hiss, out_dir, tmp):
    """Trims, pads and mixes one utterance; writes its three files and returns its manifest entry
    with the speech onset and end inside the file."""
    base = os.path.join(out_dir, item["id"])
    clean = os.path.join(tmp, "clean.wav")
    trim = ["silence", "1", "0.01", "0.1%", "reverse", "silence", "1", "0.01", "0.1%", "reverse"]
    gain = ["gain", "-n", "-3"] if item["group"] not in PEOPLE else []
    run(["sox", "-R", *speech_input, "-r", str(RATE), "-c", "1", "-b", "16", clean, *trim, *gain,
         "pad", str(LEAD), str(TAIL)])
    total = duration(clean)
    noise = os.path.join(tmp, "noise.wav")
    hiss.cut(item["colour"], item["hiss_db"], total, item["seed"] * 7.3, noise)
    run(["sox", "-R", "-m", "-v", "1", clean, "-v", "1", noise, "-b", "16", base + ".wav"])
    run(["sox", base + ".wav", "-t", "raw", "-e", "signed-integer", base + ".raw"])
    run(["sox", "-R", base + ".wav", "-r", "48000", base + "-48k.wav"])
    item.update(raw=base + ".raw", wav=base + ".wav", wav48=base + "-48k.wav",
                onset=LEAD, end=total - TAIL, seconds=total)
    return item


def plan():
    items = []
    rng = random.Random(20261218)
    for split, voices in (("tuning", TUNING_VOICES), ("heldout", HELDOUT_VOICES)):
        with open(os.path.join(SENTENCES_DIR, "sentences-%s.txt" % split)) as f:
            sentences = [line.strip() for line in f if line.strip()]
        per = VOICES_PER_SENTENCE[split]
        split_items = []
        for s, text in enumerate(sentences):
            for k in range(per):
                engine, voice, speaker = voices[(s * per + k) % len(voices)]
                split_items.append(dict(split=split, text=text, engine=engine, voice=voice,
                                        speaker=speaker, group=engine))
        # Levels, colours and rates are dealt out evenly, then shuffled over the utterances.
        conditions = [(h, c, r) for h in HISS_LEVELS for c in COLOURS for r in RATES]
        deal = [conditions[i % len(conditions)] for i in range(len(split_items))]
        rng.shuffle(deal)
        for item, (h, c, r) in zip(split_items, deal):
            item.update(hiss_db=h, colour=c, rate=r)
        for name, where in sorted(LIBRIVOX_SPLIT.items()):
            if where == split:
                split_items.append(dict(split=split, text=None, engine="librivox", voice=name,
                                        speaker=name, group="librivox", hiss_db=-60,
                                        colour="white", rate="normal",
                                        source=os.path.join(LIBRIVOX, name + ".wav")))
        rng.shuffle(split_items)
        items += split_items
    # After the shuffle, so that the utterances before them keep their names.
    for name, path, split, text in RECORDINGS:
        items.append(dict(split=split, text=text, engine="recorded", voice=name,
                          speaker=name.split("-")[0], group="recorded", hiss_db=-60,
                          colour="white", rate="normal", source=path))
    with open(os.path.join(LIBRIVOX, "transcription")) as f:
        transcripts = {}
        for line in f:
            m = re.match(r"<s>(.*)</s>\s*\((.*)\)", line.strip())
            transcripts[m.group(2)] = m.group(1).strip()
    for i, item in enumerate(items):
        item["seed"] = i
        item["id"] = "%s-%03d" % (item["split"], i)
        if item["engine"] == "librivox":
            item["text"] = transcripts[item["voice"]]
    return items


def build(item, hiss, out_dir):
    tmp = tempfile.mkdtemp(prefix="accuracy-")
    try:
        if item["group"] in PEOPLE:
            source = source_input(item)
        else:
            wav = os.path.join(tmp, "voice.wav")
            synthesize(item["engine"], item["voice"], item["rate"], item["text"], wav)
            source = [wav]
        return finish(item, source, hiss, out_dir, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def build_hiss(colour, level, hiss, out_dir):
    base = os.path.join(out_dir, "hiss-%s-%d" % (colour, -level))
    hiss.cut(colour, level, 60.0, 11.0 * (level + 100), base + ".wav")
    run(["sox", base + ".wav", "-t", "raw", "-e", "signed-integer", base + ".raw"])
    return dict(id=os.path.basename(base), split="hiss", text="", engine="hiss", voice="",
                speaker="", group="hiss", hiss_db=level, colour=colour, rate="",
                raw=base + ".raw", wav=base + ".wav", onset=0.0, end=0.0, seconds=60.0)


# Rooms that get louder, as (colour, level) before and after: a rise of 10 to 20 dB over the
# floor that a task has already heard, which speech also makes.
RISES = [(("white", -50), ("pink", -30)), (("pink", -50), ("white", -30)),
         (("white", -40), ("white", -30)), (("pink", -40), ("pink", -30)),
         (("white", -50), ("white", -40)), (("pink", -50), ("pink", -40))]


def build_rise(before, after, hiss, out_dir):
    base = os.path.join(out_dir, "rise-%s%d-%s%d" % (before[0], -before[1], after[0], -after[1]))
    tmp = tempfile.mkdtemp(prefix="accuracy-")
    try:
        first, second = os.path.join(tmp, "before.wav"), os.path.join(tmp, "after.wav")
        hiss.cut(before[0], before[1], 2.0, 13.0 * (before[1] + 100), first)
        hiss.cut(after[0], after[1], 10.0, 17.0 * (after[1] + 100), second)
        run(["sox", first, second, base + ".wav"])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    run(["sox", base + ".wav", "-t", "raw", "-e", "signed-integer", base + ".raw"])
    return dict(id=os.path.basename(base), split="hiss", text="", engine="hiss", voice="",
                speaker="", group="rise", hiss_db=after[1], colour=after[0], rate="",
                raw=base + ".raw", wav=base + ".wav", onset=0.0, end=0.0, seconds=12.0)
