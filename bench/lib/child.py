"""A child process under measure: its stdout lines with the time each came (the rig's Child),
and its CPU time and memory."""

import os
import subprocess
import time

from lib import proc, rig


class Listener(rig.Child):
    """A child whose lines are (monotonic time, text) pairs in `lines`; stdin is a pipe unless
    given, stderr is dropped unless subprocess.PIPE keeps it."""

    def cpu(self):
        return proc.cpu_seconds(self.pid)

    def rss_mb(self):
        return proc.rss_mb(self.pid)

    def peak_rss_mb(self):
        return proc.peak_rss_mb(self.pid)

    def stop(self, timeout=5.0):
        """Closes stdin, waits up to `timeout` s for the child to end (then kills it) and
        returns the seconds from closing to its end."""
        closed = self.close_stdin()
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        took = time.monotonic() - closed
        self.end(0)
        return took


def pinned(argv, core):
    """`argv` run on the core (or taskset list) `core`; as it is when `core` is None."""
    return argv if core is None else ["taskset", "-c", str(core)] + argv


def run_timed(argv, env=None):
    """Runs `argv` to its end; its stdout text, status and own CPU seconds (wait4's, not a
    grandchild's)."""
    process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    out = process.stdout.read()
    # wait4 gives this child's own CPU time; Popen must not wait for it again.
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    process.stdout.close()
    return out, process.returncode, usage.ru_utime + usage.ru_stime
