"""harkline one-shot mode, run as shipped against a private PulseAudio or PipeWire fed with
espeak-ng speech (HARKLINE_TEST_AUDIO picks which)."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402

HARKLINE = os.environ.get("HARKLINE_BIN", "harkline")
SENTENCE = "please call me back when you get this message"
# What the check is for is that the sentence, and all of it, comes back as the one result line;
# how well it is recognised is the benchmarks' business. A fresh decoder hears it as "please call
# me mad when you get this message" in most runs. With the playback starting a little earlier or
# later against the capture, and more often on a loaded machine, up to six of its nine words go
# ("please tell me where where you get this message", "please call we knew that this message",
# "please call me the menu get a man did"), but the words still span the sentence. Losing its
# second half ("please call me back") leaves four words; another sentence, or noise heard as
# words, gets nearly all nine wrong.
MOST_ERRORS = 6
FEWEST_WORDS = 7


def start(pulse_env, *args):
    return subprocess.Popen([HARKLINE, *args], env=pulse_env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class OneShotWithSpeech(unittest.TestCase):
    def setUp(self):
        self.pulse = rig.audio_server().start()
        self.addCleanup(self.pulse.stop)

    def listen(self, seconds, pcm):
        process = start(self.pulse.env(), str(seconds))
        self.addCleanup(process.kill)
        self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() > 0, 20),
                        "harkline never opened the microphone")
        self.pulse.play(rig.noise(0.3, seed=3) + pcm)
        return process

    def assert_is_the_sentence(self, text):
        self.assertLessEqual(rig.word_edits(SENTENCE, text)[0], MOST_ERRORS, text)
        self.assertGreaterEqual(len(rig.words(text)), FEWEST_WORDS, text)

    def test_sentence_is_transcribed(self):
        process = self.listen(6, rig.speech(SENTENCE, self.pulse.dir))
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(err, b"")
        text = out.decode()
        self.assertTrue(text.endswith("\n") and text.count("\n") == 1, repr(text))
        self.assertEqual(text, text.strip(" \t") , "result line is trimmed")
        self.assert_is_the_sentence(text)

    def test_noise_only_gives_no_transcript(self):
        process = self.listen(2, rig.noise(2.0, seed=11))
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 1)
        self.assertEqual(out, b"")
        self.assertIn(err, (b"", b"ERROR:no_speech\n"))

    def test_sounds_of_a_call_alone_are_no_speech(self):
        for name, sound in rig.call_sounds()[:2]:
            with self.subTest(name):
                process = self.listen(3, sound + rig.noise(0.5, seed=11))
                out, err = process.communicate(timeout=60)
                self.assertEqual((process.returncode, out, err), (1, b"", b"ERROR:no_speech\n"))

    def test_server_killed_after_the_speech_keeps_what_was_heard(self):
        process = self.listen(8, rig.speech(SENTENCE, self.pulse.dir))
        self.assertTrue(rig.wait_until(lambda: self.pulse.queued_seconds() == 0, 20))
        time.sleep(0.5)  # let the last buffer reach the capture
        self.pulse.kill()
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, err)
        self.assert_is_the_sentence(out.decode())

    def test_reader_gone_ends_by_sigpipe_at_the_result_line(self):
        process = self.listen(4, rig.speech(SENTENCE, self.pulse.dir))
        process.stdout.close()
        self.assertEqual(process.wait(60), -signal.SIGPIPE)
        self.assertEqual(process.stderr.read(), b"")
        process.stderr.close()


class OneShotWithoutServer(unittest.TestCase):
    def test_engine_start_failure_is_reported(self):
        with tempfile.TemporaryDirectory() as home:
            env = rig.no_server_env(home)
            began = time.monotonic()
            process = start(env, "5")
            out, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, out, err), (1, b"", b"ERROR:engine_start_failed\n"))
        self.assertLess(time.monotonic() - began, 5 * rig.TIME_SCALE,
                        "failed start must not wait for a timeout")


if __name__ == "__main__":
    unittest.main()
