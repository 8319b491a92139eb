"""A running process's costs as /proc shows them. Each reader gives a neutral value (NaN or 0)
once the process has gone, so that a figure taken at the end never raises."""

import os


def cpu_seconds(pid):
    """User and system CPU seconds of process `pid` so far; NaN once it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return float("nan")
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kb(pid, key):
    """A kB field of /proc/PID/status (VmRSS, VmHWM...); 0 once the process has gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_mb(pid):
    """Resident memory now, MB."""
    return status_kb(pid, "VmRSS") / 1024


def peak_rss_mb(pid):
    """The most resident memory the process has had so far (VmHWM), MB."""
    return status_kb(pid, "VmHWM") / 1024


def open_fds(pid):
    """How many descriptors the process has open."""
    return len(os.listdir("/proc/%d/fd" % pid))
