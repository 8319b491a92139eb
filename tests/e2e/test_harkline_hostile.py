"""harkline under careless parents: a stdout pipe nobody reads, standard descriptors closed at
start, a non-blocking stdout with a slow reader, a stdout that cannot be written."""

import fcntl
import os
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402

HARKLINE = os.environ.get("HARKLINE_BIN", "harkline")
SHORT = "can you hear me now"
SENTENCES = [
    "please call me back when you get this message",
    "we will meet at the office tomorrow morning",
]


def full_pipe(nonblocking):
    """A pipe filled to capacity, so the first line written to it blocks (or meets EAGAIN when
    `nonblocking`: the flag belongs to the open pipe, which the child shares). Returns the read
    end, the write end and the bytes in it."""
    read_end, write_end = os.pipe()
    flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    filler = b""
    for chunk in (b"x" * 4096, b"x"):
        while True:
            try:
                filler += chunk[: os.write(write_end, chunk)]
            except BlockingIOError:
                break
    if not nonblocking:
        fcntl.fcntl(write_end, fcntl.F_SETFL, flags)
    return read_end, write_end, filler


def read_slowly(fd):
    """Everything up to the end of the pipe, a little at a time."""
    data = b""
    while True:
        piece = os.read(fd, 512)
        if not piece:
            return data
        data += piece
        time.sleep(0.002)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class HostileParents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pulse = rig.PulseServer().start()

    @classmethod
    def tearDownClass(cls):
        cls.pulse.stop()

    def start(self, args, **streams):
        process = subprocess.Popen([HARKLINE, *args], env=self.pulse.env(), **streams)
        self.addCleanup(self.reap, process)
        self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() > 0, 20),
                        "harkline never opened the microphone")
        return process

    def reap(self, process):
        if process.poll() is None:
            process.kill()
        process.wait(10)
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream and not stream.closed:
                stream.close()
        rig.wait_until(lambda: self.pulse.recording_clients() == 0, 10)

    def say(self, text):
        self.pulse.play(rig.noise(0.3, seed=3) + rig.speech(text, self.pulse.dir))

    def test_stdin_end_ends_a_stream_whose_reader_stopped_and_memory_stays_flat(self):
        """The very first line meets a full pipe; with speech going on for about 30 s, memory
        stays flat (utterances are still closed), and closing stdin ends it at once."""
        read_end, write_end, _ = full_pipe(nonblocking=False)
        self.addCleanup(os.close, read_end)
        process = self.start(["stream"], stdin=subprocess.PIPE, stdout=write_end,
                             stderr=subprocess.PIPE)
        os.close(write_end)
        # The longest sentences first: a decoder's working memory grows with the longest
        # utterance it has decoded (Whisper's by 7 MB at its first 8.5 s one, then no more).
        sentences = sorted(rig.SENTENCES[:6], key=len, reverse=True)
        for i, sentence in enumerate(sentences):
            self.pulse.play(rig.speech(sentence, self.pulse.dir) + rig.noise(3.0, seed=i))
        total = self.pulse.queued_seconds()
        # PocketSphinx's heap still grows over its first few utterances: 0.4 to 1.6 MB from the
        # first to the fourth in release builds, 2.1 MB once in a debug build on a loaded
        # machine. Lines or audio piling up would grow on at the audio's rate.
        self.assertTrue(rig.wait_until(lambda: self.pulse.queued_seconds() < total - 12, 40))
        early = rss_kb(process.pid)  # after the second utterance: the decoder at working size
        self.assertTrue(rig.wait_until(lambda: self.pulse.queued_seconds() == 0, 60))
        late = rss_kb(process.pid)
        with open("/proc/%d/maps" % process.pid) as maps:
            sanitized = any("libasan" in line or "libtsan" in line for line in maps)
        threads = rig.threads_of(process.pid)
        self.assertIsNone(process.poll())
        process.stdin.close()
        closed = time.monotonic()
        self.assertEqual(process.wait(10), 0)
        self.assertLess(time.monotonic() - closed, 2.0)
        self.assertEqual(process.stderr.read(), b"")
        self.assertEqual(rig.alive(threads), [], "threads outlived the process")
        if not sanitized:  # a sanitizer's quarantine and shadow memory grow on their own
            self.assertLess(late - early, 2048, "RSS grew from %d to %d kB" % (early, late))

    def test_closed_standard_descriptor_is_dev_null_and_the_run_goes_on(self):
        """Started without fd 0, 1 or 2: that number is /dev/null, not a descriptor of the
        program's own, and the transcription arrives wherever stdout is still open."""
        for closed in (0, 1, 2):
            with self.subTest(closed=closed):
                streams = {name: subprocess.PIPE for i, name in
                           enumerate(("stdin", "stdout", "stderr")) if i != closed}
                process = self.start(["3"], preexec_fn=lambda: os.close(closed), **streams)
                target = os.readlink("/proc/%d/fd/%d" % (process.pid, closed))
                self.say(SHORT)
                out, err = process.communicate(timeout=60)
                self.assertEqual(target, "/dev/null")
                self.assertEqual(process.returncode, 0, err)
                if closed != 1:
                    self.assertEqual(out.count(b"\n"), 1, out)
                    self.assertLessEqual(rig.word_error_rate(SHORT, out.decode()), 0.5, out)
                if closed != 2:
                    self.assertEqual(err, b"")

    def test_non_blocking_stdout_with_a_slow_reader_loses_no_transcription(self):
        read_end, write_end, filler = full_pipe(nonblocking=True)
        self.addCleanup(os.close, read_end)
        process = self.start(["3"], stdin=subprocess.DEVNULL, stdout=write_end,
                             stderr=subprocess.PIPE)
        os.close(write_end)
        self.say(SHORT)
        # Read only once the result line has met the full pipe: the capture is closed when the
        # listening time is over, and the result follows within the 3 s of grace.
        self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() == 0, 30))
        rig.wait_until(lambda: process.poll() is not None, 4)
        data = read_slowly(read_end)
        self.assertEqual(process.wait(10), 0, process.stderr.read())
        self.assertEqual(data[: len(filler)], filler)
        line = data[len(filler):]
        self.assertTrue(line.endswith(b"\n") and line.count(b"\n") == 1, line)
        self.assertLessEqual(rig.word_error_rate(SHORT, line.decode()), 0.5, line)

    def test_non_blocking_stdout_with_a_slow_reader_gets_every_stream_line(self):
        read_end, write_end, filler = full_pipe(nonblocking=True)
        self.addCleanup(os.close, read_end)
        process = self.start(["stream"], stdin=subprocess.PIPE, stdout=write_end,
                             stderr=subprocess.PIPE)
        os.close(write_end)
        for i, sentence in enumerate(SENTENCES):
            self.pulse.play(rig.speech(sentence, self.pulse.dir) + rig.noise(3.0, seed=i))
        # While the pipe stays full the lines meet EAGAIN; read only once it is all spoken.
        self.assertTrue(rig.wait_until(lambda: self.pulse.queued_seconds() == 0, 60))
        data = b""
        deadline = time.monotonic() + 30
        while (b"\n" + data[len(filler):]).count(b"\nF:") < len(SENTENCES) or \
                not data.endswith(b"\n"):
            waiting = deadline - time.monotonic()
            self.assertTrue(waiting > 0 and select.select([read_end], [], [], waiting)[0],
                            "lines missing: %r" % data[len(filler):])
            piece = os.read(read_end, 512)
            self.assertTrue(piece, "stdout ended early: %r" % data[len(filler):])
            data += piece
            time.sleep(0.002)
        process.stdin.close()
        self.assertEqual(process.wait(10), 0)
        self.assertEqual(data[: len(filler)], filler)
        lines = data[len(filler):].decode().splitlines(keepends=True)
        for line in lines:
            self.assertTrue(line[:2] in ("P:", "F:") and line.endswith("\n"), lines)
        finals = [line[2:] for line in lines if line.startswith("F:")]
        self.assertEqual(len(finals), len(SENTENCES), lines)
        for sentence, final in zip(SENTENCES, finals):
            self.assertLessEqual(rig.word_error_rate(sentence, final), 0.5, final)

    def test_a_transcription_that_cannot_be_written_ends_with_status_one(self):
        for case in ("/dev/full", "reader gone, SIGPIPE ignored"):
            with self.subTest(case=case):
                if case == "/dev/full":
                    stdout = os.open("/dev/full", os.O_WRONLY)
                else:
                    read_end, stdout = os.pipe()
                    os.close(read_end)
                # Python ignores SIGPIPE; without restore_signals the child inherits that.
                process = self.start(["3"], stdin=subprocess.DEVNULL, stdout=stdout,
                                     stderr=subprocess.PIPE, restore_signals=False)
                os.close(stdout)
                self.say(SHORT)
                _, err = process.communicate(timeout=60)
                self.assertEqual((process.returncode, err), (1, b""))


if __name__ == "__main__":
    unittest.main()
