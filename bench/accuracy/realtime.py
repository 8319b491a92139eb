"""A split of the dev set played in real time into a private PulseAudio, with `harkline stream`
and `pocketsphinx_continuous -inmic yes` (its defaults) listening to the same source at once.
Each utterance file (0.5 s of hiss, the speech, 2 s of hiss) is followed by 2 s more of hiss, so
about 4.5 s of hiss lie between two utterances. That gap has the next utterance's hiss, so the
room changes where stream mode's task for the last utterance ends and each task hears one room,
as each file does offline; --gap-hiss previous gives it the last utterance's hiss instead, so
that the room changes 0.5 s before each utterance, inside its task (the decoder then has half a
second to adapt to a new room). --gap-hiss both plays 2 s of the last utterance's hiss and then
2 s of the next one's (about 6.5 s between utterances): the room changes 4 s after the end of
speech, between two tasks, and its lines there count with the utterance before. --room-change
SECS cuts each file's own hiss after the speech to SECS and plays that much more of the next
one's: the room then changes SECS after the end of speech, inside the utterance's task while it
waits out the silence rule (with --gap-hiss next, the default).

Prints, for both: word errors overall and per group; for harkline the first-P latency (speech
onset to the first "P:" line: median, p90) and the F latency (end of speech to the "F:" line:
median, p90, max) and the utterances that had more than one F line (made of hiss in the gap
after them, or a task that ended inside the speech); for the peer the delay from the end of speech
to its last line, its lines matched to the utterances in order; CPU per audio second for both;
harkline's peak RSS. --no-stock leaves the stock decoder out.

--flags runs bench/accuracy/harkline_with_args with those decoder arguments instead of the
program itself, to measure a setting before it is built in.

Usage: python3 bench/accuracy/realtime.py [--split heldout] [--limit N] [--harkline PATH]
    [--flags '-beam 1e-60 ...'] [--rate HZ] [--gap-hiss next|previous|both] [--room-change SECS]
    [--no-stock] [--json OUT]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import cli, corpus, live, rig, score  # noqa: E402

def main():
    parser = cli.parser(__doc__)
    cli.add_live(parser)
    parser.add_argument("--gap-hiss", choices=["next", "previous", "both"], default="next",
                        help="whose hiss fills the gap after each utterance")
    parser.add_argument("--room-change", type=float,
                        help="seconds after the end of speech at which the next room begins")
    args = parser.parse_args()

    items = corpus.load(args.corpus, args.split, args.limit)
    ours_args = live.ours_command(args.harkline, args.flags)

    def utterances():
        for k, item in enumerate(items):
            following = items[k + 1] if k + 1 < len(items) else item
            pcm = corpus.read(item["raw"])
            extra = 0.0
            if args.room_change is not None:
                keep = int((item["end"] + args.room_change) * rig.RATE) * 2
                extra = (len(pcm) - keep) / rig.BYTES_PER_SECOND
                pcm = pcm[:keep]
            pieces = [pcm]
            if args.gap_hiss in ("previous", "both"):
                pieces.append(corpus.gap_hiss(args.corpus, item))
            if args.gap_hiss in ("next", "both"):
                pieces.append(corpus.gap_hiss(args.corpus, following, corpus.EXTRA_GAP + extra))
            yield item, pieces, item["onset"], item["end"]

    with rig.PulseServer(rate=args.rate) as pulse:
        heard = live.listen_live(pulse, ours_args, utterances(), stock=not args.no_stock)
    ours, peer, spoken = heard.ours, heard.peer, heard.spoken
    audio_seconds, cpu = heard.seconds, heard.cpu

    first_p, to_f, ours_text, finals = live.harkline_lines(spoken, ours.lines)
    items = [s[0] for s in spoken]
    if peer:
        # The peer reads its source in large blocks and prints a line only when its own
        # voice-activity rules close a segment, often after the next utterance has begun and
        # later as the run goes on (up to 20 s and more in a full run). Its lines are matched to the utterances in order, each
        # utterance taking the next lines that came after its onset, so that the word errors
        # over all are least; the delays printed are from the end of speech to the last line.
        peer_text, peer_delay = live.attribute_in_order(spoken, peer.lines)
    gaps = {"next": "the next utterance's hiss", "previous": "the last utterance's hiss",
            "both": "the last utterance's hiss, then the next one's"}[args.gap_hiss]
    print("split %s: %d utterances, %.1f s of audio, source at %d Hz, gaps with %s"
          % (args.split, len(items), audio_seconds, args.rate, gaps))
    print("listener: %s" % " ".join(ours_args[:1] + [a for a in ours_args[1:]]))
    rows, header = [], None
    results = [("harkline stream", ours_text, cpu[0])]
    if peer:
        results.append(("pocketsphinx_continuous -inmic yes", peer_text, cpu[1]))
    records = []
    for name, texts, c in results:
        errors = score.word_errors(items, texts)
        header = header or score.wer_header(errors)
        rows.append([name] + score.wer_cells(errors, header) + ["%.3f" % c])
        records.append({"name": name, "flags": args.flags, "split": args.split,
                        "realtime": True, "gap_hiss": args.gap_hiss, "wer": errors,
                        "cpu_per_audio_s": c, "texts": texts})
    records[0]["finals"] = finals
    print(score.markdown(rows, ["listener"] + ["WER " + h for h in header] +
                          ["CPU/audio s"]))

    def q(values, fmt="median %.2f s, p90 %.2f s, max %.2f s (%d)"):
        if not values:
            return "none"
        return fmt % (score.median(values), score.quantile(values, 0.9), max(values),
                      len(values))

    print("harkline: speech onset to first P line: %s" % q(first_p))
    print("harkline: end of speech to F line: %s" % q(to_f))
    more = [(i["id"], t) for i, n, t in zip(items, finals, ours_text) if n > 1]
    print("harkline: utterances with more than one F line: %d %s"
          % (len(more), "; ".join("%s: %r" % m for m in more)))
    if peer:
        print("peer: end of speech to its last line: %s" % q(peer_delay))
    print("harkline: peak RSS %.1f MB" % heard.peak_rss_mb[0])
    records[0].update(first_p=first_p, to_f=to_f, peak_rss_mb=heard.peak_rss_mb[0])
    if peer:
        records[1].update(to_line=peer_delay)
    cli.append_records(args.json, records)


if __name__ == "__main__":
    main()
