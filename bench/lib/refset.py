"""The recipe of the speech references (speechrefs.py reads the built set): speech that a test
for speech must still pass, laid out as the clips of the non-speech corpus are (sounds.LEAD s of
room, the speech, sounds.TAIL s of room) in its three rooms, so that what a test passes of the
sounds that are no speech and of speech is heard in the same kind of file; one item's making.

Groups, all from the dev set's held-out voices and recordings (devset.py):
  sentence          every EVERY-th held-out synthetic utterance, said again by its voice, trimmed,
                    peaks at -3 dBFS (corpus.synthesized, as conditions.py's clean speech)
  soft              the same SOFT_DB (20) dB down
  reply             devset.REPLIES said by each held-out voice, every EVERY-th of those, peaks at
                    REPLY_PEAK_DB (-23) dBFS
  recorded          the held-out recordings of people (LibriVox, the cards) as the dev set has
                    them (over -60 dBFS white hiss, devset.build): one clip each, in the quiet
                    room's row
  whisper           each reply said by espeak-ng's whisper variants of the held-out espeak-ng
                    voices' languages (WHISPER_VOICES), peaks at -3 dBFS
  whisper-soft      the same at REPLY_PEAK_DB dBFS
  whisper-lpc       the reply group's items, their voicing replaced by noise (whispered(): each
                    frame's LPC filter driven by seeded white noise of its residual's energy),
                    peaks at -3 dBFS
  whisper-lpc-soft  the same at REPLY_PEAK_DB dBFS

Halves: items (an utterance, a reply, a recording, a whispered reply) numbered as first met in
the groups' order above, even ones tuning, odd ones held out. A soft sentence is its sentence's
item, a reply made whispered its reply's, whisper-soft whisper's; an item's rooms go together.
(The numbering that tuned the voice model's thresholds: keeping it keeps figures comparable.)
Every EVERY-th reply of REPLIES x the six voices is each reply in two voices, en-us+f3 and
cmu_us_slt_arctic_hts, and these are the halves of the replies and of the replies made
whispered (the first tuning); espeak-ng's whispers split by voice too (en-gb-scotland tuning,
en-us held out).

Deterministic: fixed offsets into the hiss beds (devset.Hiss, as the non-speech corpus cuts
them), sox's dither seeded alike, fixed seeds for the noise of whispered(). Needs espeak-ng,
festival, flite, sox, pocketsphinx-testdata and python3-numpy (scripts/setup bench installs
them); not the built dev set.
"""

import concurrent.futures
import json
import os
import shutil
import tempfile

import numpy as np

from lib import corpus, devset, sounds
from lib.speechrefs import GROUPS

ROOMS = list(sounds.ROOMS)

EVERY = 3
WHISPER_VOICES = ["en-us+whisper", "en-gb-scotland+whisperf"]
PEAK_DB = {"sentence": -3, "reply": devset.REPLY_PEAK_DB,
           "whisper": -3, "whisper-soft": devset.REPLY_PEAK_DB, "whisper-lpc": -3,
           "whisper-lpc-soft": devset.REPLY_PEAK_DB}
RATE = sounds.RATE

# whispered(): an LPC analysis of this order on Hann frames of FRAME samples every HOP.
LPC_ORDER = 18
FRAME = 400
HOP = 160
PRE_EMPHASIS = 0.9


# ---------------------------------------------------------------- whispered speech

def lpc(frame):
    """Levinson-Durbin on `frame`'s autocorrelation: the coefficients a[0..LPC_ORDER] (a[0] = 1)
    and the residual's energy."""
    r = np.array([np.dot(frame[:len(frame) - k], frame[k:]) for k in range(LPC_ORDER + 1)])
    r[0] *= 1 + 1e-9
    if r[0] <= 0:
        return np.r_[1.0, np.zeros(LPC_ORDER)], 0.0
    a = np.zeros(LPC_ORDER + 1)
    a[0] = 1.0
    err = r[0]
    for i in range(1, LPC_ORDER + 1):
        k = -(r[i] + np.dot(a[1:i], r[i - 1:0:-1])) / err
        a[1:i] = a[1:i] + k * a[i - 1:0:-1]
        a[i] = k
        err *= 1 - k * k
    return a, err


def whispered(speech, seed):
    """`speech` (float samples) with its voicing replaced by noise: each frame's LPC filter
    (after pre-emphasis) driven by white noise of the frame's residual energy, overlap-added and
    de-emphasised."""
    rng = np.random.default_rng(seed)
    x = np.append(speech[0], speech[1:] - PRE_EMPHASIS * speech[:-1])
    window = np.hanning(FRAME)
    out = np.zeros(len(x) + FRAME)
    for at in range(0, len(x), HOP):
        frame = np.zeros(FRAME)
        chunk = x[at:at + FRAME]
        frame[:len(chunk)] = chunk
        a, err = lpc(frame * window)
        noise = rng.standard_normal(FRAME) * np.sqrt(max(err, 0) / np.sum(window ** 2))
        y = np.zeros(FRAME)
        for n in range(FRAME):  # 1/A(z)
            past = y[max(0, n - LPC_ORDER):n][::-1]
            y[n] = noise[n] - np.dot(a[1:1 + len(past)], past)
        out[at:at + FRAME] += y * window
    out = out[:len(x)] * HOP / np.sum(window ** 2) * FRAME / HOP
    y = np.zeros(len(out))
    for n in range(len(out)):  # de-emphasis
        y[n] = out[n] + (PRE_EMPHASIS * y[n - 1] if n else 0)
    return y


def peak_to(x, db):
    return np.round(x * (32767 * 10 ** (db / 20) / max(1e-9, np.max(np.abs(x)))))


def samples(pcm):
    return np.frombuffer(pcm, dtype="<i2").astype(np.float64)


# ---------------------------------------------------------------- the recipe

def plan():
    """Every job of the set in order, each a dict: group, item (its name), number (the item's),
    split, text, engine, voice, and `offsets`: per room, where its hiss is cut from the beds
    (seconds)."""
    heldout = sorted((i for i in devset.plan() if i["split"] == "heldout"), key=lambda i: i["id"])
    utterances = [i for i in heldout if i["group"] not in devset.PEOPLE][::EVERY]
    replies = [dict(name="%02d-%s" % (k, voice), k=k, text=text, engine=engine, voice=voice)
               for k, text in enumerate(devset.REPLIES)
               for engine, voice, _ in devset.HELDOUT_VOICES][::EVERY]
    people = [i for i in heldout if i["group"] in devset.PEOPLE]
    whispers = [dict(name="%02d-%s" % (k, voice.split("+")[0]), k=k, text=text,
                     engine="espeak-ng", voice=voice)
                for k, text in enumerate(devset.REPLIES) for voice in WHISPER_VOICES]
    said = [("sentence", dict(name=i["id"], source=i, text=i["text"], engine=i["engine"],
                              voice=i["voice"], rate=i["rate"])) for i in utterances]
    said += [("soft", job) for _, job in said]
    said += [("reply", r) for r in replies]
    said += [("recorded", dict(name=i["id"], source=i, text=i["text"], engine=i["engine"],
                               voice=i["voice"])) for i in people]
    made = [(g, w) for g in ("whisper", "whisper-soft") for w in whispers]
    made += [(g, r) for g in ("whisper-lpc", "whisper-lpc-soft") for r in replies]
    numbers = {}
    jobs = []
    # Two families of fixed offsets into the beds: the voiced groups', the whispered ones'.
    for family, (step, start) in ((said, (5.3, 0.0)), (made, (7.7, 1.3))):
        for index, (group, job) in enumerate(family):
            number = numbers.setdefault(job["name"], len(numbers))
            jobs.append(dict(job, group=group, item=job["name"], number=number,
                             split="tuning" if number % 2 == 0 else "heldout",
                             offsets={room: start + step * (index * 3 + r)
                                      for r, room in enumerate(ROOMS)}))
    return jobs


def chosen(jobs, limit=None):
    """`limit` items of each group and half, every n-th (all without `limit`), with the names,
    offsets and halves they have in the whole set."""
    if not limit:
        return jobs
    keep = set()
    for group in GROUPS:
        for split in ("tuning", "heldout"):
            these = [j for j in jobs if j["group"] == group and j["split"] == split]
            keep |= {id(j) for j in corpus.every_nth(these, limit)}
    return [j for j in jobs if id(j) in keep]


def speech_of(job, tmp):
    """The job's speech as float samples at the scale of 16-bit ones."""
    group = job["group"]
    if group.startswith("whisper-lpc"):
        pcm = corpus.synthesized(job["engine"], job["voice"], "normal", job["text"], tmp, -3)
        return peak_to(whispered(samples(pcm), 5000 + job["k"]), PEAK_DB[group])
    if group == "soft":
        pcm = corpus.synthesized(job["engine"], job["voice"], job["rate"], job["text"], tmp, -3)
        return np.round(samples(pcm) * 10 ** (devset.SOFT_DB / 20))
    return samples(corpus.synthesized(job["engine"], job["voice"], job.get("rate", "normal"),
                                      job["text"], tmp, PEAK_DB[group]))


def make(job, hiss, out_dir):
    """The job's clips (one per room; a recording: its dev-set file, in the quiet room's row)
    written to `out_dir`: their manifest entries."""
    tmp = tempfile.mkdtemp(prefix="speechref-")
    fields = dict(kind="speech-" + job["group"], group=job["group"], item=job["item"],
                  split=job["split"], text=job["text"], voice=job["voice"])
    try:
        if job["group"] == "recorded":
            item = devset.build(dict(job["source"]), hiss, tmp)
            x = np.fromfile(item["raw"], dtype="<i2").astype(np.float64)
            base = os.path.join(out_dir, "recorded-" + job["item"])
            sounds.write_clip(base, x)
            speech = x[int(item["onset"] * RATE):int(item["end"] * RATE)]
            return [dict(fields, id=os.path.basename(base), room="quiet",
                         level=round(float(sounds.active_db(speech / 32768)), 1),
                         onset=item["onset"], end=item["end"], seconds=len(x) / RATE,
                         raw=base + ".raw", wav=base + ".wav")]
        speech = speech_of(job, tmp)
        entries = []
        for room in ROOMS:
            clip_id = "%s-%s-%s" % (job["group"], job["item"], room)
            base = os.path.join(out_dir, clip_id)
            sounds.write_clip(base, sounds.in_room(speech, room, hiss, job["offsets"][room], tmp))
            entries.append(dict(fields, id=clip_id, room=room,
                                level=round(float(sounds.active_db(speech / 32768)), 1),
                                onset=sounds.LEAD, end=sounds.LEAD + len(speech) / RATE,
                                seconds=round(len(speech) / RATE + sounds.LEAD + sounds.TAIL, 4),
                                raw=base + ".raw", wav=base + ".wav"))
        return entries
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def build(out_dir, workers=4, limit=None):
    """Makes the set (`limit`: that many items of each group and half) in `out_dir` and writes
    manifest.jsonl; returns its entries."""
    os.makedirs(out_dir, exist_ok=True)
    hiss = devset.Hiss(out_dir)
    with concurrent.futures.ThreadPoolExecutor(max(1, workers)) as pool:
        done = [e for entries in pool.map(lambda j: make(j, hiss, out_dir),
                                          chosen(plan(), limit)) for e in entries]
    with open(os.path.join(out_dir, "manifest.jsonl"), "w") as f:
        for entry in done:
            f.write(json.dumps(entry) + "\n")
    return done
