"""harkline stream mode while the microphone changes under it: another default source, the source
unplugged and plugged back, the source suspended and resumed. Runs against a private PulseAudio
or PipeWire (HARKLINE_TEST_AUDIO picks which)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402
from test_harkline_stream import Captions  # noqa: E402

BEFORE = "please call me back when you get this message"
AFTER = "we will meet at the office tomorrow morning"
ELSEWHERE = "can you hear me now"


class DeviceChanges(unittest.TestCase):
    def setUp(self):
        self.audio = rig.audio_server().start()
        self.addCleanup(self.audio.stop)
        self.captions = Captions(self.audio.env())
        self.addCleanup(self.captions.stop)
        self.assertTrue(rig.wait_until(lambda: self.audio.recording_sources() == ["mic"], 20),
                        "harkline never opened the microphone")
        # Captions flow before the change; a fresh decoder's first utterance is its worst, so
        # only the words said after the change are checked.
        self.say(BEFORE, "mic", finals=1, check=False)

    def say(self, sentence, source, finals, check=True):
        self.audio.play(rig.speech(sentence, self.audio.dir) + rig.noise(3.0, seed=5), source)
        self.assertTrue(rig.wait_until(lambda: len(self.captions.finals()) >= finals, 30),
                        self.captions.lines)
        if not check:
            return
        # Loose enough for the recogniser's bad days with one sentence, tight enough that the
        # words of another sentence (these share none) or of noise fail it.
        self.assertLessEqual(rig.word_error_rate(sentence, self.captions.finals()[-1][2:]), 0.75,
                             self.captions.lines)

    def records_from(self, source):
        self.assertTrue(rig.wait_until(lambda: self.audio.recording_sources() == [source], 10),
                        "capture is on %s, not %s" % (self.audio.recording_sources(), source))

    def assert_goes_on_and_ends_cleanly(self):
        self.assertIsNone(self.captions.process.poll(), "harkline ended by itself")
        self.captions.close_stdin()
        self.assertEqual(self.captions.wait(10), 0)
        self.assertFalse(any(line.startswith("E:") for line in self.captions.lines),
                         self.captions.lines)
        self.assertEqual(self.captions.err, b"")

    def test_captions_follow_a_new_default_source(self):
        self.audio.add_source("headset")
        self.audio.set_default_source("headset")
        self.records_from("headset")
        # The old source has speech queued: a capture left on it would caption the wrong words.
        self.audio.play(rig.speech(ELSEWHERE, self.audio.dir) * 2, "mic")
        self.say(AFTER, "headset", finals=2)
        self.assert_goes_on_and_ends_cleanly()

    def test_captions_resume_when_an_unplugged_source_comes_back(self):
        self.audio.remove_source("mic")
        self.assertTrue(rig.wait_until(lambda: "mic" not in self.audio.recording_sources(), 10))
        self.audio.add_source("mic", default=True)
        self.records_from("mic")
        self.say(AFTER, "mic", finals=2)
        self.assert_goes_on_and_ends_cleanly()

    def test_captions_go_on_after_the_source_is_suspended_and_resumed(self):
        # PulseAudio stops the data while suspended; PipeWire ignores a suspend of a source in
        # use, and then this checks that captions simply go on.
        self.audio.suspend_source("mic", True)
        self.audio.suspend_source("mic", False)
        self.say(AFTER, "mic", finals=2)
        self.assert_goes_on_and_ends_cleanly()


if __name__ == "__main__":
    unittest.main()
