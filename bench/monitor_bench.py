"""Captions of what a sink plays, as a parent captions the far side of a call: `harkline stream`
and the stock decoder (`pocketsphinx_continuous -inmic yes`, its defaults) both record the monitor
of a null sink `call` (PULSE_SOURCE=call.monitor), on a private PulseAudio or PipeWire, while the
server's own players play into the sink in real time, nothing between utterances (the monitor
then gives exact zeros). A third recorder on the monitor, `parec` at 10 ms latency, tells when
each utterance's audio comes out of the monitor.

Delay: a sentence that starts at its first sample, played with each player (paplay, and pacat at
20 ms latency; on PipeWire also pw-play, and pw-play at 20 ms), after one unmeasured sentence that
wakes the decoders: from the player's start to the first non-zero sample out of the monitor, to
harkline's first "P:" line and to the stock decoder's first line (median and max over the runs).

Accuracy: the held-out split's clean speech (espeak-ng, festival, flite, each normalised to -3 dB
peak, no hiss) and its LibriVox recordings of real people, played with paplay (pw-play on PipeWire)
at their level and 20 dB down, 4 s of nothing between utterances. Each utterance's onset is taken
from the monitor (which takes out the measured delay). For both listeners: word errors (all, per
engine and LibriVox), utterances without a line, F delay from the end of speech (median, max;
for the stock decoder its last line), harkline's first P from the onset, and CPU per audio second
and peak memory of both processes together.

Usage: python3 bench/monitor_bench.py [--server pulse|pipewire|both] [--harkline PATH]
    [--limit N] [--runs N] [--levels 0,-20] [--no-delay] [--no-accuracy]
"""

import os
import subprocess
import sys
import threading
import time

from lib import cli, corpus, live, paths, rig, score
from lib.child import Listener

SINK = "call"
MONITOR = SINK + ".monitor"
GAP = 4.0
PLAYER_GRACE = 15.0  # seconds a player may take past its audio before it is stopped
WAKE = "we need to finish the project before the end of the month"
DELAY_SENTENCES = ["please call me back when you get this message",
                   "could you repeat the last question please",
                   "i will send you the report by friday"]


class MonitorWatch:
    """`parec` on the monitor at 10 ms latency: the time its samples first rise above the floor
    after each arm()."""

    def __init__(self, server):
        self.process = subprocess.Popen(
            ["parec", "--device=" + MONITOR, "--latency-msec=10", "--format=s16le",
             "--rate=16000", "--channels=1", "--raw"], env=server.env(), stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self._armed = False
        self._heard = None
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(640)
            if not chunk:
                return
            now = time.monotonic()
            with self._lock:
                if not self._armed:
                    continue
            samples = memoryview(chunk[: len(chunk) // 2 * 2]).cast("h")
            if any(abs(s) > 30 for s in samples):
                with self._lock:
                    self._armed, self._heard = False, now

    def arm(self):
        with self._lock:
            self._armed, self._heard = True, None

    def heard(self):
        with self._lock:
            return self._heard

    def stop(self):
        self.process.kill()
        self.process.wait()


def players(server, wav):
    """(name, command, environment) for each player that plays `wav` into the sink."""
    raw = wav[:-4] + ".raw"
    subprocess.run(["sox", wav, "-t", "raw", "-r", "44100", "-c", "2", "-e", "signed-integer",
                    "-b", "16", raw], check=True)
    out = [("paplay", ["paplay", "--device=" + SINK, wav], server.env()),
           ("pacat 20 ms", ["pacat", "--device=" + SINK, "--latency-msec=20", "--format=s16le",
                            "--rate=44100", "--channels=2", raw], server.env())]
    if server.name == "pipewire":
        private = server._private_env()
        out += [("pw-play", ["pw-play", "--target", SINK, wav], private),
                ("pw-play 20 ms", ["pw-play", "--target", SINK, "--latency", "20ms", wav],
                 private)]
    return out


def wav_of(pcm, path):
    subprocess.run(["sox", "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r",
                    str(rig.RATE), "-", path], input=pcm, check=True)
    return path


def measure_delay(server, ours, peer, watch, runs, sentences):
    rows = []
    tmp = server.dir
    wake = wav_of(rig.speech(WAKE, tmp, trim=True), os.path.join(tmp, "wake.wav"))
    subprocess.run(["paplay", "--device=" + SINK, wake], env=server.env(), check=True)
    live.quiet_for([ours, peer], 3.0)
    for k, sentence in enumerate(sentences):
        wav = wav_of(rig.speech(sentence, tmp, trim=True), os.path.join(tmp, "d%d.wav" % k))
        for name, argv, env in players(server, wav):
            out, first_p, peer_first = [], [], []
            for _ in range(runs):
                n_ours, n_peer = len(ours.lines), len(peer.lines)
                watch.arm()
                began = time.monotonic()
                subprocess.run(argv, env=env, check=True)
                rig.wait_until(lambda: len(ours.lines) > n_ours and len(peer.lines) > n_peer,
                               30, step=0.05)
                live.quiet_for([ours, peer], 3.0)
                if watch.heard():
                    out.append(watch.heard() - began)
                p = [t for t, text in ours.lines[n_ours:] if text.startswith("P:")]
                if p:
                    first_p.append(p[0] - began)
                q = [t for t, text in peer.lines[n_peer:] if text.strip()]
                if q:
                    peer_first.append(q[0] - began)
            rows.append((name, sentence, out, first_p, peer_first))
    merged = {}
    for name, _, out, first_p, peer_first in rows:
        m = merged.setdefault(name, ([], [], []))
        m[0].extend(out)
        m[1].extend(first_p)
        m[2].extend(peer_first)
    print("\ndelay from the player's start, s (median / max over %d runs each)" %
          (runs * len(sentences)))
    print(score.markdown(
        [[server.name, name, score.median_max(o), score.median_max(p), score.median_max(q)]
         for name, (o, p, q) in merged.items()],
        ["server", "player", "out of the monitor", "harkline first P", "stock first line"]))


def measure_accuracy(server, ours, peer, watch, utterances, db, player):
    spoken = []
    cpu_before = [ours.cpu(), peer.cpu()]
    began = time.monotonic()
    for k, (item, pcm) in enumerate(utterances):
        wav = wav_of(corpus.scaled(pcm, db), os.path.join(server.dir, "u%03d.wav" % k))
        argv = player(wav)
        watch.arm()
        started = time.monotonic()
        length = len(pcm) / rig.BYTES_PER_SECOND
        try:
            subprocess.run(argv[0], env=argv[1], check=True, timeout=length + PLAYER_GRACE)
        except subprocess.TimeoutExpired:
            # A player that never returns (pw-play once hung after playing, on a loaded
            # machine) would stop the run; what it played still counts.
            print("%s: %s had not returned %.0f s after it began; stopped" %
                  (item["id"], argv[0][0], length + PLAYER_GRACE), file=sys.stderr)
        onset = watch.heard() or started
        spoken.append((item, onset, onset + length))
        time.sleep(GAP)  # nothing plays: the monitor gives exact zeros
    live.quiet_for([ours, peer], 3.0, bound=60)
    seconds = time.monotonic() - began
    cpu = (ours.cpu() + peer.cpu() - sum(cpu_before)) / seconds
    items = [s[0] for s in spoken]
    first_p, to_f, texts, finals = live.harkline_lines(spoken, ours.lines)
    missing = finals.count(0)
    lines = [(t, text) for t, text in peer.lines if t >= spoken[0][1]]
    peer_texts, peer_delays = live.attribute_in_order(spoken, lines)
    peer_missing = sum(1 for t in peer_texts if not t.strip())
    return items, seconds, cpu, [
        ("harkline stream", texts, missing, to_f, first_p),
        ("pocketsphinx_continuous -inmic yes", peer_texts, peer_missing, peer_delays, [])]


def run_server(name, args, utterances):
    with rig.SERVERS[name]() as server:
        server.add_sink(SINK)
        env = server.source_env(MONITOR)
        ours = Listener([args.harkline, "stream"], env)
        peer = Listener(paths.STOCK + ["-inmic", "yes"], env)
        watch = MonitorWatch(server)
        try:
            rig.wait_until(lambda: server.recording_sources().count(MONITOR) >= 3, 30)
            time.sleep(2.0)
            if not args.no_delay:
                measure_delay(server, ours, peer, watch, args.runs,
                              DELAY_SENTENCES[:args.limit] if args.limit else DELAY_SENTENCES)
            if args.no_accuracy:
                return
            player = (lambda wav: (["pw-play", "--target", SINK, wav], server._private_env())) \
                if name == "pipewire" else \
                (lambda wav: (["paplay", "--device=" + SINK, wav], server.env()))
            rows, header = [], None
            for db in args.levels:
                items, seconds, cpu, results = measure_accuracy(server, ours, peer, watch,
                                                                utterances, db, player)
                memory = ours.peak_rss_mb() + peer.peak_rss_mb()
                for listener, texts, missing, delays, first_p in results:
                    errors = score.word_errors(items, texts)
                    header = header or [g for g in ["all", "espeak-ng", "festival", "flite",
                                                    "librivox", "recorded"] if g in errors]
                    rows.append([name, "%+d dB" % db, listener] +
                                ["%.1f" % errors[g][0] if g in errors else "-" for g in header] +
                                ["%d/%d" % (missing, len(items)), score.median_max(delays),
                                 "%.2f" % score.median(first_p) if first_p else "-",
                                 "%.3f" % cpu, "%.0f" % memory])
            print("\n%d utterances of the held-out split per level, %.0f s each level" %
                  (len(utterances), seconds))
            print(score.markdown(rows, ["server", "level", "listener"] +
                                  ["WER " + g for g in header] +
                                  ["no line", "F after end, s (median / max)",
                                   "first P, s", "CPU/audio s (both)", "peak MB (both)"]))
        finally:
            watch.stop()
            for listener in (ours, peer):
                listener.stop()


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--server", choices=sorted(rig.SERVERS) + ["both"], default="both")
    parser.add_argument("--harkline", default=paths.HARKLINE)
    parser.add_argument("--limit", type=int,
                        help="every n-th synthetic utterance, this many (LibriVox always); "
                        "as many delay sentences at most")
    parser.add_argument("--runs", type=int, default=3, help="delay runs per player and sentence")
    parser.add_argument("--levels", default="0,-20",
                        type=lambda text: [int(v) for v in text.split(",")])
    parser.add_argument("--no-delay", action="store_true")
    parser.add_argument("--no-accuracy", action="store_true")
    args = parser.parse_args()
    if not paths.stock_installed():
        sys.exit(paths.STOCK_MISSING)
    utterances = [] if args.no_accuracy else corpus.clean_items(args.limit)
    names = sorted(rig.SERVERS) if args.server == "both" else [args.server]
    print("listener: %s; stock decoder: %s" % (args.harkline, " ".join(paths.STOCK)))
    for name in names:
        run_server(name, args, utterances)


if __name__ == "__main__":
    main()
