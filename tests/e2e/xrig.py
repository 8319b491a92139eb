"""Real X servers for end-to-end tests: Xvfb on a free display, optionally openbox, windows made
with xlogo, and xwininfo/xprop as the oracle for where a window is."""

import ctypes
import fcntl
import os
import re
import signal
import sys
import struct
import subprocess
import termios
import threading
import time

from rig import process_state, wait_until

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphaned descendants are handed to this process, so their exit status can be read."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def queued(pipe):
    """How many bytes wait in a pipe, given its read end."""
    return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4))[0]


def fill_pipe(pipe):
    """Fills a pipe, given its read end, to capacity with line feeds (empty lines, which pinframe
    never writes) through a write end of its own, so the pipe's other writers keep their flags."""
    extra = os.open("/proc/self/fd/%d" % pipe, os.O_WRONLY | os.O_NONBLOCK)
    try:
        for chunk in (4096, 1):  # whole pages, then the last page's rest
            while True:
                try:
                    os.write(extra, b"\n" * chunk)
                except BlockingIOError:
                    break
    finally:
        os.close(extra)


def descriptor_target(pid, fd):
    """What a process's descriptor names ("/dev/null", "socket:[...]"), or None when closed."""
    try:
        return os.readlink("/proc/%d/fd/%d" % (pid, fd))
    except FileNotFoundError:
        return None


def write_calls(pid):
    """How many write system calls a process has made; pinframe's X connection sends each
    cycle's requests with one."""
    try:
        with open("/proc/%d/io" % pid) as io:
            return int(re.search(r"^syscw: (\d+)", io.read(), re.M).group(1))
    except (FileNotFoundError, ProcessLookupError):
        return None


def wait_stalled(pid, quiet=0.3, timeout=5):
    """True once a process has made no write call for `quiet` seconds (pinframe has stopped
    cycling: it waits for room for a line); False if it keeps writing for `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last, since = write_calls(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.02)
        now = write_calls(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return True
    return False


class XServer:
    def __init__(self, window_manager=False, screens=1):
        self.window_manager = window_manager
        self.screens = screens
        self.process = None
        self.manager = None
        self.display = None
        self._clients = []

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def start(self):
        read, write = os.pipe()
        screens = []
        for number in range(self.screens):
            screens += ["-screen", str(number), "1280x800x24"]
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), *screens, "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not report a display")
        self.display = ":" + number
        if self.window_manager:
            self.manager = subprocess.Popen(["openbox"], env=self.env(), stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            wait_until(lambda: self._manager_ready(), 10)
            time.sleep(0.3)  # openbox says it is up a little before it manages windows
        return self

    def _manager_ready(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                             capture_output=True, text=True).stdout
        return "window id" in out

    def window(self, geometry="300x200+100+150", screen=0):
        """Starts an xlogo window on `screen` and returns (process, window id) once it is
        mapped."""
        known = set(self._search())
        env = dict(self.env(), DISPLAY="%s.%d" % (self.display, screen))
        new = lambda: [window for window in self._search() if window not in known]  # noqa: E731
        for _ in range(3):  # a client started while the server is still settling may not map
            client = subprocess.Popen(["xlogo", "-geometry", geometry], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self._clients.append(client)
            ids = wait_until(lambda: client.poll() is not None or new(), 15)
            if client.poll() is None and ids:
                break
            client.kill()
            _, err = client.communicate()
            self._clients.remove(client)
            problem = "xlogo (status %s) showed no window: %r" % (client.returncode, err[-300:])
            print("xrig: trying again; " + problem, file=sys.stderr)
        else:
            raise RuntimeError("xlogo window did not appear: " + problem)
        window = new()[0]
        wait_until(lambda: self.geometry(window) and self.geometry(window)[4] == 1, 5)
        return client, window

    def _search(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"],
                             env=self.env(), capture_output=True, text=True, timeout=10).stdout
        return [int(line) for line in out.split()]

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env(), check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def geometry(self, window):
        """(x, y, width, height, on screen) as the user sees the window: its outer box grown by
        the frame the window manager declares; None when the window does not exist."""
        info = subprocess.run(["xwininfo", "-id", str(window)], env=self.env(),
                              capture_output=True, text=True)
        if info.returncode != 0:
            return None
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(\S+)", info.stdout, re.M))
        border = int(fields["Border width"])
        x, y = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
        width = int(fields["Width"]) + 2 * border
        height = int(fields["Height"]) + 2 * border
        viewable = 1 if fields["Map State"] == "IsViewable" else 0
        extents = subprocess.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"],
                                 env=self.env(), capture_output=True, text=True).stdout
        found = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", extents)
        if found:
            left, right, top, bottom = map(int, found.groups())
            x, y = x - left, y - top
            width, height = width + left + right, height + top + bottom
        return (x, y, width, height, viewable)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def stop(self):
        for client in self._clients:
            if client.poll() is None:
                client.kill()
            client.communicate()
        if self.manager and self.manager.poll() is None:
            self.manager.kill()
            self.manager.wait()
        self.kill()


class Watcher:
    """pinframe started through a parent of its own that the test can end, reading its lines as
    they come. The test process must be a subreaper, so pinframe's status can be read after its
    parent has gone.

    read: True reads every line into `lines`; False closes the read end of pinframe's stdout
    before it starts; "held" keeps it open as `read_end` for the test to read, or not. closed:
    descriptors pinframe starts without. nonblocking: its stdout pipe is O_NONBLOCK, as the
    parent's end is."""

    # The parent leaves by os._exit, so that Popen's clean-up never reaps pinframe's status.
    PARENT = ("import os, subprocess, sys\n"
              "out = int(sys.argv[1])\n"
              "closed = [int(fd) for fd in sys.argv[2].split(',') if fd]\n"
              "child = subprocess.Popen(sys.argv[3:], stdout=out, stdin=subprocess.DEVNULL,\n"
              "                         pass_fds=(out,),\n"
              "                         preexec_fn=lambda: [os.close(fd) for fd in closed])\n"
              "print(child.pid, flush=True)\n"
              "sys.stdin.read()\n"
              "os._exit(0)\n")

    def __init__(self, binary, args, env, read=True, closed=(), nonblocking=False):
        read_end, write = os.pipe()
        os.set_blocking(write, not nonblocking)
        if not read:  # nobody reads: the first line written meets a closed pipe
            os.close(read_end)
        self.parent = subprocess.Popen(
            ["python3", "-c", self.PARENT, str(write), ",".join(map(str, closed)), binary, *args],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, pass_fds=(write,))
        os.close(write)
        self.pid = int(self.parent.stdout.readline())
        self.status = None
        self.lines = []
        self.closed = threading.Event()
        self.read_end = None
        self._stream = None
        if read == "held":
            self.read_end = read_end
            self.closed.set()
            return
        if not read:
            self.closed.set()
            return
        self._stream = os.fdopen(read_end, "rb")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self._stream:
            self.lines.append(raw.decode())
        self.closed.set()

    def end_parent(self):
        self.parent.stdin.close()
        self.parent.wait()
        return time.monotonic()

    def kill_parent(self):
        self.parent.kill()
        self.parent.wait()
        return time.monotonic()

    def state(self):
        """pinframe's process state letter ("Z" once it has ended), or None once reaped."""
        return process_state(self.pid)

    def wait(self, timeout):
        """pinframe's exit status, or None if it is still running after `timeout` seconds."""
        if self.status is not None:
            return self.status
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
            except ChildProcessError:  # still its parent's child
                pid, status = 0, 0
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            time.sleep(0.002)
        return None

    def stop(self):
        if self.parent.poll() is None:
            self.end_parent()
        self.parent.stdin.close()
        if self.wait(2) is None:
            os.kill(self.pid, signal.SIGKILL)
            self.wait(5)
        self.parent.stdout.close()
        self.closed.wait(5)
        if self._stream:
            self._stream.close()
        if self.read_end is not None:
            os.close(self.read_end)
            self.read_end = None
