"""Candidate tests for "is this speech?" side by side in one run: the recogniser's speech detector,
the same with digital silence as the floor's lowest level, WebRTC's voice detection (each
likelihood, plain, behind its noise suppression, and behind that and its gain control; n voiced
10 ms frames in a row; fresh per file, and warm: having heard the file once before), and the
decoder's own voice activity (shipped settings, and -dither yes; fresh and warm). Every test hears
the same audio in 1365-sample buffers (4096 frames of 48 kHz capture at 16 kHz), through
bench/speech_detector_bench.

Conditions, built here from the dev set's split (held-out unless --split) with fixed seeds:
  quiet       the split's files in -50 dBFS hiss (0.5 s of hiss, the speech, 2 s of hiss)
  loud        the split's files in -30 dBFS hiss
  noisy       its clean speech (synthesised again as devset.py does) in -35 dBFS pink hiss
  zeros       its clean speech between 1 s of exact zeros
  soft zeros  the same 20 dB down (peaks at -23 dBFS)
  soft hiss   clean speech 20 dB down over -60 dBFS white hiss
  words 0     one-word replies in espeak-ng and flite voices of the split, between 1 s of zeros
  words -20   the same 20 dB down
  whisper     espeak-ng's whisper of each reply, 0.3 s of zeros, a sentence in a normal voice;
              only a pass before the sentence begins counts
  hiss        the dev set's six 60 s hiss clips (white, pink at -50, -40, -30 dBFS)
  louder      its six rooms that get louder (2 s of hiss, then 10 s of louder hiss)
  zeros>hiss  2 s of exact zeros, then 10 s of hiss (pink and white at -30 and -50 dBFS)

With --nonspeech, also the split's half of the corpus of sounds that are no speech
(bench/nonspeech/make_corpus.py: coughs, laughter, music, chimes, typing... in a quiet room, a
noisy one and between zeros), in a table of its own: per kind and per room, passes per minute
(stretches of speech said) and the clips with a pass at the sound's onset or after it; "eK": K
clips where the test said speech in the room before the sound. And the same half of the speech
references, in the same rooms (--speech-refs; bench/nonspeech/make_speech_refs.py: sentences,
the same 20 dB down, one-word replies, whispers at two levels, recordings of people), with a
summary row per candidate over both: the non-speech clips with any pass per room (in the room
before the sound too) and passes per minute over them; per group of speech, the clips that must
pass (lib/speechrefs.py's MUST_PASS: everywhere but the soft groups in the noisy room) and got
no pass from the onset to 0.5 s after the end; how much later the first pass came than the
detector's own rule's (speech-detector-own-rule) on the same clip: median, p90 and max over the
clips both passed, and the share within 0.1 s; CPU over all these clips.

Figures per candidate and condition: the share of utterances passed (the first buffer after the
onset at which the test says speech; one at the onset's buffer or later counts, a test that
already says speech then passes at that buffer), median and p90 delay from the onset to it, and
"eK": K utterances where the test said speech before the onset (in the hiss before it). Hiss:
stretches of speech said per minute and clips with any. CPU: milliseconds of CPU per audio second
(the decoder's is its whole decoding). Prints a markdown table; nothing is judged.

Needs the dev set (bench/accuracy/devset.py), espeak-ng, flite, festival and sox, and a
release build with libwebrtc-audio-processing-dev installed. About 20 minutes at --jobs 6. The
bench programs run on the first --jobs cores this process may run on, unless --cores names them.

Usage: python3 bench/speech_detector_bench.py [--corpus build/accuracy-corpus] [--split heldout]
       [--bench build/release/bench/speech_detector_bench] [--work build/speech-detector-audio]
       [--jobs 6] [--cores LIST] [--only TEXT]... [--limit N] [--nonspeech [DIR]]
       [--speech-refs DIR]
"""

import array
import concurrent.futures
import math
import os
import subprocess
import sys
import tempfile

from lib import cli, corpus, devset, nonspeech, paths, score, speechrefs

RATE = 16000
BUFFER = 1365
ZEROS = 1.0
WORDS = ["yes", "no", "okay", "sure", "right", "thanks", "hello", "maybe", "got it", "thank you"]
WORD_VOICES = {
    "heldout": [("espeak-ng", "en-us+f3"), ("espeak-ng", "en-gb-scotland+m3"), ("flite", "rms"),
                ("flite", "slt")],
    "tuning": [("espeak-ng", "en-us"), ("espeak-ng", "en-gb-x-rp+f2"), ("flite", "kal16"),
               ("flite", "awb")],
}
WHISPER_GAP = 0.3
SPEECH = ["quiet", "loud", "noisy", "zeros", "soft zeros", "soft hiss", "words 0", "words -20",
          "whisper"]
HISS = ["hiss", "louder", "zeros>hiss"]
OWN_RULE = "speech-detector-own-rule"  # what "later" is measured against


def run(args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   **kwargs)


def read_raw(path):
    with open(path, "rb") as f:
        return array.array("h", f.read())


def write_raw(path, samples):
    with open(path, "wb") as f:
        samples.tofile(f)


def zeros(seconds):
    return array.array("h", bytes(2 * int(round(seconds * RATE))))


def to_raw(wav, out, gain_db=None):
    """16 kHz mono raw of `wav`, its silence trimmed, peaks at `gain_db` dBFS (None: as made);
    without sox's dither, so that what is quiet stays exact zeros."""
    trim = ["silence", "1", "0.01", "0.1%", "reverse", "silence", "1", "0.01", "0.1%", "reverse"]
    gain = ["gain", "-n", str(gain_db)] if gain_db is not None else []
    run(["sox", "-D", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t",
         "raw", out, *trim, *gain])


def mix(speech, noise):
    return array.array("h", (max(-32768, min(32767, s + n)) for s, n in zip(speech, noise)))


class Audio:
    """The conditions' files in `work`, made once and kept: a later run only makes what is
    missing."""

    def __init__(self, corpus, split, work, jobs, limit=None):
        self.corpus, self.split, self.work, self.jobs = corpus, split, work, jobs
        self.limit = limit
        os.makedirs(os.path.join(work, "made"), exist_ok=True)
        self.hiss = devset.Hiss(work)

    def path(self, name):
        return os.path.join(self.work, "made", name + ".raw")

    def noise(self, colour, level, seconds, offset):
        with tempfile.TemporaryDirectory() as tmp:
            wav, raw = os.path.join(tmp, "n.wav"), os.path.join(tmp, "n.raw")
            self.hiss.cut(colour, level, seconds, offset, wav)
            run(["sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", raw])
            samples = read_raw(raw)
        want = int(round(seconds * RATE))
        return samples[:want] + zeros(max(0, want - len(samples)) / RATE)

    def synth(self, name, engine, voice, rate, text, gains):
        """Clean speech at each of `gains` (peak dBFS): {gain: samples}."""
        paths = {g: self.path("%s@%d" % (name, g)) for g in gains}
        if not all(os.path.exists(p) for p in paths.values()):
            with tempfile.TemporaryDirectory() as tmp:
                wav = os.path.join(tmp, "voice.wav")
                devset.synthesize(engine, voice, rate, text, wav)
                for g, p in paths.items():
                    to_raw(wav, p + ".part", g)
                    os.replace(p + ".part", p)
        return {g: read_raw(p) for g, p in paths.items()}

    def whisper(self, name, word, voice, sentence):
        """The whispered word and the sentence at one gain, the sentence's peak at -3 dBFS."""
        paths = [self.path(name + "-whisper"), self.path(name + "-sentence")]
        if not all(os.path.exists(p) for p in paths):
            made = []
            with tempfile.TemporaryDirectory() as tmp:
                for v, text in (("en-us+whisper", word), (voice, sentence)):
                    wav, raw = os.path.join(tmp, "voice.wav"), os.path.join(tmp, "voice.raw")
                    run(["espeak-ng", "-v", v, "-w", wav, text])
                    to_raw(wav, raw)
                    made.append(read_raw(raw))
            scale = 32767 * 10 ** (-3 / 20) / max(1, max(abs(s) for s in made[1]))
            for path, samples in zip(paths, made):
                self.write_new(path, array.array("h", (int(round(s * scale)) for s in samples)))
        return [read_raw(p) for p in paths]

    def write(self, name, samples):
        path = self.path(name)
        if not os.path.exists(path):
            self.write_new(path, samples)
        return path

    @staticmethod
    def write_new(path, samples):
        write_raw(path + ".part", samples)
        os.replace(path + ".part", path)

    def build(self):
        """Every condition's entries: dicts of condition, path, onset and deadline (seconds)."""
        entries = []
        items = corpus.every_nth([i for i in corpus.load(self.corpus, self.split)
                                  if i["group"] not in devset.PEOPLE], self.limit)
        for condition, level in (("quiet", -50), ("loud", -30)):
            for item in items:
                if item["hiss_db"] == level:
                    entries.append(dict(condition=condition, onset=item["onset"],
                                        path=os.path.join(self.corpus, item["id"] + ".raw")))

        def sentence(item):
            clean = self.synth(item["id"], item["engine"], item["voice"], item["rate"],
                               item["text"], (-3, -23))
            lead, tail = devset.LEAD, devset.TAIL
            seconds = lead + len(clean[-3]) / RATE + tail
            made = []
            pink = self.noise("pink", -35, seconds, item["seed"] * 7.3)
            padded = zeros(lead) + clean[-3] + zeros(tail)
            made.append(("noisy", self.write(item["id"] + "-noisy", mix(padded, pink)), lead))
            made.append(("zeros", self.write(item["id"] + "-zeros",
                                             zeros(ZEROS) + clean[-3] + zeros(ZEROS)), ZEROS))
            made.append(("soft zeros", self.write(item["id"] + "-soft-zeros",
                                                  zeros(ZEROS) + clean[-23] + zeros(ZEROS)), ZEROS))
            white = self.noise("white", -60, seconds, item["seed"] * 5.1 + 3)
            padded = zeros(lead) + clean[-23] + zeros(tail)
            made.append(("soft hiss", self.write(item["id"] + "-soft-hiss", mix(padded, white)),
                         lead))
            return [dict(condition=c, path=p, onset=o) for c, p, o in made]

        def reply(job):
            (engine, voice), word = job
            name = "word-%s-%s" % (voice, word.replace(" ", "_"))
            clean = self.synth(name, engine, voice, "normal", word, (-3, -23))
            return [dict(condition=c, onset=ZEROS,
                         path=self.write("%s-%s" % (name, g),
                                         zeros(ZEROS) + clean[g] + zeros(ZEROS)))
                    for c, g in (("words 0", -3), ("words -20", -23))]

        sentences = sorted({i["text"] for i in items})
        espeak_voice = next(v for e, v in WORD_VOICES[self.split] if e == "espeak-ng")

        def whisper(k):
            word = WORDS[k]
            whispered, spoken = self.whisper("whisper-" + word.replace(" ", "_"), word,
                                             espeak_voice, sentences[k % len(sentences)])
            samples = zeros(ZEROS) + whispered + zeros(WHISPER_GAP) + spoken + zeros(ZEROS)
            path = self.write("whisper-%s-then-sentence" % word.replace(" ", "_"), samples)
            return [dict(condition="whisper", path=path, onset=ZEROS,
                         deadline=ZEROS + len(whispered) / RATE + WHISPER_GAP)]

        words = WORDS[:self.limit] if self.limit else WORDS
        jobs = [(voice, word) for voice in WORD_VOICES[self.split] for word in words]
        with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
            for made in pool.map(sentence, items):
                entries += made
            for made in pool.map(reply, jobs):
                entries += made
            for made in pool.map(whisper, range(len(words))):
                entries += made
        for item in corpus.load(self.corpus, "hiss", self.limit):
            condition = "louder" if item["group"] == "rise" else "hiss"
            entries.append(dict(condition=condition, onset=None,
                                path=os.path.join(self.corpus, item["id"] + ".raw")))
        rooms = [(colour, level) for level in (-30, -50) for colour in ("pink", "white")]
        for k, (colour, level) in enumerate(rooms[:self.limit] if self.limit else rooms):
            samples = zeros(2.0) + self.noise(colour, level, 10.0, 23.0 + 31.0 * k)
            entries.append(dict(condition="zeros>hiss", onset=None,
                                path=self.write("zeros-then-%s%d" % (colour, -level), samples)))
        return entries


def measure(bench, paths, only, jobs, cores):
    """{(candidate, path): (audio s, cpu s, [(from, to)])} and the candidates in bench order;
    every bench process on the `cores` (a taskset list)."""
    flags = [a for text in only for a in ("--only", text)]
    paths = sorted(set(paths), key=os.path.getsize, reverse=True)
    shards = [paths[k::4 * jobs] for k in range(4 * jobs)]

    def one(shard):
        out = subprocess.run(["taskset", "-c", cores, bench] + flags + shard, check=True,
                             capture_output=True, text=True).stdout
        return out.splitlines()

    results, names = {}, []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for lines in pool.map(one, [s for s in shards if s]):
            for line in lines:
                name, path, audio, cpu, text = line.split("\t")
                if name not in names:
                    names.append(name)
                stretches = [] if text == "-" else [tuple(map(float, s.split("-")))
                                                    for s in text.split(",")]
                results[(name, path)] = (float(audio), float(cpu), stretches)
    return results, names


def first_after(onset):
    """The end of the first buffer that holds audio after `onset`."""
    return math.floor(onset * RATE / BUFFER + 1) * BUFFER / RATE


def speech_cell(entries, results, name):
    if not entries:
        return "-"
    delays, early = [], 0
    for entry in entries:
        _, _, stretches = results[(name, entry["path"])]
        onset = entry["onset"]
        deadline = entry.get("deadline", float("inf"))
        if any(start <= onset for start, _ in stretches):
            early += 1
        times = [max(start, first_after(onset)) for start, end in stretches if end > onset]
        times = [t for t in times if t <= deadline]
        if times:
            delays.append(min(times) - onset)
    cell = "%3.0f %.2f/%.2f" % (100.0 * len(delays) / len(entries), score.median(delays),
                                score.quantile(delays, 0.9))
    return cell + (" e%d" % early if early else "")


def hiss_cell(entries, results, name):
    if not entries:
        return "-"
    minutes = sum(results[(name, e["path"])][0] for e in entries) / 60
    count = sum(len(results[(name, e["path"])][2]) for e in entries)
    clips = sum(1 for e in entries if results[(name, e["path"])][2])
    return "%.1f %d/%d" % (count / minutes, clips, len(entries))


def nonspeech_entries(folder, split, limit):
    """The split's half of the non-speech corpus: dicts of condition, kind, room, path and the
    sound's onset."""
    return [dict(condition="nonspeech", kind=c["kind"], room=c["room"], onset=c["onset"],
                 path=c["raw"]) for c in nonspeech.load(folder, split, limit=limit)]


def nonspeech_cell(entries, results, name):
    """Passes per minute over the clips' audio, and the clips with a pass at the sound's onset or
    after it; "eK": K clips with a pass in the room before the sound."""
    if not entries:
        return "-"
    minutes = sum(results[(name, e["path"])][0] for e in entries) / 60
    count = sum(len(results[(name, e["path"])][2]) for e in entries)
    passed = early = 0
    for entry in entries:
        stretches = results[(name, entry["path"])][2]
        passed += any(end > entry["onset"] for _, end in stretches)
        early += any(start < entry["onset"] for start, _ in stretches)
    return "%.1f %d/%d" % (count / minutes, passed, len(entries)) + (" e%d" % early if early
                                                                    else "")


def print_nonspeech(entries, results, names):
    kinds = [k for k in nonspeech.KINDS if any(e["kind"] == k for e in entries)]
    rooms = [r for r in nonspeech.ROOMS if any(e["room"] == r for e in entries)]
    print()
    print("non-speech: %d clips; cells: passes per minute, clips with a pass at the sound or "
          "after it, eK: K passed in the room before it" % len(entries))
    print()
    print("| candidate | " + " | ".join(kinds + ["room " + r for r in rooms] + ["all"]) + " |")
    print("|---" * (len(kinds) + len(rooms) + 2) + "|")
    for name in names:
        cells = [nonspeech_cell([e for e in entries if e["kind"] == k], results, name)
                 for k in kinds]
        cells += [nonspeech_cell([e for e in entries if e["room"] == r], results, name)
                  for r in rooms]
        cells.append(nonspeech_cell(entries, results, name))
        print("| %s | %s |" % (name, " | ".join(cells)))


def speech_refs(folder, split, limit):
    """The split's half of the speech references; with `limit`, that many clips of each group,
    every n-th."""
    clips = speechrefs.load(folder, split)
    if limit:
        chosen = {id(c) for g in speechrefs.GROUPS
                  for c in corpus.every_nth([c for c in clips if c["group"] == g], limit)}
        clips = [c for c in clips if id(c) in chosen]
    return clips


def starts(results, name, clip):
    return [start for start, _ in results[(name, clip["raw"])][2]]


def summary_cells(others, refs, results, name):
    """One candidate's summary: non-speech clips with any pass per room, passes per minute,
    must-pass clips missed per group, later than the own rule, CPU."""
    cells = [" / ".join("%d" % sum(1 for e in others if e["room"] == room and
                                   results[(name, e["path"])][2])
                        for room in nonspeech.ROOMS)]
    minutes = sum(results[(name, e["path"])][0] for e in others) / 60
    passes = sum(len(results[(name, e["path"])][2]) for e in others)
    cells.append("%.1f" % (passes / minutes) if minutes else "-")
    later = []
    for group in speechrefs.GROUPS:
        clips = [c for c in refs if c["group"] == group and speechrefs.must_pass(c)]
        missed = 0
        for clip in clips:
            delay = speechrefs.first_pass(clip, starts(results, name, clip))
            missed += delay is None
            own = (speechrefs.first_pass(clip, starts(results, OWN_RULE, clip))
                   if (OWN_RULE, clip["raw"]) in results else None)
            if delay is not None and own is not None:
                later.append(delay - own)
        cells.append("%d/%d" % (missed, len(clips)) if clips else "-")
    if later:
        cells.append("%.2f / %.2f / %.2f, %.0f %%" % (
            score.median(later), score.quantile(later, 0.9), max(later),
            100.0 * sum(1 for d in later if d <= 0.1 + 1e-9) / len(later)))
    else:
        cells.append("-")
    files = [e["path"] for e in others] + [c["raw"] for c in refs]
    audio = sum(results[(name, f)][0] for f in files)
    cells.append("%.2f" % (1000 * sum(results[(name, f)][1] for f in files) / audio))
    return cells


def print_summary(others, refs, results, names, split):
    must = [c for c in refs if speechrefs.must_pass(c)]
    print()
    print("%s half: %d sounds that are no speech (%s a room), %d clips of speech that must pass "
          "(of %d); missed cells: clips without a pass of those that must pass; later: first "
          "pass minus %s's, median / p90 / max s, share within 0.1 s" % (
              split, len(others), " / ".join("%d" % sum(1 for e in others if e["room"] == r)
                                             for r in nonspeech.ROOMS),
              len(must), len(refs), OWN_RULE))
    print()
    print("| candidate | non-speech clips with a pass %s | passes/min | %s | later | CPU ms/s |"
          % (" / ".join(nonspeech.ROOMS), " | ".join("missed: " + g for g in speechrefs.GROUPS)))
    print("|---" * (len(speechrefs.GROUPS) + 5) + "|")
    for name in names:
        print("| %s | %s |" % (name, " | ".join(summary_cells(others, refs, results, name))))


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--corpus", default=paths.CORPUS)
    parser.add_argument("--split", default="heldout", choices=["heldout", "tuning"])
    parser.add_argument("--bench", default=paths.binary("speech_detector_bench"))
    parser.add_argument("--work",
                        default=os.path.join(paths.ROOT, "build", "speech-detector-audio"))
    parser.add_argument("--limit", type=int,
                        help="every n-th utterance, reply word, hiss clip and room, this many")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--cores", help="the cores of the bench programs (a taskset list); "
                        "the first --jobs this process may run on by default")
    parser.add_argument("--only", action="append", default=[],
                        help="candidates whose name holds TEXT (repeatable)")
    parser.add_argument("--nonspeech", nargs="?", const=paths.NONSPEECH, metavar="DIR",
                        help="also the non-speech corpus (%s without DIR) and the speech "
                        "references" % paths.NONSPEECH)
    parser.add_argument("--speech-refs", default=paths.SPEECH_REFS, metavar="DIR",
                        help="the speech references, with --nonspeech")
    args = parser.parse_args()
    if not os.path.exists(args.bench):
        sys.exit("no %s: build the release preset with libwebrtc-audio-processing-dev" % args.bench)
    jobs = max(1, min(6, args.jobs))
    cores = args.cores or ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:jobs])
    entries = Audio(args.corpus, args.split, os.path.join(args.work, args.split), jobs,
                    args.limit).build()
    others = nonspeech_entries(args.nonspeech, args.split, args.limit) if args.nonspeech else []
    refs = speech_refs(args.speech_refs, args.split, args.limit) if args.nonspeech else []
    results, names = measure(args.bench, [e["path"] for e in entries + others] +
                             [c["raw"] for c in refs], args.only, jobs, cores)
    by = {c: [e for e in entries if e["condition"] == c] for c in SPEECH + HISS}
    print("split %s; utterances: %s; hiss clips: %s" % (
        args.split, ", ".join("%s %d" % (c, len(by[c])) for c in SPEECH),
        ", ".join("%s %d" % (c, len(by[c])) for c in HISS)))
    print("speech cells: passed %, median/p90 s from the onset, eK: K said speech before it;"
          " hiss cells: stretches per minute, clips with any")
    print()
    print("| candidate | " + " | ".join(SPEECH + HISS) + " | CPU ms/s |")
    print("|---" * (len(SPEECH) + len(HISS) + 2) + "|")
    for name in names:
        cells = [speech_cell(by[c], results, name) for c in SPEECH]
        cells += [hiss_cell(by[c], results, name) for c in HISS]
        audio = sum(results[(name, p)][0] for p in {e["path"] for e in entries})
        cpu = sum(results[(name, p)][1] for p in {e["path"] for e in entries})
        cells.append("%.2f" % (1000 * cpu / audio))
        print("| %s | %s |" % (name, " | ".join(cells)))
    if others:
        print_nonspeech(others, results, names)
        print_summary(others, refs, results, names, args.split)


if __name__ == "__main__":
    main()
