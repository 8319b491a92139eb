"""pinframe figures under a private Xvfb:

- CPU per cycle against a one-request baseline, CPU per hour at 15 Hz, and RSS after 100 and after
  100,000 cycles (bench/pinframe_cycles: the real cycle and window list, without the sleep);
- system calls per cycle of the shipped binary at its real pace (strace, when installed): the
  reads and polls that wait for the server show the round trips;
- delay from a window move (xdotool --sync returning) to its line: median and max over 40 moves;
- delay from the parent's death (SIGKILL) to pinframe's exit with status 0: median and max over
  20 parents;
- the same with pinframe waiting for room for a line: its stdout pipe full and nobody reading, the
  parent exits; median and max over 20 parents, and how many had not ended within 2 s.

Usage: python3 bench/pinframe_bench.py [--cycles N] [--moves N] [--parents N] [build dir]
    (100,000 cycles, 40 moves, 20 parents each way unless told)
"""

import os
import shutil
import statistics
import subprocess
import threading
import time

from lib import cli, paths, rig, xrig

wait_until = rig.wait_until


TRACED = ("poll", "recvmsg", "read", "readv", "sendmsg", "writev", "write")


def print_system_calls(pinframe, window, env, display):
    seconds = 5
    done = subprocess.run(
        ["timeout", "-s", "INT", str(seconds), "strace", "-f", "-c", "-e",
         "trace=" + ",".join(TRACED), pinframe, str(window)],
        env=env, capture_output=True, text=True)
    cycles = seconds / 0.066
    print("system calls at the real pace, per cycle (%s, about %d cycles):" % (display, cycles))
    for row in done.stderr.splitlines():
        parts = row.split()
        if len(parts) >= 5 and parts[-1] in TRACED:
            print("  %-8s %.2f" % (parts[-1], int(parts[3]) / cycles))


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--cycles", type=int, default=100000)
    parser.add_argument("--moves", type=int, default=40)
    parser.add_argument("--parents", type=int, default=20)
    parser.add_argument("build", nargs="?", default=paths.BUILD)
    args = parser.parse_args()
    build = args.build
    pinframe = os.path.join(build, "pinframe", "pinframe")
    cycles_tool = os.path.join(build, "bench", "pinframe_cycles")
    x = xrig.XServer(window_manager=True).start()
    try:
        _, window = x.window()
        print(subprocess.run([cycles_tool, str(window), str(args.cycles)], env=x.env(), check=True,
                             capture_output=True, text=True).stdout, end="")

        if shutil.which("strace"):
            print_system_calls(pinframe, window, x.env(), "one screen")
            two = xrig.XServer(screens=2).start()
            try:
                _, other = two.window(screen=1)
                print_system_calls(pinframe, other, two.env(), "two screens, window on the second")
            finally:
                two.stop()
        else:
            print("strace not installed: system calls per cycle not measured")

        process = subprocess.Popen([pinframe, str(window)], env=x.env(), stdout=subprocess.PIPE)
        lines = []
        threading.Thread(target=lambda: [lines.append((time.monotonic(), raw))
                                         for raw in process.stdout], daemon=True).start()
        wait_until(lambda: lines, 5)
        delays = []
        for i in range(args.moves):
            count = len(lines)
            x.xdotool("windowmove", "--sync", str(window), str(100 + 7 * (i + 1)), "150")
            moved = time.monotonic()
            if wait_until(lambda: len(lines) > count, 2):
                delays.append(lines[count][0] - moved)
        process.kill()
        process.wait()
        print("move to line (%d moves): median %.0f ms, max %.0f ms, %d moves seen"
              % (args.moves, 1000 * statistics.median(delays), 1000 * max(delays), len(delays)))

        xrig.become_subreaper()
        exits, statuses = [], []
        for _ in range(args.parents):
            watcher = xrig.Watcher(pinframe, [str(window)], x.env())
            wait_until(lambda: watcher.lines, 5)
            killed = watcher.kill_parent()
            statuses.append(watcher.wait(5))
            exits.append(time.monotonic() - killed)
            watcher.stop()
        print("parent killed to exit (%d parents): median %.0f ms, max %.0f ms, statuses %s"
              % (args.parents, 1000 * statistics.median(exits), 1000 * max(exits), sorted(set(statuses))))

        exits, statuses = [], []
        for i in range(args.parents):
            watcher = xrig.Watcher(pinframe, [str(window)], x.env(), read="held")
            wait_until(lambda: xrig.queued(watcher.read_end) > 0, 5)
            xrig.fill_pipe(watcher.read_end)
            x.xdotool("windowmove", "--sync", str(window), str(100 + 10 * (i % 2 + 1)), "150")
            xrig.wait_stalled(watcher.pid)  # waiting for room for the line of the move
            ended = watcher.end_parent()
            status = watcher.wait(2)
            statuses.append(status)
            if status is not None:
                exits.append(time.monotonic() - ended)
            watcher.stop()
        stuck = statuses.count(None)
        if exits:
            print("parent exited to exit, stdout full (%d parents): median %.0f ms, max %.0f ms, "
                  "statuses %s, %d still running after 2 s"
                  % (args.parents, 1000 * statistics.median(exits), 1000 * max(exits),
                     sorted(set(s for s in statuses if s is not None)), stuck))
        else:
            print("parent exited to exit, stdout full (%d parents): none ended within 2 s"
                  % args.parents)
    finally:
        x.stop()


if __name__ == "__main__":
    main()
