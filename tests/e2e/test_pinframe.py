"""pinframe, run as shipped, following real windows under Xvfb, bare and under openbox."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xrig  # noqa: E402
from rig import wait_until  # noqa: E402

PINFRAME = os.environ.get("PINFRAME_BIN", "pinframe")
SETTLE = 2.0  # generous bound for a change to reach its line; a cycle is about 66 ms
GONE_PARENT = 2.0  # generous bound for the exit after the parent has gone; about 70 ms is usual
BOUNDS_LINE = re.compile(r"-?\d+ -?\d+ \d+ \d+ [01]\n")


def line_of(geometry):
    return "%d %d %d %d %d\n" % geometry


class Following:
    """The cases, for an X server with or without a window manager."""

    window_manager = False

    @classmethod
    def setUpClass(cls):
        xrig.become_subreaper()

    def setUp(self):
        self.x = xrig.XServer(self.window_manager).start()
        self.addCleanup(self.x.stop)

    def watch(self, *args, env=None):
        watcher = xrig.Watcher(PINFRAME, [str(a) for a in args], env or self.x.env())
        self.addCleanup(watcher.stop)
        return watcher

    def settled(self, window):
        """The oracle's view once it stops changing."""
        previous = None
        for _ in range(50):
            now = self.x.geometry(window)
            if now == previous:
                return now
            previous = now
            time.sleep(0.1)
        return previous

    def expect_last(self, watcher, line):
        ok = wait_until(lambda: watcher.lines and watcher.lines[-1] == line, SETTLE)
        self.assertTrue(ok, "expected %r, lines so far %r" % (line, watcher.lines))

    def assert_changes_only(self, watcher):
        for before, after in zip(watcher.lines, watcher.lines[1:]):
            self.assertNotEqual(before, after, watcher.lines)

    def test_follows_moves_resizes_hiding_and_destruction(self):
        client, window = self.x.window()
        watcher = self.watch(window)
        self.expect_last(watcher, line_of(self.settled(window)))
        steps = [
            ("windowmove", "--sync", window, 240, 310),
            ("windowsize", "--sync", window, 420, 260),
            ("windowunmap", "--sync", window),
            ("windowmap", "--sync", window),
        ]
        for step in steps:
            with self.subTest(step=step[0]):
                self.x.xdotool(*map(str, step))
                expected = self.settled(window)
                self.expect_last(watcher, line_of(expected))
                if step[0] == "windowunmap":
                    self.assertTrue(expected[4] == 0 and watcher.lines[-1].endswith(" 0\n"))
        client.kill()
        client.wait()
        self.expect_last(watcher, "gone\n")
        self.assert_changes_only(watcher)
        self.assertIsNone(watcher.wait(0.2), "pinframe must keep watching")

    def test_still_window_gives_one_line(self):
        _, window = self.x.window()
        expected = line_of(self.settled(window))
        watcher = self.watch(window)
        self.expect_last(watcher, expected)
        time.sleep(0.7)
        self.assertEqual(watcher.lines, [expected])

    def test_unknown_window_is_gone_once(self):
        watcher = self.watch(4294967295)
        self.expect_last(watcher, "gone\n")
        time.sleep(0.5)
        self.assertEqual(watcher.lines, ["gone\n"])

    def test_parent_gone_ends_with_status_zero(self):
        _, window = self.x.window()
        for how in ("exits", "killed"):
            with self.subTest(parent=how):
                watcher = self.watch(window)
                self.expect_last(watcher, line_of(self.settled(window)))
                ended = watcher.end_parent() if how == "exits" else watcher.kill_parent()
                status = watcher.wait(5)
                self.assertEqual(status, 0)
                self.assertLess(time.monotonic() - ended, 1.0,
                                "exit must follow within a cycle or so")

    def test_reader_gone_ends_by_sigpipe(self):
        _, window = self.x.window()
        watcher = xrig.Watcher(PINFRAME, [str(window)], self.x.env(), read=False)
        self.addCleanup(watcher.stop)
        self.assertTrue(wait_until(lambda: watcher.state() == "Z", 15),
                        "pinframe still runs with nobody reading")
        watcher.end_parent()
        self.assertEqual(watcher.wait(5), -signal.SIGPIPE)

    def test_lost_server_is_gone_and_the_parent_watch_goes_on(self):
        _, window = self.x.window()
        watcher = self.watch(window)
        self.expect_last(watcher, line_of(self.settled(window)))
        self.x.kill()
        self.expect_last(watcher, "gone\n")
        self.assertIsNone(watcher.wait(0.5), "pinframe must outlive the X server")
        watcher.end_parent()
        self.assertEqual(watcher.wait(5), 0)
        self.assertEqual(watcher.lines[-1], "gone\n")


class Bare(Following, unittest.TestCase):
    window_manager = False


class UnderOpenbox(Following, unittest.TestCase):
    window_manager = True


class HostileParents(unittest.TestCase):
    """Parents that stop reading, start pinframe with standard descriptors closed or make its
    stdout non-blocking."""

    @classmethod
    def setUpClass(cls):
        xrig.become_subreaper()

    def setUp(self):
        self.x = xrig.XServer().start()
        self.addCleanup(self.x.stop)

    def watch(self, window, **options):
        watcher = xrig.Watcher(PINFRAME, [str(window)], self.x.env(), **options)
        self.addCleanup(watcher.stop)
        return watcher

    def move(self, window, x, y):
        self.x.xdotool("windowmove", "--sync", str(window), str(x), str(y))
        return line_of(self.x.geometry(window))

    def test_parent_gone_while_stdout_is_full_ends_with_status_zero(self):
        _, window = self.x.window()
        for step, how in enumerate(("exits", "killed")):
            with self.subTest(parent=how):
                watcher = self.watch(window, read="held")
                self.assertTrue(wait_until(lambda: xrig.queued(watcher.read_end) > 0, SETTLE),
                                "no first line")
                xrig.fill_pipe(watcher.read_end)
                self.move(window, 200 + 40 * step, 150)
                self.assertTrue(xrig.wait_stalled(watcher.pid),
                                "pinframe went on without the line for the move")
                ended = watcher.end_parent() if how == "exits" else watcher.kill_parent()
                self.assertEqual(watcher.wait(GONE_PARENT), 0,
                                 "pinframe must end soon after its parent, line written or not")
                self.assertLess(time.monotonic() - ended, GONE_PARENT)

    def test_closed_standard_descriptors_are_opened_on_dev_null(self):
        _, window = self.x.window()
        expected = line_of(self.x.geometry(window))
        for closed in ((0,), (1,), (2,), (0, 1, 2)):
            with self.subTest(closed=closed):
                watcher = self.watch(window, closed=closed)
                for fd in closed:
                    self.assertEqual(
                        wait_until(lambda: xrig.descriptor_target(watcher.pid, fd) == "/dev/null",
                                   SETTLE), True,
                        "descriptor %d is %s" % (fd, xrig.descriptor_target(watcher.pid, fd)))
                if 1 not in closed:
                    self.assertTrue(wait_until(lambda: watcher.lines == [expected], SETTLE),
                                    watcher.lines)
                watcher.end_parent()
                self.assertEqual(watcher.wait(GONE_PARENT), 0)

    def test_nonblocking_stdout_with_a_slow_reader_keeps_every_line_whole(self):
        _, window = self.x.window()
        watcher = self.watch(window, read="held", nonblocking=True)
        pipe = watcher.read_end
        os.set_blocking(pipe, False)  # the reader's own end: the test reads what is there
        received = bytearray()

        def take(most):
            try:
                received.extend(os.read(pipe, most))
            except BlockingIOError:
                pass

        self.assertTrue(wait_until(lambda: xrig.queued(pipe) > 0, SETTLE), "no first line")
        for step in range(1, 7):
            xrig.fill_pipe(pipe)  # the reader lags behind: the pipe is full
            final = self.move(window, 100 + 37 * step, 150 + 11 * step)
            self.assertTrue(xrig.wait_stalled(watcher.pid),
                            "pinframe went on without the line for move %d" % step)
            take(4096)  # room for a line again
        self.assertTrue(
            wait_until(lambda: take(1 << 20) or received.endswith(final.encode()), SETTLE),
            "final position %r never arrived" % final)
        lines = [line + "\n" for line in received.decode().split("\n")[:-1] if line]
        for line in lines:
            self.assertRegex(line, BOUNDS_LINE)
        xs = [int(line.split()[0]) for line in lines]
        self.assertEqual(xs, sorted(set(xs)), "lines out of order or repeated: %r" % lines)
        self.assertEqual(lines[-1], final)


class TwoScreens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        xrig.become_subreaper()

    def test_windows_of_either_screen_are_placed_on_their_own_root(self):
        x = xrig.XServer(screens=2).start()
        self.addCleanup(x.stop)
        windows = [x.window("300x200+120+130", screen=1)[1], x.window("300x200+40+50")[1]]
        for window, origin in zip(windows, ("120 130 ", "40 50 ")):
            expected = line_of(x.geometry(window))
            self.assertTrue(expected.startswith(origin), expected)
            for screen in (0, 1):
                with self.subTest(window_on=origin, display_screen=screen):
                    watcher = xrig.Watcher(PINFRAME, [str(window)],
                                           dict(x.env(), DISPLAY="%s.%d" % (x.display, screen)))
                    self.addCleanup(watcher.stop)
                    self.assertTrue(wait_until(lambda: watcher.lines == [expected], SETTLE),
                                    watcher.lines)


class WithoutDisplay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        xrig.become_subreaper()

    def test_no_display_is_gone_and_the_parent_watch_works(self):
        env = dict(os.environ, DISPLAY=":4095")
        watcher = xrig.Watcher(PINFRAME, ["42"], env)
        self.addCleanup(watcher.stop)
        self.assertTrue(wait_until(lambda: watcher.lines == ["gone\n"], SETTLE), watcher.lines)
        watcher.end_parent()
        self.assertEqual(watcher.wait(5), 0)


class Arguments(unittest.TestCase):
    def test_refused_arguments_exit_one_silently(self):
        for args in ([], [""], ["-1"], ["+"], ["4294967296"], [" 42"], ["0x2A"], ["4.0"], ["1e3"]):
            with self.subTest(args=args):
                done = subprocess.run([PINFRAME, *args], capture_output=True, timeout=10,
                                      env=dict(os.environ, DISPLAY=":4095"))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, b"", b""))


if __name__ == "__main__":
    unittest.main()
