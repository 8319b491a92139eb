"""harkline with long continuous speech (pauses shorter than the 1.8 s silence rule), run as
shipped against private PulseAudio servers fed in real time: the end of a long utterance must
come in time for its final text to be written. Both runs go at once to keep the wall time short."""

import os
import random
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402

HARKLINE = os.environ.get("HARKLINE_BIN", "harkline")


def continuous(seconds, seed, workdir):
    """espeak-ng sentences in a shuffled cycle, joined with pauses of 0.3 to 0.7 s, at least
    `seconds` long; with the words spoken."""
    rng = random.Random(seed)
    spoken = {s: rig.speech(s, workdir, trim=True) for s in rig.SENTENCES}
    pcm, words = bytearray(), []
    while len(pcm) < seconds * rig.BYTES_PER_SECOND:
        sentence = rng.choice(rig.SENTENCES)
        pcm += spoken[sentence] + rig.noise(rng.uniform(0.3, 0.7), seed=len(words))
        words += rig.words(sentence)
    return bytes(pcm), words


class LongSpeech(unittest.TestCase):
    def stream_run(self, pcm, outcome):
        """`harkline stream` hears `pcm`, then quiet until the final of the last utterance."""
        with rig.PulseServer() as pulse:
            process = subprocess.Popen([HARKLINE, "stream"], env=pulse.env(),
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
            lines = []
            reader = threading.Thread(
                target=lambda: lines.extend(raw.decode() for raw in process.stdout), daemon=True)
            reader.start()
            try:
                if not rig.wait_until(lambda: pulse.recording_clients() > 0, 20):
                    outcome["stream"] = "never opened the microphone"
                    return
                pulse.play(pcm)
                rig.wait_until(lambda: pulse.queued_seconds() == 0, len(pcm) / 32000 + 60)
                # The silence rule closes the last utterance within about 2.2 s, and its final
                # follows; stale finals are dropped after 2.5 s more. Wait well past both.
                rig.wait_until(lambda: lines and lines[-1].startswith("F:"), 30)
                time.sleep(0.5)
            finally:
                process.stdin.close()
                process.wait(timeout=10)
                reader.join(timeout=5)
            outcome["stream"] = lines

    def oneshot_run(self, seconds, pcm, outcome):
        with rig.PulseServer() as pulse:
            pulse.play(pcm)
            run = subprocess.run([HARKLINE, str(seconds)], env=pulse.env(), capture_output=True,
                                 text=True, timeout=seconds + 60)
            outcome["oneshot"] = run

    def test_long_utterances_end_with_their_final_text(self):
        with tempfile.TemporaryDirectory() as work:
            stream_pcm, stream_words = continuous(60, 1, work)
            oneshot_pcm, oneshot_words = continuous(63, 2, work)
        outcome = {}
        runs = [threading.Thread(target=self.stream_run, args=(stream_pcm, outcome)),
                threading.Thread(target=self.oneshot_run, args=(60, oneshot_pcm, outcome))]
        for run in runs:
            run.start()
        for run in runs:
            run.join()

        # Given 60 s of speech with short pauses, then quiet: every partial caption is closed by
        # a final one, and the finals hold most of what was said.
        lines = outcome["stream"]
        self.assertIsInstance(lines, list, lines)
        self.assertTrue(lines and lines[-1].startswith("F:"), lines[-3:])
        heard = [w for line in lines if line.startswith("F:") for w in rig.words(line[2:])]
        self.assertGreater(len(heard), 0.6 * len(stream_words),
                           "%d of %d words in F lines" % (len(heard), len(stream_words)))

        # Given 60 s of listening to speech that goes on to its end: the transcription is
        # printed, and it holds most of what was said in that time.
        run = outcome["oneshot"]
        self.assertEqual(run.returncode, 0, run.stderr)
        said = oneshot_words[: int(len(oneshot_words) * 60 / 63)]
        self.assertGreater(len(rig.words(run.stdout)), 0.6 * len(said), run.stdout)


if __name__ == "__main__":
    unittest.main()
