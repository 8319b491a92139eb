"""Real servers for end-to-end tests: a private PulseAudio or PipeWire whose default source is a
pipe that a feeder thread keeps filling at real-time pace, null sinks that the server's own
player plays into, and speech made with espeak-ng."""

import array
import bisect
import fcntl
import os
import re
import random
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
from collections import deque

RATE = 16000
BYTES_PER_SECOND = RATE * 2
NOISE_LEVEL = 0.01
# How much longer than a release build the build under test may take to start (sanitizers).
TIME_SCALE = float(os.environ.get("HARKLINE_TEST_TIME_SCALE", "1"))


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


class Child:
    """A running process whose stdout lines are kept as they come, each with the monotonic time
    it came: `lines` holds (time, text) pairs, the text decoded (bad bytes replaced) and, unless
    `keep_newlines`, without its line end. stderr=subprocess.PIPE keeps the child's stderr in
    `stderr` (bytes, complete once end() has returned); read=False leaves stdout unread, a pipe
    that fills.

    Reader threads append to `lines`; any thread may read it."""

    def __init__(self, argv, env, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, read=True,
                 keep_newlines=False):
        self.process = subprocess.Popen(argv, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=stderr)
        self.pid = self.process.pid
        self.lines = []
        self.stderr = b""
        self._keep_newlines = keep_newlines
        self._threads = []
        if read:
            self._threads.append(threading.Thread(target=self._read, daemon=True))
        if stderr == subprocess.PIPE:
            self._threads.append(threading.Thread(target=self._read_stderr, daemon=True))
        for thread in self._threads:
            thread.start()

    def _read(self):
        for raw in self.process.stdout:
            text = raw.decode(errors="replace")
            self.lines.append((time.monotonic(), text if self._keep_newlines
                               else text.rstrip("\n")))

    def _read_stderr(self):
        self.stderr = self.process.stderr.read()

    def close_stdin(self):
        """Closes the child's stdin (it may have gone already); returns the monotonic time."""
        if self.process.stdin is not None:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass
        return time.monotonic()

    def end(self, timeout):
        """Waits up to `timeout` s for the child to end, then kills it, and waits for its
        readers. Returns its status and whether it ended by itself."""
        try:
            self.process.wait(timeout=max(0.0, timeout))
            own = True
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            own = False
        for thread in self._threads:
            thread.join(timeout=5)
        return self.process.returncode, own

    def kill(self):
        """Kills the child if it still runs; returns its status and False."""
        if self.process.poll() is None:
            self.process.kill()
        return self.end(5)[0], False

    def close(self):
        """Closes the pipes to and from the child; call once it has ended."""
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream is not None and not stream.closed:
                stream.close()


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


def call_sounds():
    """Sounds of a call that are no speech, each about 2 s at 16 kHz mono s16le with the room's
    noise under it: a notification's two bell notes, a whistled tune, key presses, a plucked tune.
    Each is loud enough, and voiced or syllable-like enough, to rise over the room as speech does."""
    import math
    rng = random.Random(7)

    def chime(t):
        note, since = (660, t) if t < 0.4 else (880, t - 0.4)
        return sum(math.exp(-since * 3 * p) * math.sin(2 * math.pi * note * p * since) / p
                   for p in (1.0, 2.0, 2.76, 5.4))

    def whistle_wave():
        notes = (1175, 1319, 1568, 1319, 1175, 1047, 1175, 1568)
        phase, out = 0.0, []
        for i in range(2 * RATE):
            t = i / RATE
            phase += 2 * math.pi * notes[int(t / 0.25) % 8] * (1 + 0.01 * math.sin(10 * math.pi * t)) / RATE
            out.append(math.sin(phase) * min(1.0, math.fmod(t, 0.25) * 40))
        return out

    def typing_wave():
        out = [0.0] * (2 * RATE)
        at = 0.05
        while at < 1.9:
            low = 0.0
            start = int(at * RATE)
            for i in range(int(0.012 * RATE)):
                low = 0.6 * low + rng.gauss(0, 1)
                out[start + i] += low * math.exp(-i / (0.002 * RATE))
            at += rng.uniform(0.08, 0.25)
        return out

    def tune(t):
        notes = (262, 330, 392, 523, 392, 330, 294, 247)
        note, since = notes[int(t / 0.3) % 8], math.fmod(t, 0.3)
        return sum(math.exp(-since * 6 * h) * math.sin(2 * math.pi * note * h * since) / h
                   for h in range(1, 7))

    waves = [("a chime", [chime(i / RATE) for i in range(int(1.6 * RATE))], 0.06),
             ("a whistled tune", whistle_wave(), 0.06),
             ("key presses", typing_wave(), 0.03),
             ("a plucked tune", [tune(i / RATE) for i in range(int(2.4 * RATE))], 0.08)]
    sounds = []
    for name, wave, rms in waves:
        gain = rms * 32767 / math.sqrt(sum(x * x for x in wave) / len(wave))
        count = len(wave)
        hiss = struct.unpack("<%dh" % count, noise(count / RATE, seed=count))
        mixed = (max(-32768, min(32767, int(round(x * gain)) + h)) for x, h in zip(wave, hiss))
        sounds.append((name, struct.pack("<%dh" % count, *mixed)))
    return sounds


class Feeder:
    """Writes audio into one pipe source's fifo at real-time pace: queued audio first, low noise
    (or set_filler's audio) whenever the queue is empty, so a reader of the source never blocks.
    It never runs ahead of real time: once a few graph cycles wait in the fifo, the server is
    reading nothing (no capture yet, a suspended source), and time passes without writing;
    queued audio waits for a reader instead of being lost, and nothing piles up in the fifo as
    latency for a later capture. Audio is given at 16 kHz and written at the source's `rate`.

    The bound is also the cushion against this thread being late: PipeWire's pipe source reads
    zeros from an empty fifo, and digital silence in the middle of speech harms recognition
    (PulseAudio just waits for the data). 50 ms emptied the fifo now and then with two suites
    on two busy cores; 150 ms never did."""

    BACKLOG_SECONDS = 0.15

    def __init__(self, fifo, rate=RATE):
        self.fifo = fifo
        self.rate = rate
        self._per_second = rate * 2
        self._queue = deque()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._filler = self._converted(noise(1.0, seed=7))
        self._start = None
        self._accounted = 0  # bytes of real time fed or passed since _start
        self._fills = deque(maxlen=60000)  # (monotonic time, bytes waiting in the fifo)
        self._thread = threading.Thread(target=self._feed, daemon=True)
        self._thread.start()

    def _converted(self, pcm):
        if self.rate == RATE:
            return pcm
        raw = ["-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1"]
        return subprocess.run(["sox", *raw, "-r", str(RATE), "-", *raw, "-r", str(self.rate),
                               "-"], input=pcm, capture_output=True, check=True).stdout

    def play(self, pcm):
        """Queues `pcm` (16 kHz mono s16le) after what is already queued. Returns the monotonic
        time at which its first byte is due to enter the pipe, the source being read."""
        pcm = self._converted(pcm)
        with self._lock:
            ahead = sum(len(chunk) for chunk in self._queue)
            self._queue.append(pcm)
            if self._start is None:
                return time.monotonic()
            return max(time.monotonic(),
                       self._start + (self._accounted + ahead) / self._per_second)

    def queued_seconds(self):
        with self._lock:
            return sum(len(chunk) for chunk in self._queue) / self._per_second

    def fill_at(self, when):
        """Seconds of audio that waited in the fifo, unread, at the feeder's last look before
        the monotonic time `when` (0 before its first): what a reader hears that much later than
        the audio was due. PipeWire's pipe source keeps about the bound waiting; PulseAudio's
        reads as soon as audio comes."""
        with self._lock:
            fills = list(self._fills)
        at = bisect.bisect_right(fills, (when, float("inf")))
        return fills[at - 1][1] / self._per_second if at else 0.0

    def set_filler(self, pcm):
        """Makes `pcm` (16 kHz mono s16le, repeated) what is written whenever the queue is empty,
        in place of the low noise: exact zeros, as a noise-gated microphone gives, or a room's
        own hiss."""
        converted = self._converted(pcm)
        with self._lock:
            self._filler = converted

    def _next_bytes(self, count):
        out = bytearray()
        with self._lock:
            filler = self._filler
            while self._queue and len(out) < count:
                head = self._queue[0]
                take = head[: count - len(out)]
                out += take
                if len(take) == len(head):
                    self._queue.popleft()
                else:
                    self._queue[0] = head[len(take):]
        while len(out) < count:
            offset = (self._accounted + len(out)) % len(filler)
            out += filler[offset: offset + count - len(out)]
        return bytes(out)

    def _feed(self):
        try:
            fd = os.open(self.fifo, os.O_WRONLY)
        except OSError:
            return
        os.set_blocking(fd, False)
        chunk = self._per_second // 100  # 10 ms
        backlog = int(self.BACKLOG_SECONDS * self._per_second) // 2 * 2
        waiting = array.array("i", [0])
        with self._lock:
            self._start = time.monotonic()
            self._accounted = 0
        try:
            while not self._stop.is_set():
                due = int((time.monotonic() - self._start) * self._per_second) // 2 * 2
                if due - self._accounted < chunk:
                    time.sleep(0.002)
                    continue
                fcntl.ioctl(fd, termios.FIONREAD, waiting)
                # Whole writes below the bound: with the reader's pace equal to ours, the fill
                # settles under it after at most a few skipped turns and stays there.
                if waiting[0] < backlog:
                    data = self._next_bytes(due - self._accounted)
                    try:
                        os.write(fd, data)
                    except BlockingIOError:
                        pass
                with self._lock:
                    self._accounted = due
                    self._fills.append((time.monotonic(), waiting[0]))
        except OSError:  # the server has gone
            pass
        finally:
            os.close(fd)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)


class AudioServer:
    """What both private servers share: pipe sources loaded through the Pulse protocol, each
    with its own feeder; `mic` is the default source, and a null sink `quiet` is where capture
    streams go while no pipe source is left. Audio is given at 16 kHz; `rate` is the rate of
    the pipe sources the server reads."""

    name = None

    def __init__(self, rate=RATE):
        self.rate = rate
        self.dir = tempfile.mkdtemp(prefix="harkline-%s-" % self.name)
        self.feeders = {}
        self.modules = {}

    def env(self, base=None):
        raise NotImplementedError

    def pactl(self, *args, check=True):
        result = subprocess.run(["pactl", *args], env=self.env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise RuntimeError("pactl %s: %s" % (" ".join(args), result.stderr.strip()))
        return result

    def _answers(self):
        return self.pactl("info", check=False).returncode == 0

    def _wait_answer(self, processes, log):
        ready = wait_until(lambda: all(p.poll() is None for p in processes) and self._answers(),
                           20)
        if not ready:
            self.stop()
            raise RuntimeError("private %s did not start; see %s" % (self.name, log))

    def add_source(self, source, default=False):
        """Loads a pipe source named `source` and starts its feeder; with `default`, makes it
        the default source."""
        fifo = os.path.join(self.dir, source + ".fifo")
        index = self.pactl("load-module", "module-pipe-source", "source_name=" + source,
                           "file=" + fifo, "format=s16le", "rate=%d" % self.rate,
                           "channels=1").stdout.strip()
        self.modules[source] = index
        wait_until(lambda: os.path.exists(fifo), 10)
        self.feeders[source] = Feeder(fifo, self.rate)
        if default:
            self.set_default_source(source)
        return self.feeders[source]

    def remove_source(self, source):
        """Unloads the pipe source, as when a headset is unplugged."""
        self.pactl("unload-module", self.modules.pop(source))
        feeder = self.feeders.pop(source)
        feeder.stop()
        # A new source of that name makes its own. The server may be removing this one as it
        # unloads the module, after pactl has returned.
        try:
            os.unlink(feeder.fifo)
        except FileNotFoundError:
            pass

    def set_default_source(self, source):
        self.pactl("set-default-source", source)

    def add_sink(self, sink):
        """Loads a null sink named `sink`, as a call's own output or a headset would be."""
        self.modules[sink] = self.pactl("load-module", "module-null-sink",
                                        "sink_name=" + sink).stdout.strip()

    def remove_sink(self, sink):
        """Unloads the null sink, as when a headset is unplugged; its monitor goes with it."""
        self.pactl("unload-module", self.modules.pop(sink))

    def source_env(self, source, base=None):
        """The environment of a client whose source its parent chose: the client library's own
        variable, which harkline itself does not read."""
        return dict(self.env(base), PULSE_SOURCE=source)

    def player(self, sink, wav):
        """The command and environment that play `wav` into `sink`."""
        raise NotImplementedError

    def play_into(self, sink, pcm, name="played"):
        """Plays `pcm` (16 kHz mono s16le) into `sink` with this server's own player; returns the
        player's process and the monotonic time it was started."""
        wav = os.path.join(self.dir, name + ".wav")
        subprocess.run(["sox", "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r",
                        str(RATE), "-", wav], input=pcm, check=True)
        argv, env = self.player(sink, wav)
        began = time.monotonic()
        return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), began

    def suspend_source(self, source, suspended):
        self.pactl("suspend-source", source, "1" if suspended else "0")

    def default_source(self):
        return self.pactl("get-default-source").stdout.strip()

    def _load_sources(self):
        self.pactl("load-module", "module-null-sink", "sink_name=quiet")
        self.add_source("mic", default=True)

    def _stop_feeders(self):
        for feeder in self.feeders.values():
            feeder.stop()
        self.feeders.clear()
        self.modules.clear()

    def recording_clients(self):
        return len(self.recording_sources())

    def recording_sources(self):
        """The name of the source that each capture stream records from."""
        outputs = self.pactl("list", "short", "source-outputs", check=False).stdout
        sources = self.pactl("list", "short", "sources", check=False).stdout
        names = dict(line.split("\t")[:2] for line in sources.splitlines() if line.strip())
        return [names.get(line.split("\t")[1], "?") for line in outputs.splitlines()
                if line.strip()]

    def play(self, pcm, source="mic"):
        """Queues `pcm` (16 kHz mono s16le) on a pipe source; see Feeder.play."""
        return self.feeders[source].play(pcm)

    def queued_seconds(self, source="mic"):
        return self.feeders[source].queued_seconds()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class PulseServer(AudioServer):
    """A private PulseAudio server."""

    name = "pulse"

    def __init__(self, rate=RATE):
        super().__init__(rate)
        self.socket = os.path.join(self.dir, "native")
        self.process = None
        self.log = os.path.join(self.dir, "pulse.log")

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["PULSE_SERVER"] = "unix:" + self.socket
        env["PULSE_CLIENTCONFIG"] = os.path.join(self.dir, "client.conf")
        env["PULSE_COOKIE"] = os.path.join(self.dir, "cookie")  # a user's home may lack one
        env["PULSE_RUNTIME_PATH"] = os.path.join(self.dir, "runtime")
        env["PULSE_STATE_PATH"] = os.path.join(self.dir, "state")
        return env

    def start(self):
        with open(os.path.join(self.dir, "test.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n"
                    % self.socket)
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        for sub in ("runtime", "state"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        env = self.env()
        env["HOME"] = self.dir
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                ["pulseaudio", "-n", "-F", os.path.join(self.dir, "test.pa"),
                 "--exit-idle-time=-1", "--daemonize=no", "--use-pid-file=no",
                 "--log-target=stderr", "--disallow-exit"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self._wait_answer([self.process], self.log)
        self._load_sources()
        return self

    def player(self, sink, wav):
        return ["paplay", "--device=" + sink, wav], self.env()

    def restart(self):
        """Starts a new server on the same socket after kill(), as a user's session would after
        a crash."""
        self._stop_feeders()
        for stale in [self.socket] + [os.path.join(self.dir, f) for f in os.listdir(self.dir)
                                      if f.endswith(".fifo")]:
            if os.path.exists(stale):
                os.unlink(stale)
        return self.start()

    def kill(self):
        """Kills the server at once, as a crash would."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()

    def stop(self):
        self.kill()
        self._stop_feeders()
        shutil.rmtree(self.dir, ignore_errors=True)


DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Wireplumber with no hardware: its device monitors would open the machine's sound cards,
# cameras and Bluetooth.
WIREPLUMBER_MAIN = """alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
"""
WIREPLUMBER_BLUETOOTH = "bluez_monitor.enabled = false\n"
PIPEWIRE_GRAPH = """context.properties = {
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
}
"""


class PipeWireServer(AudioServer):
    """A private PipeWire with wireplumber and its Pulse server, on a session bus of its own and
    private runtime, configuration, state and data folders, with a 48 kHz graph. Its pipe
    source reads one graph cycle at a time, so the feeder's bounded backlog is what keeps a
    capture near real time."""

    name = "pipewire"

    def __init__(self, rate=RATE):
        super().__init__(rate)
        self.runtime = os.path.join(self.dir, "runtime")
        self.socket = os.path.join(self.runtime, "pulse", "native")
        self.bus = os.path.join(self.dir, "bus")
        self.processes = {}
        self.log = os.path.join(self.dir, "pipewire.log")

    def _private_env(self):
        env = dict(os.environ)
        for key in ("DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "PIPEWIRE_REMOTE", "DISPLAY",
                    "WAYLAND_DISPLAY"):
            env.pop(key, None)
        env.update({
            "HOME": self.dir,
            "XDG_RUNTIME_DIR": self.runtime,
            "PIPEWIRE_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_STATE_HOME": os.path.join(self.dir, "state"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.bus,
            "PULSE_RUNTIME_PATH": os.path.join(self.runtime, "pulse"),
        })
        return env

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["PULSE_SERVER"] = "unix:" + self.socket
        env["PULSE_CLIENTCONFIG"] = os.path.join(self.dir, "client.conf")
        env["PULSE_COOKIE"] = os.path.join(self.dir, "cookie")
        env["PULSE_RUNTIME_PATH"] = os.path.join(self.runtime, "pulse")
        return env

    def player(self, sink, wav):
        return ["pw-play", "--target", sink, wav], self._private_env()

    def _write(self, relative, text):
        path = os.path.join(self.dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def _spawn(self, name, args):
        with open(self.log, "ab") as log:
            self.processes[name] = subprocess.Popen(
                args, env=self._private_env(), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        return self.processes[name]

    def start(self):
        self._write("bus.conf", DBUS_CONFIG % self.bus)
        self._write("client.conf", "autospawn = no\n")
        self._write("config/wireplumber/main.lua.d/51-no-hardware.lua", WIREPLUMBER_MAIN)
        self._write("config/wireplumber/bluetooth.lua.d/51-no-hardware.lua",
                    WIREPLUMBER_BLUETOOTH)
        self._write("config/pipewire/pipewire.conf.d/99-graph.conf", PIPEWIRE_GRAPH)
        for sub in ("state", "data"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        bus = self._spawn("dbus-daemon", ["dbus-daemon", "--nofork", "--nopidfile",
                                          "--config-file=" + os.path.join(self.dir, "bus.conf")])
        if not wait_until(lambda: bus.poll() is None and os.path.exists(self.bus), 10):
            self.stop()
            raise RuntimeError("private session bus did not start; see " + self.log)
        graph = self._spawn("pipewire", ["pipewire"])
        if not wait_until(lambda: graph.poll() is None and
                          os.path.exists(os.path.join(self.runtime, "pipewire-0")), 10):
            self.stop()
            raise RuntimeError("private PipeWire did not start; see " + self.log)
        self._spawn("wireplumber", ["wireplumber"])
        return self._start_pulse()

    def _start_pulse(self):
        self._spawn("pipewire-pulse", ["pipewire-pulse"])
        self._wait_answer(list(self.processes.values()), self.log)
        self._load_sources()
        return self

    def restart(self):
        """Starts a new Pulse server after kill(), as a user's session would after a crash."""
        self._stop_feeders()
        for stale in [os.path.join(self.dir, f) for f in os.listdir(self.dir)
                      if f.endswith(".fifo")]:
            os.unlink(stale)
        return self._start_pulse()

    def kill(self):
        """Kills the Pulse server, the one that clients talk to, at once, as a crash would."""
        self._end("pipewire-pulse", signal.SIGKILL)

    def _end(self, name, sig):
        process = self.processes.pop(name, None)
        if process and process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop(self):
        for name in ("pipewire-pulse", "wireplumber", "pipewire", "dbus-daemon"):
            self._end(name, signal.SIGTERM)
        self._stop_feeders()
        shutil.rmtree(self.dir, ignore_errors=True)


SERVERS = {"pulse": PulseServer, "pipewire": PipeWireServer}


def audio_server_name():
    """The audio server the suites run against: HARKLINE_TEST_AUDIO, `pulse` unless set."""
    name = os.environ.get("HARKLINE_TEST_AUDIO", "pulse")
    if name not in SERVERS:
        raise RuntimeError("HARKLINE_TEST_AUDIO must be one of %s" % ", ".join(SERVERS))
    return name


WHISPER_MODELS = ["openai/whisper-base.en", "openai/whisper-tiny.en"]


def hub_cache(env=None):
    """The model hub's cache, where its client (and harkline) look for models."""
    env = os.environ if env is None else env
    if env.get("HF_HUB_CACHE"):
        return os.path.expanduser(env["HF_HUB_CACHE"])
    if env.get("HF_HOME"):
        return os.path.join(os.path.expanduser(env["HF_HOME"]), "hub")
    if env.get("XDG_CACHE_HOME"):
        return os.path.join(env["XDG_CACHE_HOME"], "huggingface", "hub")
    return os.path.join(env.get("HOME", "~"), ".cache", "huggingface", "hub")


def whisper_model(env=None):
    """The Whisper model harkline captions with in `env`: the first of its models whose main
    branch is in the hub's cache, or None (PocketSphinx then)."""
    root = hub_cache(env)
    for repo in WHISPER_MODELS:
        folder = os.path.join(root, "models--" + repo.replace("/", "--"))
        try:
            with open(os.path.join(folder, "refs", "main")) as ref:
                commit = ref.read().strip()
        except OSError:
            continue
        if os.path.isdir(os.path.join(folder, "snapshots", commit)):
            return repo
    return None


def audio_server(rate=RATE):
    """A private server of the kind HARKLINE_TEST_AUDIO names, not yet started."""
    return SERVERS[audio_server_name()](rate)


ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
        "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
        "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
ORDINALS = {"one": "first", "two": "second", "three": "third", "five": "fifth", "eight": "eighth",
            "nine": "ninth", "twelve": "twelfth"}
NUMBER = re.compile(r"(?<![\w.])(\d{1,3}(?:,\d{3})+|\d+)(?:\.(\d+))?(st|nd|rd|th)?(%)?(?!\w)")


def number_words(n):
    """A whole number as it is said: 1024 -> "one thousand twenty four"."""
    if n < 20:
        return ONES[n]
    if n < 100:
        return TENS[n // 10] + ("" if n % 10 == 0 else " " + ONES[n % 10])
    if n < 1000:
        return ONES[n // 100] + " hundred" + ("" if n % 100 == 0 else " " + number_words(n % 100))
    for size, name in ((10**9, "billion"), (10**6, "million"), (1000, "thousand")):
        if n >= size:
            rest = n % size
            return (number_words(n // size) + " " + name +
                    ("" if rest == 0 else " " + number_words(rest)))
    return str(n)


def spoken_numbers(text):
    """Digits as the words a person says for them: "10" -> "ten", "1,000" -> "one thousand",
    "2.5" -> "two point five", "3rd" -> "third", "5%" -> "five percent"."""
    def spell(match):
        said = number_words(int(match.group(1).replace(",", "")))
        if match.group(3):
            last = said.split()[-1]
            said = said[:len(said) - len(last)] + ORDINALS.get(
                last, last[:-1] + "ieth" if last.endswith("y") else last + "th")
        if match.group(2):
            said += " point " + " ".join(ONES[int(d)] for d in match.group(2))
        if match.group(4):
            said += " percent"
        return " " + said + " "
    return NUMBER.sub(spell, text)


def words(text):
    """The words of a caption as they are compared: case, marks and the way numbers are written
    left out."""
    text = spoken_numbers(text)
    return "".join(c.lower() if c.isalnum() or c in "' " else " " for c in text).split()


def word_edits(reference, hypothesis):
    """Word-level edit distance and the reference's length in words."""
    ref, hyp = words(reference), words(hypothesis)
    previous = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        current = [i] + [0] * len(hyp)
        for j, h in enumerate(hyp, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h))
        previous = current
    return previous[-1], len(ref)


def word_error_rate(reference, hypothesis):
    """Word-level edit distance over the reference's length."""
    edits, length = word_edits(reference, hypothesis)
    return edits / max(1, length)
