"""harkline stream mode, run as shipped against a private PulseAudio or PipeWire fed in real time
(HARKLINE_TEST_AUDIO picks which)."""

import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402

HARKLINE = os.environ.get("HARKLINE_BIN", "harkline")
SENTENCES = [
    "please call me back when you get this message",
    "we will meet at the office tomorrow morning",
    "can you hear me now",
]


class Captions:
    """A running `harkline stream` whose lines are collected as they come."""

    def __init__(self, env, read=True):
        self.child = rig.Child([HARKLINE, "stream"], env, stderr=subprocess.PIPE, read=read,
                               keep_newlines=True)
        self.process = self.child.process
        self.err = b""

    @property
    def lines(self):
        return [text for _, text in self.child.lines]

    @property
    def times(self):
        """When each line came, by time.monotonic()."""
        return [at for at, _ in self.child.lines]

    def finals(self):
        return [line for line in self.lines if line.startswith("F:")]

    def close_stdin(self):
        return self.child.close_stdin()

    def wait(self, timeout):
        status = self.process.wait(timeout=timeout)
        self.child.end(0)
        self.err = self.child.stderr
        return status

    def stop(self):
        self.child.kill()
        self.err = self.child.stderr
        self.child.close()


class StreamWithServer(unittest.TestCase):
    def setUp(self):
        self.pulse = rig.audio_server().start()
        self.addCleanup(self.pulse.stop)

    def captions(self):
        captions = Captions(self.pulse.env())
        self.addCleanup(captions.stop)
        self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() > 0, 20),
                        "harkline never opened the microphone")
        return captions

    def assert_protocol(self, lines):
        for line in lines:
            self.assertTrue(line.endswith("\n") and line.count("\n") == 1, repr(line))
            self.assertTrue(line[:2] in ("P:", "F:", "E:"), repr(line))
            self.assertEqual(line[2:], line[2:].strip(" \t") if line[2:] != "\n" else line[2:])

    def test_utterances_give_partials_and_one_final_each_then_stdin_ends_it(self):
        captions = self.captions()
        for sentence in SENTENCES:
            self.pulse.play(rig.speech(sentence, self.pulse.dir) + rig.noise(3.0, seed=5))
        self.assertTrue(rig.wait_until(lambda: len(captions.finals()) >= len(SENTENCES), 60),
                        captions.lines)
        time.sleep(0.5)
        closed = captions.close_stdin()
        self.assertEqual(captions.wait(10), 0)
        self.assertLess(time.monotonic() - closed, 2.0)
        self.assertEqual(captions.err, b"")
        self.assert_protocol(captions.lines)
        finals = captions.finals()
        self.assertEqual(len(finals), len(SENTENCES), captions.lines)
        for sentence, final in zip(SENTENCES, finals):
            self.assertLessEqual(rig.word_error_rate(sentence, final[2:]), 0.5, final)
        first_final = captions.lines.index(finals[0])
        self.assertTrue(any(line.startswith("P:") for line in captions.lines[:first_final]),
                        "partials must come while the first sentence is spoken")

    def test_a_room_that_gets_louder_between_sentences_is_no_caption(self):
        # The noise rises 12 dB between two sentences and stays up: a rise like the start of
        # speech, which the recogniser makes words of while its normalisation lags.
        captions = self.captions()
        first = rig.speech(SENTENCES[0], self.pulse.dir) + rig.noise(3.0, seed=5)
        level = 4 * rig.NOISE_LEVEL
        louder = rig.noise(6.0, level=level, seed=9)
        second = rig.speech(SENTENCES[1], self.pulse.dir)
        count = len(second) // 2
        mixed = [max(-32768, min(32767, a + b)) for a, b in zip(
            struct.unpack("<%dh" % count, second),
            struct.unpack("<%dh" % count, rig.noise(count / rig.RATE, level=level, seed=10)))]
        played = self.pulse.play(first + louder + struct.pack("<%dh" % count, *mixed)
                                 + rig.noise(3.0, level=level, seed=11))
        second_starts = played + (len(first) + len(louder)) / (2 * rig.RATE)
        self.assertTrue(rig.wait_until(lambda: len(captions.finals()) >= 2, 60), captions.lines)
        time.sleep(1.0)
        captions.close_stdin()
        self.assertEqual(captions.wait(10), 0)
        finals = captions.finals()
        self.assertEqual(len(finals), 2, captions.lines)
        # Words made of the louder room must not lead the second sentence's text either. (How
        # well the rest of either sentence is heard varies from run to run on a loaded machine, in
        # every build: a core shared by three decoders can cost most of a noisy sentence's words.
        # Not what this test is about.)
        self.assertNotEqual(finals[0][2:].strip(), "", captions.lines)
        self.assertEqual(rig.words(finals[1][2:])[:1], rig.words(SENTENCES[1])[:1], captions.lines)
        self.assertGreater(captions.times[captions.lines.index(finals[1])], second_starts)
        first_final = captions.lines.index(finals[0])
        in_the_louder_room = [line for line, at in zip(captions.lines[first_final + 1:],
                                                       captions.times[first_final + 1:])
                              if at < second_starts]
        self.assertEqual(in_the_louder_room, [], captions.lines)

    def test_a_room_that_gets_louder_right_after_a_sentence_does_not_hold_it_open(self):
        # Hiss 15 dB louder than the room starts 1.1 s after the sentence, inside its task, and
        # stays. The recogniser makes words of it ("if"); shown as partials, they would keep the
        # sentence open for as long again, and the next words would run into it.
        captions = self.captions()
        self.pulse.play(rig.speech(SENTENCES[2], self.pulse.dir) + rig.noise(3.0, seed=5))
        self.assertTrue(rig.wait_until(lambda: len(captions.finals()) >= 1, 60), captions.lines)
        sentence = rig.speech(SENTENCES[0], self.pulse.dir, trim=True) + rig.noise(1.1, seed=6)
        played = self.pulse.play(sentence + rig.noise(6.0, level=0.055, seed=9))
        louder_starts = played + len(sentence) / (2 * rig.RATE)
        self.assertTrue(rig.wait_until(lambda: self.pulse.queued_seconds() == 0, 60))
        time.sleep(1.0)
        captions.close_stdin()
        self.assertEqual(captions.wait(10), 0)
        finals = captions.finals()
        self.assertEqual(len(finals), 2, captions.lines)
        self.assertLessEqual(rig.word_error_rate(SENTENCES[0], finals[1][2:]), 0.5, captions.lines)
        in_the_louder_room = [line for line, at in zip(captions.lines, captions.times)
                              if line.startswith("P:") and at > louder_starts + 0.3]
        self.assertEqual(in_the_louder_room, [], captions.lines)

    def test_sounds_of_a_call_that_are_no_speech_draw_no_line(self):
        captions = self.captions()
        for _, sound in rig.call_sounds():
            self.pulse.play(sound + rig.noise(2.0, seed=3))
        self.assertTrue(rig.wait_until(lambda: self.pulse.queued_seconds() == 0, 60))
        time.sleep(3.0)  # the longest the last of them could take to become a line
        self.assertEqual(captions.lines, [])
        self.pulse.play(rig.speech(SENTENCES[2], self.pulse.dir) + rig.noise(3.0, seed=5))
        self.assertTrue(rig.wait_until(lambda: captions.finals(), 60), captions.lines)

    def test_lines_written_to_stdin_change_nothing(self):
        captions = self.captions()
        for _ in range(20):
            captions.process.stdin.write(b"anything at all\n")
            captions.process.stdin.flush()
        time.sleep(0.5)
        self.assertIsNone(captions.process.poll())
        captions.close_stdin()
        self.assertEqual(captions.wait(10), 0)
        self.assertEqual(captions.lines, [])

    def test_stdin_closed_at_start_ends_right_after_start_up(self):
        process = subprocess.run([HARKLINE, "stream"], env=self.pulse.env(),
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual((process.returncode, process.stdout, process.stderr), (0, b"", b""))

    def test_server_lost_gives_up_by_the_failure_rule_and_keeps_what_was_said(self):
        captions = self.captions()
        self.pulse.play(rig.speech(SENTENCES[0], self.pulse.dir) + rig.noise(3.0, seed=5))
        self.assertTrue(rig.wait_until(lambda: captions.finals(), 60), captions.lines)
        self.pulse.kill()
        self.assertEqual(captions.wait(30), 1)
        self.assertEqual(captions.lines[-1], "E:recognition_failed_1700\n")
        self.assertEqual(len(captions.finals()), 1)
        self.assertEqual(captions.err, b"")

    def test_server_back_within_a_second_lets_captions_go_on(self):
        captions = self.captions()
        self.pulse.play(rig.speech(SENTENCES[0], self.pulse.dir) + rig.noise(3.0, seed=5))
        self.assertTrue(rig.wait_until(lambda: captions.finals(), 60), captions.lines)
        self.pulse.kill()
        time.sleep(1.0)
        self.pulse.restart()
        self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() > 0, 10),
                        "capture did not reconnect")
        self.pulse.play(rig.speech(SENTENCES[2], self.pulse.dir) + rig.noise(3.0, seed=6))
        self.assertTrue(rig.wait_until(lambda: len(captions.finals()) >= 2, 30), captions.lines)
        self.assertIsNone(captions.process.poll())
        self.assertLessEqual(rig.word_error_rate(SENTENCES[2], captions.finals()[1][2:]), 0.5,
                             captions.lines)
        captions.close_stdin()
        self.assertEqual(captions.wait(10), 0)
        self.assertFalse(any(line.startswith("E:") for line in captions.lines), captions.lines)


    def test_stdin_closed_at_any_moment_of_start_up_ends_with_status_zero(self):
        """Closed at once, while the decoder loads, just as the microphone opens, and at random
        moments around those, with speech playing: status 0, whole lines only, no thread left."""
        seed = int(os.environ.get("HARKLINE_TEST_SEED", time.time_ns() % 100000))
        moments = ["at once", "capture open"] + sorted(
            random.Random(seed).uniform(0, 1.5) for _ in range(6))
        self.pulse.play(rig.speech(SENTENCES[2], self.pulse.dir) * 6)
        seen_before = seen_after = 0
        for moment in moments:
            with self.subTest(moment=moment, seed=seed):
                captions = Captions(self.pulse.env())
                self.addCleanup(captions.stop)
                if moment == "capture open":
                    self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() > 0,
                                                   20))
                elif moment != "at once":
                    time.sleep(moment)
                threads = rig.threads_of(captions.process.pid)
                if self.pulse.recording_clients() > 0:
                    seen_after += 1
                else:
                    seen_before += 1
                captions.close_stdin()
                self.assertEqual(captions.wait(30), 0)
                self.assertEqual(captions.err, b"")
                self.assert_protocol(captions.lines)
                self.assertFalse(any(line.startswith("E:") for line in captions.lines))
                self.assertEqual(rig.alive(threads), [], "threads outlived the process")
                self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() == 0, 10))
        self.assertGreater(seen_before, 0, "no close fell before the microphone opened")
        self.assertGreater(seen_after, 0, "no close fell after the microphone opened")

    def test_reader_gone_ends_by_sigpipe_with_every_thread(self):
        captions = Captions(self.pulse.env(), read=False)
        self.addCleanup(captions.stop)
        self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() > 0, 20))
        threads = rig.threads_of(captions.process.pid)
        self.assertGreater(len(threads), 1)
        captions.process.stdout.close()
        self.pulse.play(rig.speech(SENTENCES[0], self.pulse.dir) + rig.noise(3.0, seed=5))
        self.assertEqual(captions.wait(30), -signal.SIGPIPE)
        self.assertEqual(captions.err, b"")
        self.assertEqual(rig.alive(threads), [], "threads outlived the process")
        self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() == 0, 10),
                        "the capture stream was left open")


class StreamWithoutServer(unittest.TestCase):
    def test_engine_start_failure_is_one_line_and_status_one(self):
        with tempfile.TemporaryDirectory() as home:
            env = rig.no_server_env(home)
            process = subprocess.run([HARKLINE, "stream"], env=env, stdin=subprocess.PIPE,
                                     capture_output=True, timeout=60)
        self.assertEqual((process.returncode, process.stdout, process.stderr),
                         (1, b"E:engine_start_failed\n", b""))


if __name__ == "__main__":
    unittest.main()
