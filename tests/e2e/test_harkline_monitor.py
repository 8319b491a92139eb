"""harkline captioning what a sink plays: the parent names the sink's monitor as the source, the
server's own player (paplay on PulseAudio, pw-play on PipeWire) plays into a null sink `call`,
and the microphone says something else meanwhile. Runs against a private PulseAudio or PipeWire
(HARKLINE_TEST_AUDIO picks which)."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402
from test_harkline_stream import Captions  # noqa: E402

HARKLINE = os.environ.get("HARKLINE_BIN", "harkline")
MONITOR = "call.monitor"
# The far side and the near side share no word; each list holds words of its sentence that the
# other's captions must never hold.
FAR = "i will send you the report by friday"
FAR_WORDS = {"send", "report", "friday"}
NEAR = "please call me back when you get this message"
NEAR_WORDS = {"please", "call", "back", "message"}
LATER = "we will meet at the office tomorrow morning"
# Loose enough for the recogniser's bad days with one sentence heard between digital silence,
# tight enough that another sentence or silence heard as words fails it.
MOST_ERRORS = 0.75


def captions_hold(lines, vocabulary):
    return sorted(vocabulary & set(rig.words(" ".join(line[2:] for line in lines))))


class MonitorOfASink(unittest.TestCase):
    def setUp(self):
        self.audio = rig.audio_server().start()
        self.addCleanup(self.audio.stop)
        self.audio.add_sink("call")

    def stream(self, source=MONITOR, opens=None):
        """`harkline stream` on `source`, once the server records it from `opens` (`source`
        unless given)."""
        captions = Captions(self.audio.source_env(source))
        self.addCleanup(captions.stop)
        opens = opens or source
        self.assertTrue(rig.wait_until(lambda: opens in self.audio.recording_sources(), 20),
                        "harkline never opened %s: %s" % (opens, self.audio.recording_sources()))
        return captions

    def play(self, sentence, name="played"):
        player, _ = self.audio.play_into("call", rig.speech(sentence, self.audio.dir), name)
        self.addCleanup(player.kill)
        return player

    def say_on_mic(self, sentence, times=1):
        self.audio.play(rig.speech(sentence, self.audio.dir) * times + rig.noise(3.0, seed=5))

    def one_shot(self, seconds):
        """`harkline SECONDS` on the monitor, once the server records it."""
        process = subprocess.Popen([HARKLINE, str(seconds)], env=self.audio.source_env(MONITOR),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        self.assertTrue(rig.wait_until(lambda: MONITOR in self.audio.recording_sources(), 20),
                        "harkline never opened the monitor")
        return process

    def wait_finals(self, captions, count, bound=40):
        self.assertTrue(rig.wait_until(lambda: len(captions.finals()) >= count, bound),
                        captions.lines)

    def assert_heard(self, sentence, line):
        self.assertLessEqual(rig.word_error_rate(sentence, line[2:]), MOST_ERRORS, line)

    def assert_goes_on_and_ends_cleanly(self, captions):
        self.assertIsNone(captions.process.poll(), "harkline ended by itself")
        captions.close_stdin()
        self.assertEqual(captions.wait(10), 0)
        self.assertFalse(any(line.startswith("E:") for line in captions.lines), captions.lines)
        self.assertEqual(captions.err, b"")

    def test_stream_captions_what_the_sink_plays_and_not_the_microphone(self):
        captions = self.stream()
        self.say_on_mic(NEAR, times=2)
        self.play(FAR)
        self.wait_finals(captions, 1)
        self.assert_heard(FAR, captions.finals()[0])
        self.assertTrue(any(line.startswith("P:") for line in captions.lines), captions.lines)
        self.assertEqual(captions_hold(captions.lines, NEAR_WORDS), [], captions.lines)
        self.assertEqual(self.audio.recording_sources(), [MONITOR])
        self.assert_goes_on_and_ends_cleanly(captions)

    def test_one_shot_transcribes_what_the_sink_plays(self):
        process = self.one_shot(8)
        self.say_on_mic(NEAR, times=2)
        self.play(FAR)
        out, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, err), (0, b""))
        text = out.decode()
        self.assertEqual(text.count("\n"), 1, repr(text))
        self.assertLessEqual(rig.word_error_rate(FAR, text), MOST_ERRORS, text)
        self.assertEqual(captions_hold(["F:" + text], NEAR_WORDS), [], text)

    def test_a_minute_with_nothing_playing_gives_no_line_then_speech_is_captioned(self):
        """Given a sink's monitor that gives exact zeros for 60 s (and a one-shot run listening
        to it all that time), then no line comes; speech played afterwards is still captioned,
        so the silence was heard and not missed."""
        captions = self.stream()
        one_shot = subprocess.Popen([HARKLINE, "60"], env=self.audio.source_env(MONITOR),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        self.addCleanup(one_shot.kill)
        self.assertTrue(rig.wait_until(lambda: self.audio.recording_sources() == [MONITOR] * 2,
                                       20), self.audio.recording_sources())
        out, err = one_shot.communicate(timeout=120)
        self.assertEqual((one_shot.returncode, out), (1, b""))
        self.assertIn(err, (b"", b"ERROR:no_speech\n"))
        self.assertEqual(captions.lines, [])
        self.play(FAR)
        self.wait_finals(captions, 1)
        self.assert_heard(FAR, captions.finals()[0])
        self.assert_goes_on_and_ends_cleanly(captions)

    def soft(self, text, name):
        """`text` by espeak-ng with nothing mixed in, its peaks 23 dB under full scale: a quiet
        far side, with the monitor's exact zeros before and after it."""
        wav = os.path.join(self.audio.dir, name + "-voice.wav")
        subprocess.run(["espeak-ng", "-v", "en-us", "-w", wav, text], check=True)
        return subprocess.run(["sox", wav, "-r", str(rig.RATE), "-c", "1", "-b", "16", "-e",
                               "signed-integer", "-t", "raw", "-", "gain", "-n", "-23"],
                              capture_output=True, check=True).stdout

    def test_a_soft_reply_between_zeros_is_captioned(self):
        """Given a one-word reply 20 dB down with exact zeros before and after it on the monitor,
        then stream mode gives it an F line, and a one-shot run ends with its text rather than
        no_speech: between zeros there is no room to rise over."""
        reply = self.soft("no", "reply")
        captions = self.stream()
        player, _ = self.audio.play_into("call", reply, "reply")
        self.addCleanup(player.kill)
        self.wait_finals(captions, 1, bound=20)
        self.assertNotEqual(captions.finals()[0], "F:", captions.lines)
        self.assert_goes_on_and_ends_cleanly(captions)

        process = self.one_shot(5)
        time.sleep(0.5)
        again, _ = self.audio.play_into("call", reply, "again")
        self.addCleanup(again.kill)
        out, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, err), (0, b""), out)
        self.assertEqual(out.decode().count("\n"), 1, out)
        self.assertNotEqual(out.strip(), b"")

    def test_sink_removed_and_added_again_resumes_on_its_monitor_only(self):
        """Given the sink unplugged while captioning, then the server's move of the stream to
        another source (the microphone on PulseAudio, the default sink's monitor on PipeWire) is
        lost input: the microphone's words are never captioned, and once the sink is back the
        capture is on its monitor again."""
        captions = self.stream()
        self.play(FAR)
        self.wait_finals(captions, 1)
        self.audio.remove_sink("call")
        self.say_on_mic(NEAR, times=2)
        self.assertTrue(rig.wait_until(lambda: MONITOR not in self.audio.recording_sources(), 10))
        self.audio.add_sink("call")
        self.assertTrue(rig.wait_until(lambda: self.audio.recording_sources() == [MONITOR], 10),
                        "capture is on %s" % self.audio.recording_sources())
        self.play(LATER, "later")
        self.wait_finals(captions, 2)
        self.assert_heard(LATER, captions.finals()[-1])
        self.assertEqual(captions_hold(captions.lines, NEAR_WORDS), [], captions.lines)
        self.assert_goes_on_and_ends_cleanly(captions)

    def test_sink_removed_for_good_ends_by_the_failure_rule(self):
        captions = self.stream()
        self.play(FAR)
        self.wait_finals(captions, 1)
        self.audio.remove_sink("call")
        self.say_on_mic(NEAR, times=3)
        self.assertEqual(captions.wait(40), 1)
        self.assertEqual(captions.lines[-1], "E:recognition_failed_1700\n")
        self.assertEqual(len(captions.finals()), 1, captions.lines)
        self.assertEqual(captions_hold(captions.lines, NEAR_WORDS), [], captions.lines)
        self.assertEqual(captions.err, b"")

    def test_a_source_the_server_lacks_fails_to_start(self):
        # PulseAudio refuses the name; PipeWire records its default source or the default
        # sink's monitor instead, and the program sees that the name was not honoured.
        for source in ("nosuch", "nosuch.monitor"):
            for args, stdin, out, err in [
                    (["stream"], subprocess.PIPE, b"E:engine_start_failed\n", b""),
                    (["3"], subprocess.DEVNULL, b"", b"ERROR:engine_start_failed\n")]:
                with self.subTest(source=source, args=args):
                    began = time.monotonic()
                    process = subprocess.run([HARKLINE, *args],
                                             env=self.audio.source_env(source), stdin=stdin,
                                             capture_output=True, timeout=60)
                    self.assertEqual((process.returncode, process.stdout, process.stderr),
                                     (1, out, err))
                    self.assertLess(time.monotonic() - began, 12 * rig.TIME_SCALE)

    def test_the_default_monitor_alias_as_each_server_takes_it(self):
        # PulseAudio records the default sink's monitor; PipeWire's Pulse server records the
        # microphone for it, which the program refuses.
        default_monitor = self.audio.pactl("get-default-sink").stdout.strip() + ".monitor"
        if rig.audio_server_name() == "pulse":
            captions = self.stream("@DEFAULT_MONITOR@", opens=default_monitor)
            self.assertEqual(self.audio.recording_sources(), [default_monitor])
            self.assert_goes_on_and_ends_cleanly(captions)
        else:
            process = subprocess.run([HARKLINE, "stream"],
                                     env=self.audio.source_env("@DEFAULT_MONITOR@"),
                                     stdin=subprocess.PIPE, capture_output=True, timeout=60)
            self.assertEqual((process.returncode, process.stdout, process.stderr),
                             (1, b"E:engine_start_failed\n", b""))

    def test_microphone_and_monitor_side_by_side_each_caption_their_own(self):
        near = Captions(self.audio.env())
        self.addCleanup(near.stop)
        far = self.stream()
        self.assertTrue(rig.wait_until(
            lambda: sorted(self.audio.recording_sources()) == sorted(["mic", MONITOR]), 20),
            self.audio.recording_sources())
        self.say_on_mic(NEAR)
        self.play(FAR)
        self.wait_finals(near, 1)
        self.wait_finals(far, 1)
        # Each side's final holds words of its own sentence; not how well it was heard: two
        # decoders at once on a loaded machine have had bad days ("please the only movement to
        # mute the fluidity").
        self.assertNotEqual(captions_hold(near.finals()[:1], NEAR_WORDS), [], near.lines)
        self.assertNotEqual(captions_hold(far.finals()[:1], FAR_WORDS), [], far.lines)
        self.assertEqual(captions_hold(near.lines, FAR_WORDS), [], near.lines)
        self.assertEqual(captions_hold(far.lines, NEAR_WORDS), [], far.lines)
        self.assert_goes_on_and_ends_cleanly(near)
        self.assert_goes_on_and_ends_cleanly(far)


if __name__ == "__main__":
    unittest.main()
