#!/usr/bin/env python3
"""Whether a test target's tests notice a stage being unhooked.

Each mutation of a list (a TOML file, see bench/mutations-recogniser.toml) changes one exact text
of one file. Every mutation is built and tested in a scratch copy of the tree under the build
root, never in the tree itself: KILLED (the tests fail or time out), SURVIVED (they pass) or
BROKEN (it does not build). The unmutated copy is built and tested first; the figures mean
nothing if its tests fail.

The copies keep their build folders from run to run and are brought up to date by content, so a
second run rebuilds only what changed. Exit status 0 whatever the outcome, 2 when the list, the
configure step or the unmutated tests fail, or on Ctrl-C.
"""

import argparse
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time
import tomllib

# The commands running now, ended together on Ctrl-C.
running = set()
running_lock = threading.Lock()
stopping = threading.Event()

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(2)


def load_mutations(path):
    with open(path, "rb") as f:
        entries = tomllib.load(f).get("mutation", [])
    mutations = []
    for entry in entries:
        missing = [key for key in ("name", "file", "find", "replace") if key not in entry]
        if missing:
            fail(f"{path}: a mutation lacks {', '.join(missing)}: {entry}")
        mutations.append(entry)
    names = [m["name"] for m in mutations]
    if len(set(names)) != len(names):
        fail(f"{path}: mutation names repeat")
    return mutations


def problem(mutation):
    """Why the mutation cannot be applied to the tree as it is, or None."""
    path = os.path.join(ROOT, mutation["file"])
    if not os.path.isfile(path):
        return "no such file"
    with open(path, encoding="utf-8") as f:
        found = f.read().count(mutation["find"])
    if found != 1:
        return f"text found {found} times"
    return None


def tree_files():
    listed = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        cwd=ROOT, check=True, capture_output=True).stdout.decode()
    return [p for p in listed.split("\0") if p and os.path.isfile(os.path.join(ROOT, p))]


def same_content(a, b):
    if not os.path.isfile(b) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def sync(files, dest):
    """Makes dest hold the tree's files, touching only those that differ, so builds stay
    incremental."""
    wanted = set(files)
    for dirpath, _, names in os.walk(dest):
        for name in names:
            rel = os.path.relpath(os.path.join(dirpath, name), dest)
            if rel not in wanted:
                os.remove(os.path.join(dirpath, name))
    for rel in files:
        src, dst = os.path.join(ROOT, rel), os.path.join(dest, rel)
        if not same_content(src, dst):
            # A fresh modification time, so that the build sees the change whatever the
            # source's own time.
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copyfile(src, dst)
            shutil.copymode(src, dst)


def end(proc):
    """Kills the command and the processes it started."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # it has just ended


class Slot:
    """One scratch copy of the tree and its build folder; one mutation at a time."""

    def __init__(self, root, index, args):
        self.src = os.path.join(root, f"copy{index}", "src")
        self.build = os.path.join(root, f"copy{index}", "build")
        self.args = args

    def run(self, command, log, timeout=None, env=None):
        """(exit status or None on timeout, seconds)."""
        start = time.monotonic()
        log.write(f"$ {command}\n")
        log.flush()
        with running_lock:
            if stopping.is_set():
                return 1, 0.0
            # A session of its own, so that a timeout ends the test's children too.
            proc = subprocess.Popen(command, shell=True, cwd=self.src, stdout=log,
                                    stderr=subprocess.STDOUT, env=env, start_new_session=True)
            running.add(proc)
        try:
            status = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            end(proc)
            proc.wait()
            status = None
        with running_lock:
            running.discard(proc)
        return status, time.monotonic() - start

    def prepare(self, files, log):
        start = time.monotonic()
        os.makedirs(self.src, exist_ok=True)
        sync(files, self.src)
        copied = time.monotonic() - start
        status, _ = self.run(f"cmake -S . -B {self.build} {self.args.configure}", log)
        return status == 0, copied

    def build_only(self, log):
        status, built = self.run(
            f"cmake --build {self.build} --target {self.args.target} -j {self.args.build_jobs}",
            log)
        return ("BUILT" if status == 0 else "BROKEN"), built, 0.0, ""

    def measure(self, log):
        """(status, build seconds, test seconds, note) of the copy as it is."""
        status, built, _, _ = self.build_only(log)
        if status == "BROKEN":
            return status, built, 0.0, ""
        env = dict(os.environ)
        if self.args.filter:
            env["GTEST_FILTER"] = self.args.filter
        command = self.args.test.replace("{build}", self.build)
        status, tested = self.run(command, log, timeout=self.args.timeout, env=env)
        if status is None:
            return "KILLED", built, tested, "timeout"
        return ("SURVIVED" if status == 0 else "KILLED"), built, tested, ""

    def try_mutation(self, mutation, log):
        path = os.path.join(self.src, mutation["file"])
        with open(path, encoding="utf-8") as f:
            original = f.read()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original.replace(mutation["find"], mutation["replace"], 1))
            return self.measure(log)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)


def run_all(target, arguments):
    """Runs target(argument) for each argument on threads of their own and waits for them; on
    Ctrl-C ends the commands they run, so that each writes its mutated file back as it unwinds,
    and exits. Thread.join is not used to wait: interrupted, it can take a running thread for
    ended."""
    done = []

    def body(argument, finished):
        try:
            target(argument)
        finally:
            finished.set()

    for argument in arguments:
        finished = threading.Event()
        done.append(finished)
        threading.Thread(target=body, args=(argument, finished)).start()
    try:
        for finished in done:
            while not finished.wait(0.5):
                pass
    except KeyboardInterrupt:
        stopping.set()
        with running_lock:
            for proc in running:
                end(proc)
        for finished in done:
            finished.wait()
        fail("interrupted")


def slug(name):
    return "".join(c if c.isalnum() else "-" for c in name.lower()).strip("-")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mutations", help="the mutation list (TOML)")
    parser.add_argument("--target", required=True, help="the build target of the tests")
    parser.add_argument("--test", required=True,
                        help="shell command run in the copy; {build} is its build folder")
    parser.add_argument("--filter",
                        help="GTEST_FILTER for the test command (a googletest binary's tests)")
    parser.add_argument("--timeout", type=float, default=900, help="seconds per test command")
    parser.add_argument("--jobs", type=int, default=2, help="mutations at a time")
    parser.add_argument("--build-jobs", type=int,
                        help="compile jobs per build (default: the cores shared among the jobs)")
    parser.add_argument("--build-root", default=os.path.join(ROOT, "build", "mutate"),
                        help="where the copies, their builds and the logs go")
    parser.add_argument("--configure", default="-G Ninja -DCMAKE_BUILD_TYPE=Debug",
                        help="cmake configure arguments")
    parser.add_argument("--only", action="append", help="run only this mutation (repeatable)")
    args = parser.parse_args()
    # Started in the background, the process may have inherited SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if args.build_jobs is None:
        args.build_jobs = max(1, (os.cpu_count() or 2) // max(1, args.jobs))

    mutations = load_mutations(args.mutations)
    if args.only:
        mutations = [m for m in mutations if m["name"] in args.only]
    results = {}
    for m in mutations:
        why = problem(m)
        if why:
            results[m["name"]] = ("INVALID", 0.0, 0.0, why)
    runnable = [m for m in mutations if m["name"] not in results]

    started = time.monotonic()
    logs = os.path.join(args.build_root, "logs")
    os.makedirs(logs, exist_ok=True)
    files = tree_files()
    slots = [Slot(args.build_root, i, args) for i in range(max(1, min(args.jobs, len(runnable))))]

    # The copies are brought up to date, configured and built together; the unmutated tree's
    # tests run in the first.
    prepared = [None] * len(slots)

    def prepare(i):
        with open(os.path.join(logs, f"copy{i}.log"), "w") as log:
            ok, copied = slots[i].prepare(files, log)
            if not ok:
                return
            prepared[i] = (copied,) + (slots[i].measure(log) if i == 0 else slots[i].build_only(log))

    run_all(prepare, range(len(slots)))
    if not all(prepared):
        fail(f"configuring a copy failed; see {logs}/copy*.log")
    copied, status, base_built, base_tested, _ = prepared[0]
    print(f"unmutated: copy {copied:.1f} s, build {base_built:.1f} s, "
          f"tests {base_tested:.1f} s: {status}", file=sys.stderr)
    if status != "SURVIVED":
        fail(f"the unmutated tree does not build or pass its tests; see {logs}/copy0.log")

    work = queue.Queue()
    for m in runnable:
        work.put(m)
    lock = threading.Lock()

    def worker(slot):
        while not stopping.is_set():
            try:
                m = work.get_nowait()
            except queue.Empty:
                return
            with open(os.path.join(logs, slug(m["name"]) + ".log"), "w") as log:
                result = slot.try_mutation(m, log)
            if stopping.is_set():
                return
            with lock:
                results[m["name"]] = result
                print(f"{result[0]:9} {m['name']}", file=sys.stderr)

    run_all(worker, slots)

    width = max([len(m["name"]) for m in mutations] + [8])
    print(f"{'mutation':{width}}  {'outcome':9} {'build s':>8} {'test s':>8}  note")
    for m in mutations:
        status, built, tested, note = results.get(m["name"], ("NOT RUN", 0.0, 0.0, ""))
        print(f"{m['name']:{width}}  {status:9} {built:8.1f} {tested:8.1f}  {note}")
    counts = {}
    for status, *_ in results.values():
        counts[status] = counts.get(status, 0) + 1
    summary = ", ".join(f"{counts.get(s, 0)} {s.lower()}"
                        for s in ("KILLED", "SURVIVED", "BROKEN", "INVALID"))
    print(f"{len(mutations)} mutations: {summary}; {time.monotonic() - started:.0f} s "
          f"with {len(slots)} at a time (unmutated: build {base_built:.0f} s, "
          f"tests {base_tested:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
