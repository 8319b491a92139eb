"""Stream-mode figures, side by side in one run with the same engine's own live tool as the peer
(`pocketsphinx_continuous -inmic yes`, Debian package pocketsphinx, with its own voice-activity
rules). Both listen to the same private PulseAudio or PipeWire source at once, fed in real time:

- per utterance: speech onset to the first "P:" line, and end of speech to the "F:" line
  (median, max); for the peer, end of speech to its line (it prints nothing earlier); the first
  P also from when the server read the onset: PipeWire's pipe source leaves the feeder's
  cushion waiting in the fifo, about 0.13 s that no microphone has;
- CPU seconds per audio second while sentences are spoken, and CPU during 60 s of quiet noise;
- RSS at the start and at the end;
- word error rate of the final lines against the sentences;
- how long harkline takes to exit once its stdin is closed.

Usage: python3 bench/stream_bench.py [--server pulse|pipewire] [--limit N] [--quiet-secs S]
       [path/to/harkline] [rounds] [source rate, Hz; 16000 by default]   (the server defaults
       to HARKLINE_TEST_AUDIO, else PulseAudio; --limit: the first N of the 8 sentences;
       --quiet-secs: the quiet after them, 60 s)
"""

import statistics
import time

from lib import cli, paths, rig, score
from lib.child import Listener

SENTENCES = rig.SENTENCES[:8]
GAP = 4.0


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--server", choices=sorted(rig.SERVERS), default=rig.audio_server_name())
    parser.add_argument("--limit", type=int, help="the first N sentences")
    parser.add_argument("--quiet-secs", type=float, default=60.0)
    parser.add_argument("harkline", nargs="?", default=paths.HARKLINE)
    parser.add_argument("rounds", nargs="?", type=int, default=1)
    parser.add_argument("rate", nargs="?", type=int, default=rig.RATE)
    args = parser.parse_args()
    harkline, rounds = args.harkline, args.rounds
    sentences = SENTENCES[:args.limit] if args.limit else SENTENCES
    summary = score.summary
    with rig.SERVERS[args.server](rate=args.rate) as pulse:
        print("server: %s, source at %d Hz" % (args.server, args.rate))
        ours = Listener([harkline, "stream"], pulse.env())
        listeners = [ours]
        peer = None
        if paths.stock_installed():
            peer = Listener(paths.STOCK + ["-inmic", "yes"], pulse.env())
            listeners.append(peer)
        rig.wait_until(lambda: pulse.recording_clients() >= len(listeners), 30)
        time.sleep(2.0)
        start_rss = [l.rss_mb() for l in listeners]
        spoken = []
        cpu_before = [l.cpu() for l in listeners]
        audio_before = time.monotonic()
        for _ in range(rounds):
            for sentence in sentences:
                pcm = rig.speech(sentence, pulse.dir, trim=True)
                onset = pulse.play(pcm)
                end = onset + len(pcm) / rig.BYTES_PER_SECOND
                pulse.play(rig.noise(GAP, seed=len(spoken)))
                rig.wait_until(lambda: pulse.queued_seconds() == 0, 60)
                spoken.append((sentence, onset, end, pulse.feeders["mic"].fill_at(onset)))
        audio_seconds = time.monotonic() - audio_before
        cpu_speech = [(l.cpu() - c) / audio_seconds for l, c in zip(listeners, cpu_before)]
        idle_before = [l.cpu() for l in listeners]
        time.sleep(args.quiet_secs)
        idle = [l.cpu() - c for l, c in zip(listeners, idle_before)]
        end_rss = [l.rss_mb() for l in listeners]
        closing = [l.stop() for l in listeners]

    first_p, first_p_read, to_f, ours_text = [], [], [], []
    peer_delay, peer_text = [], []
    for i, (sentence, onset, end, waiting) in enumerate(spoken):
        until = spoken[i + 1][1] if i + 1 < len(spoken) else float("inf")
        window = [(t, text) for t, text in ours.lines if onset <= t < until]
        p = [t for t, text in window if text.startswith("P:")]
        f = [(t, text) for t, text in window if text.startswith("F:")]
        if p:
            first_p.append(p[0] - onset)
            first_p_read.append(p[0] - onset - waiting)
        if f:
            to_f.append(f[0][0] - end)
        ours_text.append(" ".join(text[2:] for _, text in f))
        if peer:
            said = [(t, text) for t, text in peer.lines if end - 0.5 <= t < until]
            if said:
                peer_delay.append(said[0][0] - end)
            peer_text.append(" ".join(text for _, text in said))

    print("utterances: %d, %.1f s of audio with speech" % (len(spoken), audio_seconds))
    print("harkline: onset to first P line: %s" % summary(first_p))
    print("harkline: the same from when the server read the onset (less the fifo's fill then, "
          "median %.3f s): %s" % (statistics.median(w for *_, w in spoken), summary(first_p_read)))
    print("harkline: end of speech to F line: %s" % summary(to_f))
    print("harkline: CPU per audio second %.3f; CPU over %.0f s of quiet %.2f s; RSS %.1f -> "
          "%.1f MB" % (cpu_speech[0], args.quiet_secs, idle[0], start_rss[0], end_rss[0]))
    print("harkline: stdin closed to exit %.0f ms, status %d" % (1000 * closing[0],
                                                                 ours.process.returncode))
    ours_wer = statistics.mean(score.word_error_rate(s, t) for (s, *_), t in zip(spoken, ours_text))
    print("harkline: word error rate of F lines %.1f %%" % (100 * ours_wer))
    if peer:
        print("peer: end of speech to its line: %s" % summary(peer_delay))
        print("peer: CPU per audio second %.3f; CPU over %.0f s of quiet %.2f s; RSS %.1f -> %.1f MB"
              % (cpu_speech[1], args.quiet_secs, idle[1], start_rss[1], end_rss[1]))
        peer_wer = statistics.mean(score.word_error_rate(s, t)
                                   for (s, *_), t in zip(spoken, peer_text))
        print("peer: word error rate %.1f %%" % (100 * peer_wer))
    else:
        print("peer: " + paths.STOCK_MISSING)


if __name__ == "__main__":
    main()
