"""The conditions in which live captions lose words, one at a time, in real time into one private
PulseAudio: `harkline stream` and `pocketsphinx_continuous -inmic yes` (its defaults) listen to
the same source at once, each condition with a fresh pair of them (--no-stock: harkline alone).

Conditions (the split's speech; the clean speech is lib/corpus.py's `clean_items`: the
synthetic utterances trimmed with peaks at -3 dBFS and the LibriVox recordings as they are):
  quiet       the split's utterances that have -50 dBFS hiss in the dev set, and its LibriVox
              recordings (-60 dBFS), as the corpus has them, 2 s more of the next one's hiss
              after each (as realtime.py); the LibriVox recordings also get a row of their own
  loud        the split's utterances that have -30 dBFS white hiss, the same way
  pink35      the clean speech mixed with -35 dBFS pink hiss that never stops: 0.5 s of it
              before each utterance, 4 s after
  zeros       the clean speech at its level, 3 s of exact digital zeros between utterances and
              nothing else, as a noise-gated microphone or a sink's monitor gives
  soft-zeros  the same 20 dB down
  soft-quiet  the clean speech 20 dB down over -60 dBFS white hiss that never stops, spaced as
              pink35
  replies     one- and two-word replies (REPLIES, every word in the model's dictionary) said by
              each of the split's voices at the normal rate, peaks at -23 dBFS (20 dB under the
              dev set's), 3 s of zeros between
  hiss        the dev set's hiss clips alone, one after another, over again until --hiss-minutes
              have played (with --limit: that many clips, once)
Between two conditions and before the first utterance the source plays the condition's own
background (zeros, or its hiss), never the rig's low noise.

Figures for both listeners from the same run: word errors (all edits over all reference words,
also per engine in the JSON); utterances without an F line (the stock decoder: without a line);
end of speech to the utterance's last F line (the stock decoder: its last line), median and
max; onset to the first P line (the stock decoder: its first line), median. harkline's lines
belong to the utterance whose audio (its lead hiss, or its speech between zeros) began last
before them, so that none belongs to two: after 3 s of zeros the last F line often comes within
0.5 s of the next onset. The stock decoder's lines are matched to the utterances in order
(live.attribute_lines); a line that holds two utterances goes to one of them, the other
counts as without a line. On hiss: lines per minute (any P or F line of harkline, any line of
the stock decoder) and how many had words. CPU per audio second and peak RSS of each process.

For harkline also:
- F words never shown: the share of the words of F lines that no earlier P line of the same
  utterance held anywhere in it (a bag of words: order and count are not compared);
- F after the estimated end of audio: the core ends a task's audio SILENCE_RULE_SECS after the
  last changed partial, so each F line's end of audio is put at the last P line of its task
  (the P lines since the utterance's F line before it) plus that; an F line of a task with no P
  line has no estimate. Median and max, and how many F lines came more than FOLLOW_UP_SECS
  after the estimate (the time the program waits for a final);
- P rewrites: the P lines whose words do not begin with all but the last word of the P line
  before them in the same utterance and task (the last word may still be growing; a P line
  after an F line starts a new task's text), as a share of all P lines.

--limit N takes N utterances of each condition, every n-th (the clean speech and quiet: N
synthetic ones and every LibriVox recording). --json OUT appends one record per listener and
condition, with each utterance's lines in seconds from its onset and its figures (per_utterance).

Usage: python3 bench/accuracy/conditions.py [--condition NAME]... [--split heldout] [--limit N]
    [--harkline PATH] [--flags '-beam 1e-60 ...'] [--rate HZ] [--hiss-minutes M]
    [--corpus DIR] [--no-stock] [--json OUT]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import cli, corpus, devset, live, paths, rig, score  # noqa: E402
from lib.corpus import mixed, zeros  # noqa: E402
from lib.devset import REPLIES, REPLY_PEAK_DB, SOFT_DB  # noqa: E402

# harkline/stream.h: kSilenceThresholdSecs and kFollowUpSecs.
SILENCE_RULE_SECS = 1.8
FOLLOW_UP_SECS = 2.5
LEAD_SECS = 0.5
AFTER_SECS = 4.0
ZEROS_SECS = 3.0
CONDITIONS = ["quiet", "loud", "pink35", "zeros", "soft-zeros", "soft-quiet", "replies", "hiss"]
VOICES = {"tuning": devset.TUNING_VOICES, "heldout": devset.HELDOUT_VOICES}


class Room:
    """Hiss of one colour and level that goes on: each take() continues where the last ended."""

    SECONDS = 230.0

    def __init__(self, hiss, colour, level, workdir):
        wav = os.path.join(workdir, "room-%s%d.wav" % (colour, -level))
        hiss.cut(colour, level, self.SECONDS, 0.0, wav)
        self.pcm = subprocess.run(["sox", wav, "-t", "raw", "-e", "signed-integer", "-"],
                                  capture_output=True, check=True).stdout
        self.at = 0

    def take(self, size):
        out = bytearray()
        while len(out) < size:
            piece = self.pcm[self.at: self.at + size - len(out)]
            out += piece
            self.at = (self.at + len(piece)) % len(self.pcm)
        return bytes(out)


class Sources:
    """What the conditions are made of, each made once when first asked for."""

    def __init__(self, args, workdir):
        self.args, self.workdir = args, workdir
        self._clean, self._hiss = None, None

    def clean(self):
        if self._clean is None:
            self._clean = corpus.clean_items(self.args.limit, self.args.split)
        return self._clean

    def room(self, colour, level):
        if self._hiss is None:
            self._hiss = devset.Hiss(self.workdir)
        return Room(self._hiss, colour, level, self.workdir)

    def corpus_file(self, name):
        return corpus.read(os.path.join(self.args.corpus, name))


def in_room(clean, room, db=0):
    """Utterances over hiss that never stops: LEAD_SECS of it, the speech, AFTER_SECS of it."""
    for item, pcm in clean:
        speech = corpus.scaled(pcm, db)
        whole = zeros(LEAD_SECS) + speech + zeros(AFTER_SECS)
        yield (item, [mixed(whole, room.take(len(whole)))], LEAD_SECS,
               LEAD_SECS + len(speech) / rig.BYTES_PER_SECOND)


def between_zeros(clean, db=0):
    for item, pcm in clean:
        speech = corpus.scaled(pcm, db)
        yield item, [speech, zeros(ZEROS_SECS)], 0.0, len(speech) / rig.BYTES_PER_SECOND


def as_the_corpus_has_them(sources, chosen, filler):
    """The split's utterances that `chosen` picks (every n-th of the synthetic ones with --limit,
    and every LibriVox recording among them), each file as it is and 2 s more of the next one's
    hiss after it."""
    args = sources.args
    items = [i for i in corpus.load(args.corpus, args.split) if chosen(i)]
    made = corpus.every_nth([i for i in items if i["group"] not in devset.PEOPLE], args.limit)
    items = [i for i in items if i in made or i["group"] in devset.PEOPLE]

    def utterances():
        for k, item in enumerate(items):
            following = items[k + 1] if k + 1 < len(items) else item
            yield (item, [corpus.read(item["raw"]), corpus.gap_hiss(args.corpus, following)],
                   item["onset"], item["end"])
    return sources.corpus_file(filler), utterances()


def quiet(sources):
    # -50 dBFS and the LibriVox recordings' -60.
    return as_the_corpus_has_them(sources, lambda i: i["hiss_db"] <= -50, "hiss-white-50.raw")


def loud(sources):
    return as_the_corpus_has_them(
        sources, lambda i: i["hiss_db"] == -30 and i["colour"] == "white", "hiss-white-30.raw")


def pink35(sources):
    room = sources.room("pink", -35)
    return room.take(60 * rig.BYTES_PER_SECOND), in_room(sources.clean(), room)


def soft_quiet(sources):
    room = sources.room("white", -60)
    return room.take(60 * rig.BYTES_PER_SECOND), in_room(sources.clean(), room, SOFT_DB)


def zeros_between(sources):
    return zeros(1.0), between_zeros(sources.clean())


def soft_zeros(sources):
    return zeros(1.0), between_zeros(sources.clean(), SOFT_DB)


def replies(sources):
    args = sources.args
    items = []
    for k, text in enumerate(REPLIES):
        for engine, voice, speaker in VOICES[args.split]:
            items.append(dict(id="reply-%02d-%s" % (k, voice), text=text, engine=engine,
                              voice=voice, speaker=speaker, group=engine, rate="normal"))
    items = corpus.every_nth(items, args.limit)
    said = [(item, corpus.synthesized(item["engine"], item["voice"], item["rate"],
                                             item["text"], sources.workdir, REPLY_PEAK_DB))
            for item in items]
    return zeros(1.0), between_zeros(said)


def hiss(sources):
    args = sources.args
    clips = corpus.load(args.corpus, "hiss", args.limit)

    def utterances():
        played = 0.0
        while True:
            for clip in clips:
                yield clip, [corpus.read(clip["raw"])], 0.0, 0.0
                played += clip["seconds"]
            if args.limit or played >= 60 * args.hiss_minutes:
                return
    return sources.corpus_file("hiss-white-50.raw"), utterances()


MAKERS = {"quiet": quiet, "loud": loud, "pink35": pink35, "zeros": zeros_between, "soft-zeros": soft_zeros,
          "soft-quiet": soft_quiet, "replies": replies, "hiss": hiss}


def rewrites(window):
    """The P lines of one utterance's (time, line) pairs that rewrite words already shown, and
    all its P lines."""
    count = shown = 0
    before = None
    for _, text in window:
        if text.startswith("P:"):
            words = rig.words(text[2:])
            if before is not None and words[:len(before) - 1] != before[:-1]:
                count += 1
            before = words
            shown += 1
        elif text.startswith("F:"):
            before = None
    return count, shown


def ours_figures(spoken, starts, lines):
    first_p, to_f, texts, finals = live.harkline_lines(spoken, lines, starts)
    windows = live.utterance_lines(spoken, lines, starts)
    f_words = unshown = 0
    after_audio = []
    each = []
    for (item, onset, end), window in zip(spoken, windows):
        p = [t for t, text in window if text.startswith("P:")]
        f = [t for t, text in window if text.startswith("F:")]
        rewritten, p_lines = rewrites(window)
        each.append(dict(id=item["id"], group=item["group"], finals=len(f),
                         to_f=f[-1] - end if f else None, first_p=p[0] - onset if p else None,
                         p_lines=p_lines, rewrites=rewritten))
        seen, last_p = set(), None
        for t, text in window:
            if text.startswith("P:"):
                seen.update(rig.words(text[2:]))
                last_p = t
            elif text.startswith("F:"):
                words = rig.words(text[2:])
                f_words += len(words)
                unshown += sum(1 for w in words if w not in seen)
                if last_p is not None:
                    after_audio.append(t - (last_p + SILENCE_RULE_SECS))
                last_p = None
    p_lines = sum(u["p_lines"] for u in each)
    rewritten = sum(u["rewrites"] for u in each)
    for u, text in zip(each, texts):
        u["text"] = text
    return dict(texts=texts, missing=finals.count(0), finals=finals, to_f=to_f, first_p=first_p,
                lines=[[(round(t - onset, 2), text) for t, text in window]
                       for (_, onset, _), window in zip(spoken, windows)],
                unshown_share=unshown / f_words if f_words else None, f_words=f_words,
                after_audio=after_audio,
                late_finals=sum(1 for d in after_audio if d > FOLLOW_UP_SECS),
                p_lines=p_lines, rewrites=rewritten,
                rewrite_share=rewritten / p_lines if p_lines else None, per_utterance=each)


def stock_figures(spoken, lines):
    taken = live.attribute_lines(spoken, lines)
    each = [dict(id=item["id"], group=item["group"], finals=len(mine),
                 to_f=mine[-1][0] - end if mine else None,
                 first_p=mine[0][0] - onset if mine else None,
                 text=" ".join(text for _, text in mine))
            for (item, onset, end), mine in zip(spoken, taken)]
    return dict(texts=[" ".join(text for _, text in mine) for mine in taken], per_utterance=each,
                lines=[[(round(t - onset, 2), text) for t, text in mine]
                       for (_, onset, _), mine in zip(spoken, taken)],
                missing=sum(1 for mine in taken if not mine),
                to_f=[mine[-1][0] - end for (_, _, end), mine in zip(spoken, taken) if mine],
                first_p=[mine[0][0] - onset for (_, onset, _), mine in zip(spoken, taken)
                         if mine])


def median_max(values):
    if not values:
        return "-"
    return "%.2f / %.2f" % (score.median(values), max(values))


def timeline(heard, listener):
    """Every line of `listener` and each utterance's start, onset and end, in seconds from the
    start of the audio, to look at a run again."""
    lines = heard.ours.lines if listener == "harkline stream" else heard.peer.lines
    return dict(lines=[(round(t - heard.began, 3), text) for t, text in lines],
                utterances=[[round(x - heard.began, 3) for x in (start, onset, end)]
                            for start, (_, onset, end) in zip(heard.starts, heard.spoken)])


def speech_row(listener, each, share=None, after_audio=None, late=None, cpu=None, rss=None):
    """One row of the speech table, over the utterances `each` (their per_utterance figures)."""
    edits = sum(u["errors"] for u in each)
    words = sum(u["words"] for u in each)
    to_f = [u["to_f"] for u in each if u["to_f"] is not None]
    first_p = [u["first_p"] for u in each if u["first_p"] is not None]
    p_lines = sum(u.get("p_lines", 0) for u in each)
    rewritten = sum(u.get("rewrites", 0) for u in each)
    ours = "p_lines" in each[0]
    return [listener, len(each), "%.1f" % (100.0 * edits / max(1, words)),
            "%d" % sum(1 for u in each if not u["finals"]), median_max(to_f),
            "%.2f" % score.median(first_p) if first_p else "-",
            "%.1f %%" % (100 * share) if share is not None else "-",
            median_max(after_audio) if after_audio is not None else "-",
            "%d" % late if late is not None else "-",
            "%.1f %% of %d" % (100.0 * rewritten / p_lines, p_lines) if ours and p_lines else "-",
            "%.3f" % cpu if cpu is not None else "-", "%.0f" % rss if rss else "-"]


def report_speech(name, heard, args, ours_args):
    items = [s[0] for s in heard.spoken]
    results = [("harkline stream", ours_figures(heard.spoken, heard.starts, heard.ours.lines),
                heard.cpu[0], heard.peak_rss_mb[0])]
    if heard.peer:
        results.append(("pocketsphinx_continuous -inmic yes",
                         stock_figures(heard.spoken, heard.peer.lines), heard.cpu[1],
                         heard.peak_rss_mb[1]))
    rows, records = [], []
    for listener, figures, cpu, rss in results:
        errors = score.word_errors(items, figures["texts"], score.engine_group)
        ours = "unshown_share" in figures
        each = figures["per_utterance"]
        for u, item in zip(each, items):
            u["errors"], u["words"] = score.edits(item["text"], u["text"])
        rows.append(speech_row(listener, each, figures.get("unshown_share"),
                               figures["after_audio"] if ours else None,
                               figures["late_finals"] if ours else None, cpu, rss))
        recorded = [u for u in each if u["group"] in devset.PEOPLE]
        if recorded and len(recorded) < len(each):
            rows.append(speech_row(listener + ", LibriVox only", recorded))
        records.append(dict(figures, condition=name, name=listener, command=ours_args,
                            flags=args.flags, split=args.split, limit=args.limit,
                            realtime=True, rate=args.rate, wer=errors, cpu_per_audio_s=cpu,
                            peak_rss_mb=rss, ids=[i["id"] for i in items], audio_s=heard.seconds,
                            timeline=timeline(heard, listener)))
    print(score.markdown(rows, [
        "listener", "utterances", "WER %", "no F (stock: no line)",
        "end of speech to F, s (median / max)", "onset to first P, s (median)",
        "F words never in a P", "F after est. end of audio, s (median / max)",
        "F > %.1f s after est." % FOLLOW_UP_SECS, "P rewrites", "CPU/audio s",
        "peak RSS MB"]))
    for listener, figures, _, _ in results:
        lost = [(i["id"], i["text"]) for i, t in zip(items, figures["texts"]) if not t.strip()]
        print("%s: utterances without a line: %d %s" % (
            listener, len(lost), "; ".join("%s %r" % l for l in lost)))
    more = [(i["id"], t) for i, n, t in zip(items, results[0][1]["finals"],
                                           results[0][1]["texts"]) if n > 1]
    print("harkline stream: utterances with more than one F line: %d %s"
          % (len(more), "; ".join("%s: %r" % m for m in more)))
    return records


def report_hiss(name, heard, args, ours_args):
    minutes = heard.seconds / 60
    ours = [(t, text) for t, text in heard.ours.lines
            if t >= heard.began and text[:2] in ("P:", "F:")]
    results = [("harkline stream", ours, heard.cpu[0], heard.peak_rss_mb[0])]
    if heard.peer:
        results.append(("pocketsphinx_continuous -inmic yes",
                        [(t, text) for t, text in heard.peer.lines if t >= heard.began],
                        heard.cpu[1], heard.peak_rss_mb[1]))
    rows, records = [], []
    for listener, lines, cpu, rss in results:
        worded = [text for _, text in lines if rig.words(text[2:] if text[:2] in ("P:", "F:")
                                                         else text)]
        rows.append([listener, "%.1f" % minutes, len(lines), "%.2f" % (len(lines) / minutes),
                     len(worded), "%.3f" % cpu, "%.0f" % rss])
        records.append(dict(condition=name, name=listener, command=ours_args, flags=args.flags,
                            realtime=True, rate=args.rate, minutes=minutes,
                            lines=[text for _, text in lines],
                            lines_per_minute=len(lines) / minutes, cpu_per_audio_s=cpu,
                            peak_rss_mb=rss, clips=sorted({s[0]["id"] for s in heard.spoken})))
        if worded:
            print("%s, lines with words: %s" % (listener, "; ".join(repr(t) for t in worded[:8])))
    print(score.markdown(rows, ["listener", "minutes of hiss", "lines", "lines per minute",
                                 "lines with words", "CPU/audio s", "peak RSS MB"]))
    return records


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--condition", action="append", choices=CONDITIONS,
                        help="a condition to play (again for more; all by default)")
    cli.add_live(parser, splits=sorted(VOICES))
    parser.add_argument("--hiss-minutes", type=float, default=12.0)
    args = parser.parse_args()
    if not args.no_stock and not paths.stock_installed():
        print("pocketsphinx_continuous not installed: harkline alone")

    ours_args = live.ours_command(args.harkline, args.flags)
    names = [c for c in CONDITIONS if c in (args.condition or CONDITIONS)]
    print("uptime: %s" % uptime())
    print("listener: %s; stock decoder: %s" % (" ".join(ours_args), "none" if args.no_stock
                                               else " ".join(paths.STOCK)))
    workdir = tempfile.mkdtemp(prefix="conditions-")
    try:
        sources = Sources(args, workdir)
        with rig.PulseServer(rate=args.rate) as pulse:
            for name in names:
                filler, utterances = MAKERS[name](sources)
                pulse.feeders["mic"].set_filler(filler)
                heard = live.listen_live(pulse, ours_args, utterances, live.until_quiet,
                                            stock=not args.no_stock)
                print("\n## %s: %d pieces, %.1f s of audio, split %s, source at %d Hz "
                      "(uptime: %s)" % (name, len(heard.spoken), heard.seconds, args.split,
                                        args.rate, uptime()))
                report = report_hiss if name == "hiss" else report_speech
                cli.append_records(args.json, report(name, heard, args, ours_args))
                sys.stdout.flush()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
