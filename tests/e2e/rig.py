"""Real servers for end-to-end tests: a private PulseAudio whose default source is a pipe that a
feeder thread keeps filling at real-time pace, and speech made with espeak-ng."""

import os
import random
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
from collections import deque

RATE = 16000
BYTES_PER_SECOND = RATE * 2
NOISE_LEVEL = 0.01


# Sentences the recogniser's language model knows well enough to be a fair test.
SENTENCES = [
    "please call me back when you get this message",
    "we will meet at the office tomorrow morning",
    "i think the weather is going to be nice today",
    "can you hear me now",
    "the meeting has been moved to thursday afternoon",
    "let me share my screen with everyone",
    "could you repeat the last question please",
    "i will send you the report by friday",
    "the quick brown fox jumps over the lazy dog",
    "we need to finish the project before the end of the month",
]


def no_server_env(home):
    """An environment in which no audio server answers and none is spawned; `home` is a folder
    the caller owns."""
    conf = os.path.join(home, "client.conf")
    with open(conf, "w") as f:
        f.write("autospawn = no\n")
    return dict(os.environ, PULSE_SERVER="unix:" + os.path.join(home, "absent"),
                PULSE_CLIENTCONFIG=conf, HOME=home)


def threads_of(pid):
    """The thread ids of a running process."""
    try:
        return [int(tid) for tid in os.listdir("/proc/%d/task" % pid)]
    except FileNotFoundError:
        return []


def process_state(pid):
    """The state letter of a process or thread ("Z" once it has ended), or None once reaped."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def alive(tids):
    """Those of `tids` that still run (not a zombie)."""
    return [tid for tid in tids if process_state(tid) not in (None, "Z")]


def wait_until(predicate, timeout, step=0.02):
    """Polls `predicate` until it is true or `timeout` seconds have passed; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def noise(seconds, level=NOISE_LEVEL, seed=1):
    """White noise as 16 kHz mono s16le bytes."""
    rng = random.Random(seed)
    peak = int(32767 * level)
    count = int(seconds * RATE)
    return struct.pack("<%dh" % count, *(rng.randint(-peak, peak) for _ in range(count)))


def speech(text, workdir, voice="en-us", speed=150, trim=False):
    """`text` spoken by espeak-ng, resampled to 16 kHz mono s16le, with a little white noise mixed in:
    exact digital silence between words confuses the recogniser's front end. With `trim`, the
    silence espeak-ng leaves before and after the words is cut off."""
    wav = os.path.join(workdir, "speech.wav")
    raw = os.path.join(workdir, "speech.raw")
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", wav, text], check=True)
    effects = ["silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%",
               "reverse"] if trim else []
    subprocess.run(["sox", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer",
                    "-t", "raw", raw, *effects], check=True)
    with open(raw, "rb") as f:
        voiced = f.read()
    count = len(voiced) // 2
    samples = struct.unpack("<%dh" % count, voiced[: count * 2])
    hiss = struct.unpack("<%dh" % count, noise(count / RATE, seed=len(text)))
    mixed = (max(-32768, min(32767, s + h)) for s, h in zip(samples, hiss))
    return struct.pack("<%dh" % count, *mixed)


class PulseServer:
    """A private PulseAudio server with a pipe source as its default source. While it runs, a
    feeder writes queued audio at real-time pace, and low noise whenever the queue is empty, so a
    reader of the source never blocks."""

    def __init__(self, rate=RATE):
        self.rate = rate  # the pipe source's rate; queued audio is converted to it
        self._bps = rate * 2
        self.dir = tempfile.mkdtemp(prefix="harkline-pulse-")
        self.socket = os.path.join(self.dir, "native")
        self.fifo = os.path.join(self.dir, "mic.fifo")
        self.process = None
        self._queue = deque()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._feeder = None
        self._noise = self._at_rate(noise(1.0, seed=7))
        self._start = None
        self._written = 0
        self.log = os.path.join(self.dir, "pulse.log")

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["PULSE_SERVER"] = "unix:" + self.socket
        env["PULSE_CLIENTCONFIG"] = os.path.join(self.dir, "client.conf")
        env["PULSE_RUNTIME_PATH"] = os.path.join(self.dir, "runtime")
        env["PULSE_STATE_PATH"] = os.path.join(self.dir, "state")
        return env

    def start(self):
        with open(os.path.join(self.dir, "test.pa"), "w") as f:
            f.write(
                "load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n"
                "load-module module-null-sink sink_name=quiet\n"
                "load-module module-pipe-source source_name=mic file=%s "
                "format=s16le rate=%d channels=1\n"
                "set-default-source mic\n" % (self.socket, self.fifo, self.rate))
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        for sub in ("runtime", "state"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        env = self.env()
        env["HOME"] = self.dir
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["pulseaudio", "-n", "-F", os.path.join(self.dir, "test.pa"),
                 "--exit-idle-time=-1", "--daemonize=no", "--use-pid-file=no",
                 "--log-target=stderr", "--disallow-exit"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        ready = wait_until(lambda: self.process.poll() is None and self._answers(), 20)
        if not ready:
            self.stop()
            raise RuntimeError("private PulseAudio did not start; see " + self.log)
        self._stop.clear()
        self._feeder = threading.Thread(target=self._feed, daemon=True)
        self._feeder.start()
        return self

    def _answers(self):
        if not os.path.exists(self.fifo):
            return False
        result = subprocess.run(["pactl", "info"], env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        return result.returncode == 0

    def recording_clients(self):
        result = subprocess.run(["pactl", "list", "short", "source-outputs"], env=self.env(),
                                capture_output=True, text=True)
        return len([line for line in result.stdout.splitlines() if line.strip()])

    def play(self, pcm):
        """Queues `pcm` (16 kHz mono s16le) to be written after what is already queued. Returns the
        monotonic time at which its first byte is due to enter the pipe."""
        pcm = self._at_rate(pcm)
        with self._lock:
            ahead = sum(len(chunk) for chunk in self._queue)
            self._queue.append(pcm)
            if self._start is None:
                return time.monotonic()
            return max(time.monotonic(),
                       self._start + (self._written + ahead) / self._bps)

    def queued_seconds(self):
        with self._lock:
            return sum(len(chunk) for chunk in self._queue) / self._bps

    def _at_rate(self, pcm):
        if self.rate == RATE:
            return pcm
        raw = ["-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1"]
        return subprocess.run(["sox", *raw, "-r", str(RATE), "-", *raw, "-r", str(self.rate), "-"],
                              input=pcm, capture_output=True, check=True).stdout

    def _next_bytes(self, count):
        out = bytearray()
        with self._lock:
            while self._queue and len(out) < count:
                head = self._queue[0]
                take = head[: count - len(out)]
                out += take
                if len(take) == len(head):
                    self._queue.popleft()
                else:
                    self._queue[0] = head[len(take):]
        while len(out) < count:
            out += self._noise[: count - len(out)]
        return bytes(out)

    def _feed(self):
        try:
            fd = os.open(self.fifo, os.O_WRONLY)
        except OSError:
            return
        chunk = self._bps // 100  # 10 ms
        with self._lock:
            self._start = time.monotonic()
            self._written = 0
        try:
            while not self._stop.is_set():
                due = int((time.monotonic() - self._start) * self._bps) // 2 * 2
                if due - self._written >= chunk:
                    data = self._next_bytes(due - self._written)
                    os.write(fd, data)
                    with self._lock:
                        self._written += len(data)
                else:
                    time.sleep(0.002)
        except OSError:
            pass
        finally:
            os.close(fd)

    def restart(self):
        """Starts a new server on the same socket and pipe after kill(), as a user's session would
        after a crash."""
        self._stop.set()
        if self._feeder:
            self._feeder.join(timeout=5)
        for stale in (self.socket, self.fifo):
            if os.path.exists(stale):
                os.unlink(stale)
        return self.start()

    def kill(self):
        """Kills the server at once, as a crash would."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()

    def stop(self):
        self._stop.set()
        self.kill()
        if self._feeder:
            self._feeder.join(timeout=5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def words(text):
    return "".join(c.lower() if c.isalnum() or c in "' " else " " for c in text).split()


def word_error_rate(reference, hypothesis):
    """Word-level edit distance over the reference's length."""
    ref, hyp = words(reference), words(hypothesis)
    previous = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        current = [i] + [0] * len(hyp)
        for j, h in enumerate(hyp, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h))
        previous = current
    return previous[-1] / max(1, len(ref))
