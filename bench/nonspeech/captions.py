"""Do the sounds of a call that are no speech draw caption lines? The non-speech corpus
(make_corpus.py: coughs, laughter, music, chimes, typing... in a quiet room, a noisy one and
between exact zeros) played to harkline with Whisper and with PocketSphinx, beside the stock
decoder (`pocketsphinx_continuous -inmic yes`, its defaults), all on the same audio at once.

Modes (--mode, again for more; stream by default):
  stream   in real time into one private PulseAudio per room (its source at --rate Hz): per
           build `harkline stream` with Whisper (the model hub's cache as this environment has
           it) and with PocketSphinx (HF_HUB_CACHE=/nonexistent), and one stock decoder, a fresh
           set per room. The source plays the room between clips. Each room's run begins and
           ends with a check sentence said by espeak-ng in the room (6 s of room after it);
           after the last one the harkline listeners are waited for until they have written no
           line for 8 s, and the
           stock decoder, which falls behind its source while it hears sound, until it has written
           none for 20 s (at most 120 s). Each clip (1 s of room, the sound, 3 s of room) is
           followed by 2 s more of the room. A harkline line belongs to the clip whose audio began
           last before it; the stock decoder's lines are matched to the clips and check
           sentences in order (live.attribute_lines), so its lines are counted per room, not per
           clip.
  oneshot  in real time, per clip a fresh `harkline N` per build and engine at once (N the clip's
           length + 1 s, rounded up), the room on the source before they start, the clip 0.5 s
           after the last capture opened. Each should end with ERROR:no_speech; the stock decoder
           does not take part.
  offline  faster than real time, through each build's bench/accuracy_decode --trace: one warm
           recogniser per engine and room, the clips one after another, as stream mode hears
           them; the stock decoder on each clip's file (`-infile`, a process per clip). A task
           that ends with no speech (E:1110, E:203) is no E line here.

Prints per mode a table per room with a row per kind: clips, and per listener the clips with any
P line with text, the clips with any F line with text, and the texts of those F lines (one-shot:
clips that ended with ERROR:no_speech, the lines written, other endings); below it the stock
decoder's lines and the check sentences. Then a table of totals per listener: clips with P and
with F per room and in all, F lines, F lines per minute of the clips' audio, E lines, check
sentences with an F line, CPU per audio second (stock: its lines in the F columns).

Halves: the corpus's sources in order, even ones tuning, odd ones held out (sounds.py);
--split heldout (the default), tuning or both. --kind, --room, --level choose clips; --limit N
takes N clips of each room, every n-th.

Each build is a harkline path, a build folder (its harkline/harkline), or a command with its
arguments to which the mode is added ("taskset -c 5 build/release/harkline/harkline"); several
compare builds in the same run, on the same audio (BUILD_OLD BUILD_NEW). Offline mode needs a
build folder or the harkline of one (it runs that build's bench/accuracy_decode). --cores LIST
gives each decoding process a core (per build Whisper, then PocketSphinx, then the stock
decoder; round again when there are fewer); pin the script itself elsewhere
(`taskset -c 7 python3 bench/nonspeech/captions.py --cores 4-6`).

Usage: python3 bench/nonspeech/captions.py [--corpus build/nonspeech-corpus]
    [--split heldout|tuning|both] [--kind KIND]... [--room ROOM]... [--level LEVEL]... [--limit N]
    [--mode stream|oneshot|offline]... [--engine whisper|pocketsphinx]... [--no-stock]
    [--cores LIST] [--rate HZ] [--json OUT] [build...]
"""

import concurrent.futures
import math
import os
import queue
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import cli, live, nonspeech, paths, rig, score  # noqa: E402
from lib.child import Listener, pinned  # noqa: E402
from lib.corpus import mixed  # noqa: E402

GAP = 2.0  # seconds of the room after each clip
CHECK_GAP = 6.0  # after a check sentence, so that its F line comes before the next clip
CHECKS = ["can you hear me now", "see you at the office"]  # first and last in each room
ENGINES = ["whisper", "pocketsphinx"]
ENGINE_NAMES = {"whisper": "Whisper", "pocketsphinx": "PocketSphinx"}
NO_MODELS = "/nonexistent"  # a model cache without Whisper's model: harkline runs PocketSphinx
HARKLINE_QUIET = 8.0
STOCK_QUIET = 20.0
STOCK_TAIL = 120.0
STOCK_WITHIN = 120.0  # the stock decoder's line may come this long after its clip
LEAD_IN = 0.5  # one-shot: seconds of the room heard after the last capture opened
WATCHDOG = 20.0  # one-shot mode ends itself this long after listening at the latest
NO_SPEECH = "ERROR:no_speech"
# accuracy_decode's reports of a task that heard no speech (harkline/platform/speech.h:
# kNoSpeechCode, kNoSpeechDetectedCode): the outcome wanted here, not an error.
NO_SPEECH_REPORTS = ("E:1110", "E:203")


class Setup:
    """One listener: a build's harkline with one engine, or the stock decoder (build None)."""

    def __init__(self, label, build, engine, core):
        self.label, self.build, self.engine, self.core = label, build, engine, core

    def is_stock(self):
        return self.build is None

    def argv(self, mode):
        if self.is_stock():
            return pinned(paths.STOCK + ["-inmic", "yes"], self.core)
        return pinned(harkline_command(self.build) + [mode], self.core)

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        if self.engine == "pocketsphinx":
            env["HF_HUB_CACHE"] = NO_MODELS
        return env


def harkline_command(build):
    """A build as a command: a build folder's harkline, else the words of `build`."""
    if os.path.isdir(build):
        return [os.path.join(build, "harkline", "harkline")]
    return shlex.split(build)


def decoder_of(build):
    """The accuracy_decode of a build given as a folder or as its harkline's path."""
    if os.path.isdir(build):
        return os.path.join(build, "bench", "accuracy_decode")
    words = shlex.split(build)
    if len(words) == 1 and words[0].endswith(os.path.join("harkline", "harkline")):
        return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(words[0]))), "bench",
                            "accuracy_decode")
    sys.exit("offline mode: %r is neither a build folder nor a build's harkline" % build)


def listener_setups(args):
    """The listeners in order (per build Whisper, then PocketSphinx; the stock decoder last),
    each with its core."""
    engines = [e for e in ENGINES if e in (args.engine or ENGINES)]
    if "whisper" in engines and rig.whisper_model() is None:
        print("Whisper: no model in the model hub's cache; left out")
        engines.remove("whisper")
    several = len(args.builds) > 1
    chosen = []
    for k, build in enumerate(args.builds):
        for engine in engines:
            label = ("b%d " % (k + 1) if several else "") + ENGINE_NAMES[engine]
            chosen.append((label, build, engine))
    if not args.no_stock:
        if paths.stock_installed():
            chosen.append(("stock", None, None))
        else:
            print(paths.STOCK_MISSING + ": harkline alone")
    cores = cli.cores(args.cores) if args.cores else [None]
    return [Setup(label, build, engine, cores[k % len(cores)])
            for k, (label, build, engine) in enumerate(chosen)]


def has_text(line):
    return bool(line[2:].strip())


# ---------------------------------------------------------------- stream mode

def check_items(workdir):
    items = []
    for k, text in enumerate(CHECKS):
        pcm = rig.speech(text, workdir, trim=True)
        items.append(dict(id="check-%d" % (k + 1), kind="check", text=text, pcm=pcm))
    return items


def stream_room(args, room, clips, setups, checks):
    """One room's clips in real time to every listener at once: one record per listener."""
    played = [checks[0]] + [dict(c, text="") for c in clips] + [checks[1]]

    def utterances():
        for k, entry in enumerate(played):
            gap = nonspeech.room_audio(args.corpus, room, GAP, at=k * GAP)
            if entry["kind"] == "check":
                seconds = len(entry["pcm"]) / rig.BYTES_PER_SECOND
                pcm = mixed(entry["pcm"], nonspeech.room_audio(args.corpus, room, seconds, 7.0 * k))
                gap = nonspeech.room_audio(args.corpus, room, CHECK_GAP, at=k * GAP)
                yield entry, [pcm, gap], 0.0, seconds
            else:
                yield entry, [nonspeech.read(entry["raw"]), gap], entry["onset"], entry["end"]

    def settle(listeners):
        ours = [l for l, s in zip(listeners, setups) if not s.is_stock()]
        stock = [l for l, s in zip(listeners, setups) if s.is_stock()]
        time.sleep(5.0)
        live.quiet_for(ours, HARKLINE_QUIET, bound=60)
        if stock:
            live.quiet_for(stock, STOCK_QUIET, bound=STOCK_TAIL)

    with rig.PulseServer(rate=args.rate) as pulse:
        pulse.feeders["mic"].set_filler(nonspeech.room_audio(args.corpus, room, 60.0))
        commands = [(s.argv("stream"), s.env(pulse.env())) for s in setups]
        heard = live.listen_all(pulse, commands, utterances(), settle)
    records = []
    for setup, listener, cpu, rss in zip(setups, heard.listeners, heard.cpu, heard.peak_rss_mb):
        record = dict(mode="stream", room=room, listener=setup.label, engine=setup.engine,
                      build=setup.build, command=setup.argv("stream"), cpu_per_audio_s=cpu,
                      peak_rss_mb=rss, audio_s=heard.seconds,
                      lines=[(round(t - heard.began, 2), text) for t, text in listener.lines])
        if setup.is_stock():
            taken = live.attribute_lines(heard.spoken, listener.lines, longest=8,
                                         within=STOCK_WITHIN)
            texts = [[text.strip() for _, text in mine if text.strip()] for mine in taken]
            record["clips"] = [dict(id=item["id"], kind=item["kind"], lines=t)
                               for (item, _, _), t in zip(heard.spoken[1:-1], texts[1:-1])]
            record["checks"] = [bool(texts[0]), bool(texts[-1])]
        else:
            windows = live.utterance_lines(heard.spoken, listener.lines, heard.starts)
            each = []
            for (item, _, _), window in zip(heard.spoken, windows):
                lines = [text for _, text in window]
                each.append(dict(
                    id=item["id"], kind=item["kind"],
                    p=[l[2:].strip() for l in lines if l.startswith("P:") and has_text(l)],
                    f=[l[2:].strip() for l in lines if l.startswith("F:") and has_text(l)],
                    e=[l for l in lines if l.startswith("E:")]))
            record["clips"] = each[1:-1]
            record["checks"] = [bool(each[0]["f"]), bool(each[-1]["f"])]
        records.append(record)
    return records


# ---------------------------------------------------------------- one-shot mode

def oneshot_room(args, room, clips, setups):
    """Each clip to a fresh `harkline N` per listener at once: one record per listener."""
    ours = [s for s in setups if not s.is_stock()]
    each = {s.label: [] for s in ours}
    with rig.PulseServer(rate=args.rate) as pulse:
        pulse.feeders["mic"].set_filler(nonspeech.room_audio(args.corpus, room, 60.0))
        for clip in clips:
            seconds = math.ceil(clip["seconds"] + 1.0)
            time.sleep(0.3)  # the room in the pipe before anyone listens
            processes = [Listener(s.argv(str(seconds)), s.env(pulse.env()),
                                  stdin=subprocess.DEVNULL, stderr=subprocess.PIPE) for s in ours]
            opened = live.capture_opened(pulse, processes)
            known = [t for t in opened if t is not None]
            live.sleep_until((max(known) if known else time.monotonic()) + LEAD_IN)
            start = pulse.play(nonspeech.read(clip["raw"]))
            for setup, p, t in zip(ours, processes, opened):
                began = t if t is not None else start
                status, own = p.end(began + seconds + WATCHDOG + 2.0 - time.monotonic())
                stderr = p.stderr.decode(errors="replace").strip()
                lines = [text.strip() for _, text in p.lines if text.strip()]
                outcome = ("no_speech" if status == 1 and stderr == NO_SPEECH and not lines
                           else "line" if status == 0 and lines else "other")
                each[setup.label].append(dict(
                    id=clip["id"], kind=clip["kind"], status=status if own else "killed",
                    stderr=stderr, lines=lines, outcome=outcome, seconds=seconds))
            rig.wait_until(lambda: pulse.recording_clients() == 0, 5)
    return [dict(mode="oneshot", room=room, listener=s.label, engine=s.engine, build=s.build,
                 command=s.argv("N"), clips=each[s.label]) for s in ours]


# ---------------------------------------------------------------- offline mode

def decode_offline(setup, clips, core):
    """One warm recogniser over `clips` in order: per clip its P, F and E reports."""
    argv = [decoder_of(setup.build), "--engine", setup.engine, "--trace", "--"]
    out = subprocess.run(pinned(argv + [c["raw"] for c in clips], core), env=setup.env(),
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("%s: status %d: %s" % (" ".join(argv), out.returncode, out.stderr.strip()))
    reports = {c["raw"]: [] for c in clips}
    for line in out.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) == 3 and fields[0] in reports:
            reports[fields[0]].append(fields[2])
    out = []
    for c in clips:
        mine = reports[c["raw"]]
        out.append(dict(id=c["id"], kind=c["kind"],
                        p=[r[2:].strip() for r in mine if r.startswith("P:") and has_text(r)],
                        f=[r[2:].strip() for r in mine if r.startswith("F:") and has_text(r)],
                        e=[r for r in mine if r.startswith("E:") and r not in NO_SPEECH_REPORTS]))
    return out


def stock_offline(clip, core):
    out = subprocess.run(pinned(paths.STOCK + ["-infile", clip["wav"]], core),
                         capture_output=True, text=True)
    return dict(id=clip["id"], kind=clip["kind"],
                lines=[line.strip() for line in out.stdout.splitlines() if line.strip()])


def offline_rooms(args, rooms, setups):
    """Every room's clips through each listener, as many at once as there are cores: records
    per room and listener."""
    cores = queue.Queue()
    for core in (cli.cores(args.cores) if args.cores else [None] * min(6, os.cpu_count() or 2)):
        cores.put(core)

    def on_a_core(work, *more):
        core = cores.get()
        try:
            return work(*more, core)
        finally:
            cores.put(core)

    workers = cores.qsize()
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        jobs = {}
        for room, clips in rooms.items():
            for setup in setups:
                if setup.is_stock():
                    jobs[room, setup.label] = [pool.submit(on_a_core, stock_offline, c)
                                              for c in clips]
                else:
                    jobs[room, setup.label] = pool.submit(on_a_core, decode_offline, setup, clips)
        records = []
        for room in rooms:
            for setup in setups:
                job = jobs[room, setup.label]
                each = [j.result() for j in job] if setup.is_stock() else job.result()
                records.append(dict(mode="offline", room=room, listener=setup.label,
                                    engine=setup.engine, build=setup.build, clips=each))
    return records


# ---------------------------------------------------------------- tables

def quoted(texts):
    return "; ".join(repr(t) for t in texts) if texts else "-"


def kinds_of(clips):
    return [k for k in nonspeech.KINDS if any(c["kind"] == k for c in clips)]


def room_table(mode, room, clips, records):
    """The table of one room: a row per kind and one of all."""
    ours = [r for r in records if r["engine"] is not None]
    stock = [r for r in records if r["engine"] is None]
    header = ["kind", "clips"]
    for r in ours:
        if mode == "oneshot":
            header += ["%s: no_speech" % r["listener"], "%s: lines" % r["listener"],
                       "%s: other" % r["listener"]]
        else:
            header += ["%s: P" % r["listener"], "%s: F" % r["listener"],
                       "%s: F texts" % r["listener"]]
    if mode == "offline" and stock:
        header += ["stock: clips with a line", "stock: lines"]
    rows = []
    for kind in kinds_of(clips) + ["all"]:
        row = [kind, sum(1 for c in clips if kind in ("all", c["kind"]))]
        for r in ours:
            mine = [c for c in r["clips"] if kind in ("all", c["kind"])]
            if mode == "oneshot" and kind == "all":
                row += [sum(1 for c in mine if c["outcome"] == outcome)
                        for outcome in ("no_speech", "line", "other")]
            elif mode == "oneshot":
                row += [sum(1 for c in mine if c["outcome"] == "no_speech"),
                        quoted([l for c in mine if c["outcome"] == "line" for l in c["lines"]]),
                        quoted(["%s: status %s %s" % (c["id"], c["status"], c["stderr"])
                                for c in mine if c["outcome"] == "other"])]
            else:
                texts = [t for c in mine for t in c["f"]]
                row += [sum(1 for c in mine if c["p"]), sum(1 for c in mine if c["f"]),
                        quoted(texts) if kind != "all" else len(texts)]
        if mode == "offline" and stock:
            mine = [c for c in stock[0]["clips"] if kind in ("all", c["kind"])]
            lines = [l for c in mine for l in c["lines"]]
            row += [sum(1 for c in mine if c["lines"]),
                    quoted(lines) if kind != "all" else len(lines)]
        rows.append(row)
    return rows, header


def print_room(mode, room, clips, records):
    rows, header = room_table(mode, room, clips, records)
    minutes = sum(c["seconds"] + (GAP if mode == "stream" else 0) for c in clips) / 60
    print("\n### %s, %s room: %d clips, %.1f min of audio" % (mode, room, len(clips), minutes))
    print(score.markdown(rows, header))
    if mode != "stream":
        return
    for r in records:
        if r["engine"] is None:
            lines = [l for c in r["clips"] for l in c["lines"]]
            print("stock decoder: %d lines given to the clips (%.1f per minute): %s"
                  % (len(lines), len(lines) / minutes, quoted(lines)))
    print("check sentences with a line: %s" % ", ".join(
        "%s %d/%d" % (r["listener"], sum(r["checks"]), len(r["checks"])) for r in records))
    errors = [(r["listener"], e) for r in records if r["engine"] for c in r["clips"]
              for e in c["e"]]
    if errors:
        print("E lines: %s" % "; ".join("%s %s" % e for e in errors))


def print_totals(mode, rooms, records, setups):
    """One row per listener over every room."""
    names = list(rooms)
    minutes = sum(c["seconds"] + (GAP if mode == "stream" else 0)
                  for clips in rooms.values() for c in clips) / 60
    rows = []
    for setup in setups:
        mine = {r["room"]: r for r in records if r["listener"] == setup.label}
        if not mine:
            continue
        clips = [c for room in names for c in mine[room]["clips"]]
        if mode == "oneshot":
            per_room = ["%d/%d" % (sum(1 for c in mine[room]["clips"] if c["outcome"] ==
                                       "no_speech"), len(mine[room]["clips"])) for room in names]
            lines = sum(1 for c in clips if c["outcome"] == "line")
            other = sum(1 for c in clips if c["outcome"] == "other")
            rows.append([setup.label, len(clips)] + per_room + [lines, other])
            continue
        if setup.is_stock():
            lines = [l for c in clips for l in c["lines"]]
            with_line = (["-"] * (len(names) + 1) if mode == "stream" else
                         ["%d" % sum(1 for c in mine[room]["clips"] if c["lines"])
                          for room in names] + ["%d" % sum(1 for c in clips if c["lines"])])
            checks = [x for room in names for x in mine[room].get("checks", [])]
            rows.append([setup.label, len(clips)] + ["-"] * (len(names) + 1) + with_line +
                        [len(lines), "%.2f" % (len(lines) / minutes), "-",
                         "%d/%d" % (sum(checks), len(checks)) if checks else "-",
                         cpu_cell(mine, names)])
            continue
        with_p = [sum(1 for c in mine[room]["clips"] if c["p"]) for room in names]
        with_f = [sum(1 for c in mine[room]["clips"] if c["f"]) for room in names]
        f_lines = sum(len(c["f"]) for c in clips)
        errors = sum(len(c["e"]) for c in clips)
        checks = [x for room in names for x in mine[room].get("checks", [])]
        rows.append([setup.label, len(clips)] + with_p + [sum(with_p)] + with_f + [sum(with_f)] +
                    [f_lines, "%.2f" % (f_lines / minutes), errors,
                     "%d/%d" % (sum(checks), len(checks)) if checks else "-",
                     cpu_cell(mine, names)])
    print("\n### %s, totals over %s (%.1f min of audio)" % (mode, ", ".join(names), minutes))
    if mode == "oneshot":
        print(score.markdown(rows, ["listener", "clips"] + ["no_speech, %s" % r for r in names] +
                           ["ended with a line", "other endings"]))
        return
    print(score.markdown(rows, ["listener", "clips"] + ["with P, %s" % r for r in names] +
                       ["with P, all"] + ["with F, %s" % r for r in names] + ["with F, all"] +
                       ["F lines (stock: lines)", "per minute", "E lines", "checks with a line",
                        "CPU/audio s"]))


def cpu_cell(mine, names):
    cpu = [mine[room].get("cpu_per_audio_s") for room in names]
    cpu = [c for c in cpu if c is not None]
    return "%.3f" % (sum(cpu) / len(cpu)) if cpu else "-"


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--corpus", default=paths.NONSPEECH, help="the corpus (make_corpus.py)")
    parser.add_argument("--split", default="heldout", choices=nonspeech.SPLITS)
    parser.add_argument("--kind", action="append", choices=nonspeech.KINDS)
    parser.add_argument("--room", action="append", choices=nonspeech.ROOMS)
    parser.add_argument("--level", action="append", choices=nonspeech.LEVELS)
    parser.add_argument("--limit", type=int, help="clips of each room, every n-th")
    parser.add_argument("--mode", action="append", choices=["stream", "oneshot", "offline"])
    parser.add_argument("--engine", action="append", choices=ENGINES)
    parser.add_argument("--no-stock", action="store_true", help="harkline alone")
    parser.add_argument("--cores", help="cores for the decoding processes, e.g. 4-6")
    parser.add_argument("--rate", type=int, default=48000, help="the source's rate in Hz")
    parser.add_argument("--json", help="append one JSON record per mode, room and listener")
    parser.add_argument("builds", nargs="*", default=[paths.HARKLINE])
    args = parser.parse_args()
    args.corpus = os.path.abspath(args.corpus)
    clips = nonspeech.load(args.corpus, args.split, args.kind, args.room, args.level, args.limit)
    if not clips:
        sys.exit("no clip of the corpus at %s is chosen" % args.corpus)
    rooms = nonspeech.by_room(clips)
    print("uptime: %s" % uptime())
    setups = listener_setups(args)
    if not [s for s in setups if not s.is_stock()]:
        sys.exit("no harkline listener")
    print("split %s: %d clips of %d sources; rooms %s" % (
        args.split, len(clips), len({c["source"] for c in clips}), ", ".join(rooms)))
    notes = {"whisper": "  (model %s)" % rig.whisper_model(),
             "pocketsphinx": "  (HF_HUB_CACHE=%s)" % NO_MODELS, None: ""}
    for setup in setups:
        print("%s: %s%s" % (setup.label, " ".join(setup.argv("MODE")), notes[setup.engine]))
    modes = [m for m in ("stream", "oneshot", "offline") if m in (args.mode or ["stream"])]
    workdir = tempfile.mkdtemp(prefix="nonspeech-")
    try:
        checks = check_items(workdir) if "stream" in modes else None
        for mode in modes:
            began = time.monotonic()
            records = []
            if mode == "offline":
                records = offline_rooms(args, rooms, setups)
            for room, these in rooms.items():
                room_began = time.monotonic()
                if mode == "stream":
                    done = stream_room(args, room, these, setups, checks)
                    records += done
                elif mode == "oneshot":
                    done = oneshot_room(args, room, these, setups)
                    records += done
                print_room(mode, room, these, [r for r in records if r["room"] == room])
                if mode != "offline":
                    print("(%s room: %.0f s; uptime: %s)" % (room, time.monotonic() - room_began,
                                                            uptime()))
                sys.stdout.flush()
            print_totals(mode, rooms, records, setups)
            print("%s: %.1f min" % (mode, (time.monotonic() - began) / 60), flush=True)
            cli.append_records(args.json, [dict(r, split=args.split) for r in records])
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
