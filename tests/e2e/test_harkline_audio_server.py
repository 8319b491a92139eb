"""harkline against audio servers that misbehave or differ from the plain test server: one that
accepts the connection and never answers, an unusable runtime folder, a 48 kHz source (on the
server HARKLINE_TEST_AUDIO picks)."""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402

HARKLINE = os.environ.get("HARKLINE_BIN", "harkline")
SENTENCE = "please call me back when you get this message"


class SilentServer:
    """A Unix socket that accepts every connection and never says a word."""

    def __init__(self, path):
        self.path = path
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(path)
        self._listener.listen(16)
        self._held = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            self._held.append(connection)

    def close(self):
        self._listener.shutdown(socket.SHUT_RDWR)
        self._listener.close()
        for connection in self._held:
            connection.close()


# These two start no audio server: the PulseAudio run covers them.
NO_SERVER = unittest.skipIf(rig.audio_server_name() != "pulse",
                            "starts no audio server; the run against PulseAudio covers it")


def run(env, args, stdin=subprocess.DEVNULL, timeout=60):
    """Runs harkline to its end; returns (status, stdout, stderr, seconds taken)."""
    began = time.monotonic()
    process = subprocess.run([HARKLINE, *args], env=env, stdin=stdin, capture_output=True,
                             timeout=timeout)
    return process.returncode, process.stdout, process.stderr, time.monotonic() - began


@NO_SERVER
class SilentAudioServer(unittest.TestCase):
    """Connecting is bounded, and the run's own deadlines hold while it waits."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="harkline-silent-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.home]))
        self.server = SilentServer(os.path.join(self.home, "native"))
        self.addCleanup(self.server.close)
        self.env = rig.no_server_env(self.home)
        self.env["PULSE_SERVER"] = "unix:" + self.server.path

    def test_each_mode_ends_on_time(self):
        # (arguments, stdin, status, stdout, stderr, at most this many seconds)
        cases = [
            (["3"], subprocess.DEVNULL, 1, b"", b"ERROR:engine_start_failed\n", 12),
            (["nan"], subprocess.DEVNULL, 1, b"", b"", 4),
            (["stream"], subprocess.PIPE, 1, b"E:engine_start_failed\n", b"", 12),
        ]
        for args, stdin, status, out, err, bound in cases:
            with self.subTest(args=args):
                got = run(self.env, args, stdin=stdin)
                self.assertEqual(got[:3], (status, out, err))
                self.assertLess(got[3], bound * rig.TIME_SCALE)


@NO_SERVER
class UnusableRuntimeFolder(unittest.TestCase):
    """The client library's own complaint about the folder never reaches standard error."""

    def test_only_our_own_line_is_written(self):
        with tempfile.TemporaryDirectory() as home:
            blocker = os.path.join(home, "not-a-folder")
            with open(blocker, "w") as f:
                f.write("in the way\n")
            base = rig.no_server_env(home)
            for name in ("PULSE_SERVER", "DISPLAY", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR"):
                base.pop(name, None)
            for variable in ("PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR"):
                env = dict(base, **{variable: blocker})
                for args, stdin, out, err in [
                        (["stream"], subprocess.PIPE, b"E:engine_start_failed\n", b""),
                        (["2"], subprocess.DEVNULL, b"", b"ERROR:engine_start_failed\n")]:
                    with self.subTest(variable=variable, args=args):
                        self.assertEqual(run(env, args, stdin=stdin)[:3], (1, out, err))


class SourceAt48Kilohertz(unittest.TestCase):
    def test_captures_at_the_source_rate_and_gives_captions(self):
        with rig.audio_server(rate=48000) as pulse:
            captions = subprocess.Popen([HARKLINE, "stream"], env=pulse.env(),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
            self.addCleanup(captions.kill)
            self.assertTrue(rig.wait_until(lambda: pulse.recording_clients() > 0, 20),
                            "harkline never opened the microphone")
            outputs = subprocess.run(["pactl", "list", "source-outputs"], env=pulse.env(),
                                     capture_output=True, text=True).stdout
            self.assertIn("s16le 1ch 48000Hz", outputs)
            pulse.play(rig.speech(SENTENCE, pulse.dir) + rig.noise(3.0, seed=5))
            lines = []
            for raw in captions.stdout:
                lines.append(raw.decode())
                if raw.startswith(b"F:"):
                    break
            captions.stdin.close()
            self.assertEqual(captions.wait(10), 0)
            self.assertEqual(captions.stderr.read(), b"")
            captions.stdout.close()
            captions.stderr.close()
        self.assertTrue(lines and lines[-1].startswith("F:"), lines)
        self.assertTrue(any(line.startswith("P:") for line in lines), lines)
        self.assertLessEqual(rig.word_error_rate(SENTENCE, lines[-1][2:]), 0.5, lines)


if __name__ == "__main__":
    unittest.main()
