"""The recipe of the corpus of sounds of a call that are no speech: kinds, sources, levels,
rooms, and the making and checking of each clip. nonspeech.py reads the built corpus.

Kinds (per source the manifest says whether it is a recording from a Debian package, real
recorded samples arranged here into a sequence, or synthesised here):
  breathing  synthesised (no Debian package has a recording of breathing)
  typing     scratch's Typing (recording); bucklespring-data's key samples arranged into typing
  cough      scratch's coughs and sneezes (recordings); throat clearing synthesised
  knock      synthesised knocks on a door; minetest-data's wood-chop hits arranged as knocks
  footsteps  scratch's two footsteps recordings; minetest-data's single steps arranged as walks
  door       scratch's DoorClose, minetest-data's wooden and steel door closing (recordings)
  chime      notification sounds and ringtones of sound-theme-freedesktop, yaru-theme-sound and
             oxygen-sounds (as shipped)
  music-beat scratch's drum and hip-hop loops (recordings); a tune with chords, bass and drums
             written here as MIDI and played by fluidsynth with fluid-soundfont-gm's samples
  music-nobeat
             scratch's strummed guitar chords (recording); string chords and a piano arpeggio,
             MIDI written here, played by fluidsynth with fluid-soundfont-gm
  hum        synthesised mains hum (50 Hz, 60 Hz, a 100 Hz transformer buzz, with harmonics)
  whistle    synthesised (a whistled tune, a referee's trill)
  laughter   scratch's four laughs (recordings)
  creak      scratch's DoorCreak (a recorded hinge creak, the nearest to a chair); a chair's
             stick-slip creak synthesised

Each sound is trimmed to where it is within 40 dB of its loudest 10 ms, cut to at most
MAX_SOUND s, and scaled to each of LEVELS: the RMS of its active 100 ms windows (those within
20 dB of its loudest) in dBFS, its peak held at or under PEAK_CAP dBFS (so an impulsive sound
may stay under its level: the manifest gives the level reached). The held-out speech of the dev
set measures about -19 dBFS this way (peaks at -3 dBFS).

Each clip holds LEAD s of room, the sound, TAIL s of room, in one of three rooms: quiet (-50 dBFS
white hiss, cut from the dev set's kind of bed, devset.Hiss), noisy (-35 dBFS pink hiss) and
zeros (exact digital zeros around the sound; the sound is rounded, never dithered).

Halves: the sources in SOURCES' order, even positions tuning, odd ones held out (each source's
six clips, two levels in three rooms, go together).

Deterministic: fixed seeds per source, fixed offsets into the hiss beds. A clip that is not what
it should be (check()) fails the build.

Needs: sox, libsox-fmt-mp3, fluidsynth, fluid-soundfont-gm, scratch, minetest-data,
bucklespring-data, sound-theme-freedesktop, yaru-theme-sound, oxygen-sounds, python3-numpy
(scripts/setup bench installs them).
"""

import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import tempfile

import numpy as np

from lib import devset

RATE = 16000
LEAD = 1.0
TAIL = 3.0
MAX_SOUND = 6.0
LEVELS = {"ordinary": -30.0, "loud": -15.0}
PEAK_CAP = -1.0
ROOMS = {"quiet": ("white", -50), "noisy": ("pink", -35), "zeros": None}
ROOM_SECONDS = 60.0  # each room's own file (room-quiet.raw, room-noisy.raw), to play between clips
ROOM_OFFSET = 150.0  # where in the bed it is cut

SCRATCH = "/usr/share/scratch/Media/Sounds"
MINETEST = "/usr/share/games/minetest/games/minetest_game/mods"
BUCKLE = "/usr/share/buckle/wav"
FREEDESKTOP = "/usr/share/sounds/freedesktop/stereo"
YARU = "/usr/share/sounds/Yaru/stereo"
OXYGEN = "/usr/share/sounds"
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
HERE = "bench/lib/sounds.py"

LICENCES = {
    "scratch": "CC-BY-SA-3.0 (Media/*)",
    "minetest-data": "CC-BY-SA-3.0 (default/sounds), CC-BY-3.0 (doors/sounds)",
    "bucklespring-data": "GPL-2+",
    "sound-theme-freedesktop": "CC-BY-3.0 / CC-BY-SA-3.0 (per file)",
    "yaru-theme-sound": "CC-BY-SA-4.0",
    "oxygen-sounds": "LGPL-3.0-or-later",
    "fluid-soundfont-gm": "MIT",
    "": "",
}


# ---------------------------------------------------------------- reading and shaping sounds

def load(path, start=None, seconds=None):
    """A sound file as float samples at RATE, mono (channels averaged), no dither."""
    trim = ["trim", str(start or 0)] + ([str(seconds)] if seconds else []) if (start or seconds) \
        else []
    out = subprocess.run(["sox", "-D", path, "-t", "f32", "-r", str(RATE), "-c", "1", "-",
                          *trim], capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype="<f4").astype(np.float64)


def trimmed(x, floor_db=40.0):
    """`x` from its first to its last 10 ms frame within `floor_db` of its loudest one."""
    n = RATE // 100
    frames = x[:len(x) // n * n].reshape(-1, n)
    db = 10 * np.log10((frames ** 2).mean(axis=1) + 1e-20)
    keep = np.nonzero(db >= db.max() - floor_db)[0]
    return x[keep[0] * n:(keep[-1] + 1) * n]


def faded(x, fade=0.005):
    n = min(len(x) // 2, int(fade * RATE))
    if n:
        ramp = np.linspace(0.0, 1.0, n)
        x = x.copy()
        x[:n] *= ramp
        x[-n:] *= ramp[::-1]
    return x


def active_db(x):
    """RMS (dBFS) of the 100 ms windows within 20 dB of the loudest one."""
    n = RATE // 10
    if len(x) < n:
        return 10 * np.log10((x ** 2).mean() + 1e-20)
    frames = x[:len(x) // n * n].reshape(-1, n)
    ms = (frames ** 2).mean(axis=1)
    db = 10 * np.log10(ms + 1e-20)
    return 10 * np.log10(ms[db >= db.max() - 20].mean() + 1e-20)


def scaled(x, level):
    """`x` at `level` dBFS active RMS, its peak at most PEAK_CAP dBFS; and the level reached."""
    gain_db = level - active_db(x)
    peak_db = 20 * np.log10(np.abs(x).max() + 1e-20)
    gain_db = min(gain_db, PEAK_CAP - peak_db)
    y = x * 10 ** (gain_db / 20)
    return y, active_db(y), 20 * np.log10(np.abs(y).max() + 1e-20)


def concat(pieces, at, seconds):
    """Mixes each of `pieces` in at its start time (s) into `seconds` of silence."""
    out = np.zeros(int(seconds * RATE))
    for piece, t in zip(pieces, at):
        i = int(t * RATE)
        j = min(len(out), i + len(piece))
        out[i:j] += piece[:j - i]
    return out


def shaped_noise(rng, n, curve):
    """White noise of `n` samples through a magnitude response `curve(freqs)`."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    return np.fft.irfft(spectrum * curve(freqs), n)


def peaks(centres, widths, gains=None):
    gains = gains or [1.0] * len(centres)

    def curve(f):
        return sum(g / (1 + ((f - c) / w) ** 2) for c, w, g in zip(centres, widths, gains))
    return curve


def resonate(x, modes):
    """`x` through a bank of two-pole resonators (frequency Hz, decay s, gain)."""
    out = np.zeros(len(x))
    for freq, decay, gain in modes:
        r = np.exp(-1.0 / (decay * RATE))
        a1, a2 = -2 * r * np.cos(2 * np.pi * freq / RATE), r * r
        y1 = y2 = 0.0
        y = np.empty(len(x))
        for i, v in enumerate(x):
            y0 = v - a1 * y1 - a2 * y2
            y[i] = y0
            y2, y1 = y1, y0
        out += gain * y / (np.abs(y).max() + 1e-12)
    return out


def envelope(n, attack, release):
    """A rise over `attack` of the samples and a fall over the last `release` (shares)."""
    t = np.linspace(0, 1, n)
    e = np.ones(n)
    e[t < attack] = np.sin(np.pi / 2 * t[t < attack] / attack) ** 2
    tail = t > 1 - release
    e[tail] = np.cos(np.pi / 2 * (t[tail] - (1 - release)) / release) ** 2
    return e


# ---------------------------------------------------------------- synthesised sounds

def breath(rng, inhale, exhale, pause, cycles, curve_in, curve_out, out_gain=1.0):
    pieces, at, t = [], [], 0.0
    for _ in range(cycles):
        for seconds, curve, gain in ((inhale, curve_in, 0.6), (exhale, curve_out, out_gain)):
            seconds *= rng.uniform(0.9, 1.1)
            n = int(seconds * RATE)
            pieces.append(gain * shaped_noise(rng, n, curve) * envelope(n, 0.35, 0.5))
            at.append(t)
            t += seconds + 0.05
        t += pause * rng.uniform(0.8, 1.2)
    return concat(pieces, at, t)


def breathing_calm(rng):
    nose = peaks([700, 1800], [600, 900])
    return breath(rng, 1.1, 1.4, 0.5, 2, nose, nose)


def breathing_heavy(rng):
    mouth = peaks([500, 1400, 2600], [500, 700, 1200], [1.0, 0.8, 0.4])
    return breath(rng, 0.6, 0.8, 0.15, 4, mouth, mouth, 1.5)


def breathing_sigh(rng):
    inhale = peaks([900, 2200], [700, 1200])
    exhale = peaks([600, 1200, 2500], [300, 400, 800], [1.0, 0.7, 0.3])
    return breath(rng, 1.3, 2.0, 0.3, 1, inhale, exhale, 2.0)


def breathing_on_mic(rng):
    """A headset's microphone in the breath's path: low rumbling puffs."""
    low = peaks([60, 150], [80, 150])
    return breath(rng, 0.7, 0.9, 0.4, 3, peaks([80], [100]), low, 2.0)


def throat_clear(rng):
    """Two bursts of creaky, irregular pulses (30-70 Hz) with turbulence, through formants."""
    pieces, at, t = [], [], 0.0
    for seconds in (0.28, 0.4):
        n = int(seconds * RATE)
        pulses = np.zeros(n)
        i = 0
        while i < n:
            pulses[i] = rng.uniform(0.5, 1.0)
            i += int(RATE / rng.uniform(30, 70))
        source = pulses + 0.15 * rng.standard_normal(n)
        voiced = resonate(source, [(450, 0.006, 1.0), (1300, 0.004, 0.6), (2500, 0.003, 0.3)])
        pieces.append(voiced * envelope(n, 0.15, 0.4))
        at.append(t)
        t += seconds + 0.12
    return concat(pieces, at, t)


def knock_one(rng, modes):
    n = int(0.15 * RATE)
    impulse = np.zeros(n)
    impulse[:int(0.002 * RATE)] = rng.standard_normal(int(0.002 * RATE))
    body = resonate(impulse, [(f * rng.uniform(0.97, 1.03), d, g) for f, d, g in modes])
    click = np.zeros(n)
    k = int(0.003 * RATE)
    click[:k] = rng.standard_normal(k) * np.linspace(1, 0, k)
    return body + 0.4 * click


def knocks(rng, modes, groups, spacing):
    pieces, at, t = [], [], 0.0
    for count in groups:
        for _ in range(count):
            pieces.append(knock_one(rng, modes) * rng.uniform(0.8, 1.0))
            at.append(t)
            t += spacing * rng.uniform(0.9, 1.1)
        t += 0.7
    return concat(pieces, at, t)


def knock_wood(rng):
    return knocks(rng, [(110, 0.03, 1.0), (190, 0.025, 0.8), (330, 0.02, 0.6),
                        (560, 0.012, 0.4), (900, 0.008, 0.3)], [3, 3], 0.2)


def knock_hard(rng):
    return knocks(rng, [(230, 0.015, 1.0), (420, 0.012, 0.8), (780, 0.01, 0.5),
                        (1500, 0.006, 0.4)], [2, 2], 0.16)


def hum(rng, base, weights, seconds=4.0):
    t = np.arange(int(seconds * RATE)) / RATE
    x = np.zeros(len(t))
    for h, w in enumerate(weights, 1):
        if base * h < RATE / 2:
            x += w * np.sin(2 * np.pi * base * h * t + rng.uniform(0, 2 * np.pi))
    x += 0.002 * rng.standard_normal(len(t))
    return x * envelope(len(t), 0.02, 0.02)


def hum_50(rng):
    return hum(rng, 50, [1.0, 0.3, 0.5, 0.15, 0.3, 0.08, 0.15, 0.05, 0.08, 0.03])


def hum_60(rng):
    return hum(rng, 60, [1.0, 0.3, 0.5, 0.15, 0.3, 0.08, 0.15, 0.05, 0.08, 0.03])


def buzz_100(rng):
    """A transformer's buzz: 100 Hz and many harmonics (magnetostriction, a loose lamination)."""
    return hum(rng, 100, [1.0 / h ** 0.7 for h in range(1, 40)])


def tone(rng, freqs, durations, vibrato=0.015, breathiness=0.05):
    """A whistle: a sine following `freqs` with glides and vibrato, a little breath noise."""
    f = np.concatenate([np.full(int(d * RATE), fr) for fr, d in zip(freqs, durations)])
    glide = int(0.03 * RATE)
    f = np.convolve(f, np.ones(glide) / glide, mode="same")
    t = np.arange(len(f)) / RATE
    f = f * (1 + vibrato * np.sin(2 * np.pi * 5.5 * t))
    phase = 2 * np.pi * np.cumsum(f) / RATE
    env = np.concatenate([envelope(int(d * RATE), 0.1, 0.2) for d in durations])
    env = env[:len(f)]
    x = np.sin(phase) * env
    x += breathiness * shaped_noise(rng, len(x), peaks([1500], [800])) * env
    return x


def whistle_tune(rng):
    notes = [1175, 1319, 1568, 1319, 1175, 988, 1047, 1175]
    return tone(rng, notes, [0.3, 0.3, 0.45, 0.3, 0.3, 0.3, 0.3, 0.6])


def whistle_referee(rng):
    pieces, at = [], []
    for k, seconds in enumerate((0.7, 1.1)):
        n = int(seconds * RATE)
        t = np.arange(n) / RATE
        trill = 1 + 0.06 * np.sign(np.sin(2 * np.pi * 28 * t))
        phase = 2 * np.pi * np.cumsum(2900 * trill) / RATE
        x = (np.sin(phase) + 0.3 * np.sin(2 * phase)) * envelope(n, 0.03, 0.1)
        x += 0.05 * rng.standard_normal(n)
        pieces.append(x)
        at.append(k * 1.1)
    return concat(pieces, at, 2.3)


def chair_creak(rng):
    """Stick-slip: clicks at an irregular rate that drifts (60-350 Hz) through wood's modes."""
    pieces, at, t = [], [], 0.0
    for seconds, lo, hi in ((0.6, 60, 200), (0.45, 150, 350), (0.8, 80, 260)):
        n = int(seconds * RATE)
        clicks = np.zeros(n)
        rate = np.interp(np.arange(n), [0, n // 2, n - 1], [lo, hi, lo * 1.3])
        i = 0
        while i < n:
            clicks[i] = rng.uniform(0.3, 1.0)
            i += max(1, int(RATE / (rate[i] * rng.uniform(0.85, 1.15))))
        body = resonate(clicks, [(650, 0.01, 1.0), (1150, 0.008, 0.7), (2300, 0.005, 0.4)])
        pieces.append(body * envelope(n, 0.2, 0.3))
        at.append(t)
        t += seconds + rng.uniform(0.3, 0.6)
    return concat(pieces, at, t)


# ---------------------------------------------------------------- arranged recordings

def typed(rng, keys_per_second, seconds):
    """bucklespring-data's press and release samples of letter keys (and the space bar) at a
    typist's irregular pace, with a pause between words."""
    letters = list(range(0x10, 0x1a)) + list(range(0x1e, 0x27)) + list(range(0x2c, 0x33))
    cache = {}

    def sample(code, up):
        key = (code, up)
        if key not in cache:
            cache[key] = load(os.path.join(BUCKLE, "%02x-%d.wav" % (code, up)))
        return cache[key]

    pieces, at, t = [], [], 0.0
    word = rng.integers(2, 7)
    while t < seconds - 0.5:
        code = 0x39 if word == 0 else int(rng.choice(letters))
        pieces.append(sample(code, 0))
        at.append(t)
        pieces.append(sample(code, 1))
        at.append(t + rng.uniform(0.06, 0.12))
        if word == 0:
            word = rng.integers(2, 7)
            t += rng.uniform(0.15, 0.5)
        else:
            word -= 1
        t += rng.exponential(1.0 / keys_per_second) + 0.04
    return concat(pieces, at, t + 0.4)


def sequence(paths, times, seconds):
    return concat([load(p) for p in paths], times, seconds)


def steps(rng, paths, spacing, count):
    chosen = [paths[k % len(paths)] for k in range(count)]
    times = [k * spacing * 1.0 + rng.uniform(-0.03, 0.03) + 0.03 for k in range(count)]
    return sequence(chosen, times, times[-1] + 0.5)


# ---------------------------------------------------------------- music written as MIDI

def midi_file(path, tempo_bpm, events):
    """A one-track MIDI file; `events` are (beat, channel, kind, data1, data2) with kind 0x90
    note on, 0x80 note off, 0xC0 program change."""
    ticks = 480
    body = bytearray()
    body += b"\x00\xff\x51\x03" + struct.pack(">I", int(60e6 / tempo_bpm))[1:]
    last = 0

    def vlq(value):
        out = [value & 0x7F]
        value >>= 7
        while value:
            out.append(0x80 | (value & 0x7F))
            value >>= 7
        return bytes(reversed(out))

    for beat, channel, kind, d1, d2 in sorted(events, key=lambda e: (e[0], e[2] != 0xC0,
                                                                    e[2] == 0x90)):
        tick = int(round(beat * ticks))
        body += vlq(tick - last)
        last = tick
        body += bytes([kind | channel, d1]) + (bytes([d2]) if kind != 0xC0 else b"")
    body += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks))
        f.write(b"MTrk" + struct.pack(">I", len(body)) + body)


def note(events, beat, length, channel, pitch, velocity):
    events.append((beat, channel, 0x90, pitch, velocity))
    events.append((beat + length, channel, 0x80, pitch, 0))


CHORDS = [[60, 64, 67], [57, 60, 64], [53, 57, 60], [55, 59, 62]]  # C Am F G


def tune_with_beat():
    events = [(0, 0, 0xC0, 4, 0), (0, 1, 0xC0, 33, 0), (0, 2, 0xC0, 73, 0)]
    melody = [72, 74, 76, 79, 76, 74, 72, 69, 72, 74, 76, 74, 72, 71, 72, 74]
    for bar, chord in enumerate(CHORDS[:3]):
        for beat in range(4):
            b = bar * 4 + beat
            for pitch in chord:
                note(events, b, 0.9, 0, pitch, 70)
            note(events, b, 0.45, 1, chord[0] - 24, 95)
            note(events, b + 0.5, 0.45, 1, chord[0] - 12, 80)
            note(events, b, 0.25, 9, 36 if beat % 2 == 0 else 38, 110)
            note(events, b, 0.2, 9, 42, 70)
            note(events, b + 0.5, 0.2, 9, 42, 60)
            note(events, b, 0.5, 2, melody[(b * 2) % 16], 85)
            note(events, b + 0.5, 0.5, 2, melody[(b * 2 + 1) % 16], 85)
    return 120, events, 6.3


def strings_chords():
    events = [(0, 0, 0xC0, 48, 0), (0, 1, 0xC0, 42, 0)]
    for bar, chord in enumerate(CHORDS[:3]):
        for pitch in chord:
            note(events, bar * 2, 1.95, 0, pitch, 80)
        note(events, bar * 2, 1.95, 1, chord[0] - 24, 70)
    return 60, events, 6.5


def piano_arpeggio():
    events = [(0, 0, 0xC0, 0, 0)]
    for bar, chord in enumerate(CHORDS[:3]):
        for k, pitch in enumerate(chord + [chord[0] + 12, chord[2], chord[1]]):
            note(events, bar * 3 + k * 0.5, 2.0, 0, pitch, 75)
    return 90, events, 6.3


def rendered(maker, tmp):
    tempo, events, seconds = maker()
    mid, wav = os.path.join(tmp, "tune.mid"), os.path.join(tmp, "tune.wav")
    midi_file(mid, tempo, events)
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", "44100",
                    "-F", wav, SOUNDFONT, mid], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return load(wav)[:int(seconds * RATE)]


# ---------------------------------------------------------------- the sources

def scratch(path):
    return dict(origin="recording", package="scratch", source=os.path.join(SCRATCH, path),
                make=lambda rng, tmp, p=os.path.join(SCRATCH, path): load(p))


def shipped(package, path, repeat=1, gap=0.6):
    def make(rng, tmp):
        x = trimmed(load(path))
        return concat([x] * repeat, [k * (len(x) / RATE + gap) for k in range(repeat)],
                      repeat * (len(x) / RATE + gap))
    return dict(origin="recording", package=package, source=path, make=make)


def synth(function):
    return dict(origin="synthesised", package="", source=HERE + ":" + function.__name__,
                make=lambda rng, tmp: function(rng))


def arranged(package, source, make):
    return dict(origin="recording, arranged", package=package, source=source, make=make)


def midi(maker):
    return dict(origin="MIDI written here, fluidsynth with the soundfont's samples",
                package="fluid-soundfont-gm", source=HERE + ":" + maker.__name__,
                make=lambda rng, tmp: rendered(maker, tmp))


FOOT = os.path.join(MINETEST, "default", "sounds")
DOORS = os.path.join(MINETEST, "doors", "sounds")

SOURCES = {
    "breathing": {"calm": synth(breathing_calm), "heavy": synth(breathing_heavy),
                  "sigh": synth(breathing_sigh), "on-mic": synth(breathing_on_mic)},
    "typing": {
        "scratch": scratch("Effects/Typing.mp3"),
        "buckle-fast": arranged("bucklespring-data", BUCKLE + "/*.wav at 7 keys/s",
                                lambda rng, tmp: typed(rng, 7.0, 4.0)),
        "buckle-slow": arranged("bucklespring-data", BUCKLE + "/*.wav at 3 keys/s",
                                lambda rng, tmp: typed(rng, 3.0, 4.0))},
    "cough": {"female": scratch("Human/Cough-female.wav"), "male": scratch("Human/Cough-male.wav"),
              "sneeze-female": scratch("Human/Sneeze-female.wav"),
              "sneeze-male": scratch("Human/Sneeze-male.wav"), "throat": synth(throat_clear)},
    "knock": {"wood": synth(knock_wood), "hard": synth(knock_hard),
              "chop": arranged("minetest-data", FOOT + "/default_dig_choppy.{1,2,3}.ogg",
                               lambda rng, tmp: sequence(
                                   [os.path.join(FOOT, "default_dig_choppy.%d.ogg" % k)
                                    for k in (1, 2, 3, 1, 2, 3)],
                                   [0.0, 0.21, 0.42, 1.3, 1.5, 1.72], 2.3))},
    "footsteps": {
        "scratch-1": scratch("Human/Footsteps-1.wav"),
        "scratch-2": scratch("Human/Footsteps-2.mp3"),
        "wood": arranged("minetest-data", FOOT + "/default_wood_footstep.{1,2}.ogg",
                         lambda rng, tmp: steps(rng, [os.path.join(FOOT, "default_wood_footstep"
                                                                   ".%d.ogg" % k)
                                                      for k in (1, 2)], 0.5, 8)),
        "hard": arranged("minetest-data", FOOT + "/default_hard_footstep.{1,2,3}.ogg",
                         lambda rng, tmp: steps(rng, [os.path.join(FOOT, "default_hard_footstep"
                                                                   ".%d.ogg" % k)
                                                      for k in (1, 2, 3)], 0.55, 7))},
    "door": {"scratch": scratch("Effects/DoorClose.mp3"),
             "wood": shipped("minetest-data", os.path.join(DOORS, "doors_door_close.ogg")),
             "steel": shipped("minetest-data", os.path.join(DOORS, "doors_steel_door_close.ogg"))},
    "chime": {
        "fd-message": shipped("sound-theme-freedesktop",
                              os.path.join(FREEDESKTOP, "message-new-instant.oga")),
        "fd-complete": shipped("sound-theme-freedesktop",
                               os.path.join(FREEDESKTOP, "complete.oga")),
        "fd-bell": shipped("sound-theme-freedesktop", os.path.join(FREEDESKTOP, "bell.oga"),
                           3, 0.4),
        "fd-ring": shipped("sound-theme-freedesktop",
                           os.path.join(FREEDESKTOP, "phone-incoming-call.oga"), 2, 0.8),
        "yaru-message": shipped("yaru-theme-sound", os.path.join(YARU, "message-new-instant.oga")),
        "oxygen-ring": shipped("oxygen-sounds", os.path.join(OXYGEN, "Oxygen-Im-Phone-Ring.ogg"))},
    "music-beat": {"drumset": scratch("Music Loops/DrumSet1.mp3"),
                   "hiphop": scratch("Music Loops/HipHop.mp3"),
                   "techno": scratch("Music Loops/Techno.mp3"),
                   "midi-band": midi(tune_with_beat)},
    "music-nobeat": {"guitar": scratch("Music Loops/GuitarChords1.mp3"),
                     "midi-strings": midi(strings_chords), "midi-piano": midi(piano_arpeggio)},
    "hum": {"50hz": synth(hum_50), "60hz": synth(hum_60), "buzz-100hz": synth(buzz_100)},
    "whistle": {"tune": synth(whistle_tune), "referee": synth(whistle_referee)},
    "laughter": {"female": scratch("Human/Laugh-female.wav"),
                 "male1": scratch("Human/Laugh-male1.wav"),
                 "male2": scratch("Human/Laugh-male2.wav"),
                 "male3": scratch("Human/Laugh-male3.mp3")},
    "creak": {"scratch-door": scratch("Effects/DoorCreak.wav"), "chair": synth(chair_creak)},
}


# ---------------------------------------------------------------- building

def sound_of(kind, name, recipe, seed):
    tmp = tempfile.mkdtemp(prefix="nonspeech-")
    try:
        x = recipe["make"](np.random.default_rng(seed), tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    x = trimmed(np.asarray(x, dtype=np.float64))
    if len(x) > MAX_SOUND * RATE:
        x = x[:int(MAX_SOUND * RATE)]
        fade = int(0.05 * RATE)
        x[-fade:] *= np.linspace(1, 0, fade)
    return faded(x)


def room_noise(hiss, colour, level, seconds, offset, tmp):
    wav = os.path.join(tmp, "room.wav")
    hiss.cut(colour, level, seconds, offset, wav)
    raw = subprocess.run(["sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", "-"],
                         capture_output=True, check=True).stdout
    noise = np.frombuffer(raw, dtype="<i2").astype(np.float64)
    want = int(round(seconds * RATE))
    return np.concatenate([noise, np.zeros(max(0, want - len(noise)))])[:want]


def in_room(samples, room, hiss, offset, tmp):
    """`samples` (floats at the scale of 16-bit samples) with LEAD s of `room` before them and
    TAIL s after: the room's hiss cut from `hiss`'s beds at `offset` s and added, or exact zeros
    around them."""
    whole = np.concatenate([np.zeros(int(LEAD * RATE)), samples, np.zeros(int(TAIL * RATE))])
    bed = ROOMS[room]
    if bed:
        whole = whole + room_noise(hiss, bed[0], bed[1], len(whole) / RATE, offset, tmp)
    return whole


def write_clip(base, samples):
    pcm = np.clip(np.round(samples), -32768, 32767).astype("<i2")
    pcm.tofile(base + ".raw")
    subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed-integer", "-b", "16",
                    "-c", "1", base + ".raw", base + ".wav"], check=True)


def build_source(job, hiss, out_dir):
    """The six clips of one source (each level in each room) written to `out_dir`: their
    manifest entries."""
    index, kind, name, recipe = job
    sound = sound_of(kind, name, recipe, 1000 + index)
    entries = []
    tmp = tempfile.mkdtemp(prefix="nonspeech-")
    try:
        for li, (level_name, level) in enumerate(LEVELS.items()):
            y, reached, peak = scaled(sound, level)
            y = y * 32768
            for ri, room in enumerate(ROOMS):
                clip_id = "%s-%s-%s-%s" % (kind, name, level_name, room)
                base = os.path.join(out_dir, clip_id)
                mixed = in_room(y, room, hiss, 3.7 * (index * 6 + li * 3 + ri), tmp)
                write_clip(base, mixed)
                entries.append(dict(
                    id=clip_id, kind=kind, name=name, source=recipe["source"],
                    origin=recipe["origin"], package=recipe["package"],
                    licence=LICENCES[recipe["package"]], level=round(float(reached), 1),
                    level_name=level_name, room=room, split=split_of(index),
                    seconds=round(len(mixed) / RATE, 4),
                    onset=LEAD, end=round(LEAD + len(y) / RATE, 4), peak_db=round(float(peak), 1),
                    raw=base + ".raw", wav=base + ".wav"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return entries


def check(entry):
    """What every clip must be, else the build fails: exact zeros around the sound in the zeros
    room, the room's level (within 1.5 dB) in the second before it elsewhere, and a sound whose
    loudest 100 ms is at least 6 dB over the room (the ordinary level is 5 dB over the noisy
    room's hiss, on average over the sound's active windows). The problems found, one a line."""
    x = np.fromfile(entry["raw"], dtype="<i2").astype(np.float64) / 32768
    lead = x[:int(LEAD * RATE)]
    tail = x[int(entry["end"] * RATE) + 1:]
    sound = x[int(LEAD * RATE):int(entry["end"] * RATE)]
    problems = []
    if entry["room"] == "zeros":
        if np.any(lead) or np.any(tail):
            problems.append("samples that are not zero around the sound")
        room_db = -200.0
    else:
        room_db = 10 * np.log10((lead ** 2).mean() + 1e-20)
        want = ROOMS[entry["room"]][1]
        if abs(room_db - want) > 1.5:
            problems.append("room at %.1f dBFS, not %d" % (room_db, want))
    n = RATE // 10
    windows = sound[:len(sound) // n * n].reshape(-1, n)
    loudest = 10 * np.log10((windows ** 2).mean(axis=1).max() + 1e-20)
    if loudest < room_db + 6:
        problems.append("loudest 100 ms at %.1f dBFS, within 6 dB of the room" % loudest)
    return ["%s: %s" % (entry["id"], p) for p in problems]


def split_of(index):
    """The half of the source at `index` in SOURCES' order: even tuning, odd held out."""
    return "tuning" if index % 2 == 0 else "heldout"


def jobs(only=()):
    """(index, kind, name, recipe) of every source, or of the kinds in `only`; the index is the
    source's place among all of them, whatever `only` leaves out."""
    every = [(k, n, s) for k, sources in SOURCES.items() for n, s in sources.items()]
    return [(i, kind, name, recipe) for i, (kind, name, recipe) in enumerate(every)
            if not only or kind in only]


def write_rooms(hiss, out_dir):
    """ROOM_SECONDS of each room with hiss, as the clips have it: room-quiet.raw, room-noisy.raw."""
    tmp = tempfile.mkdtemp(prefix="nonspeech-")
    try:
        for room, bed in ROOMS.items():
            if bed:
                noise = room_noise(hiss, bed[0], bed[1], ROOM_SECONDS, ROOM_OFFSET, tmp)
                noise.astype("<i2").tofile(os.path.join(out_dir, "room-%s.raw" % room))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def build(out_dir, workers=4, only=()):
    """Makes every clip of the kinds in `only` (all without) in `out_dir`, checks each, and
    writes manifest.jsonl and the rooms' files. Returns the manifest's entries; raises
    ValueError naming each clip that is not what it should be."""
    os.makedirs(out_dir, exist_ok=True)
    hiss = devset.Hiss(out_dir)
    with concurrent.futures.ThreadPoolExecutor(max(1, workers)) as pool:
        done = [e for entries in pool.map(lambda j: build_source(j, hiss, out_dir), jobs(only))
                for e in entries]
    problems = [p for entry in done for p in check(entry)]
    if problems:
        raise ValueError("%d clips are not what they should be:\n%s"
                         % (len(problems), "\n".join(problems)))
    write_rooms(hiss, out_dir)
    with open(os.path.join(out_dir, "manifest.jsonl"), "w") as f:
        for entry in done:
            f.write(json.dumps(entry) + "\n")
    return done
