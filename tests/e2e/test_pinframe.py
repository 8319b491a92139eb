"""pinframe, run as shipped, following real windows under Xvfb, bare and under openbox."""

import os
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
        self.assertTrue(wait_until(lambda: watcher.state() == "Z", 5),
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
