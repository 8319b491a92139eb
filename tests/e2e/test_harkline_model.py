"""Where harkline's Whisper model comes from: fetched with the model hub's own client into a cache
of the test's own, found there by harkline, and refused when what is there is no model. Runs the
shipped binary against a private audio server (HARKLINE_TEST_AUDIO picks which). Skipped when
this build has no whisper.cpp or the hub's client was not set up (scripts/setup-whisper, offline)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402

HARKLINE = os.environ.get("HARKLINE_BIN", "harkline")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLIENT = os.path.join(ROOT, "build", "deps", "venv", "bin", "python")
# The smallest model harkline runs, and the files it reads of it.
REPO = "openai/whisper-tiny.en"
FILES = ["config.json", "model.safetensors", "vocab.json", "added_tokens.json"]
SENTENCE = "please call me back when you get this message"


def linked_with_whisper():
    done = subprocess.run(["ldd", shutil.which(HARKLINE) or HARKLINE], capture_output=True,
                          text=True)
    return "libwhisper" in done.stdout


def fetch(cache):
    """The model into `cache` with the hub's client, as a user fetches it."""
    script = ("import sys\nfrom huggingface_hub import hf_hub_download\n"
              "for name in sys.argv[2:]:\n    hf_hub_download(sys.argv[1], name)\n")
    return subprocess.run([CLIENT, "-c", script, REPO, *FILES],
                          env=dict(os.environ, HF_HUB_CACHE=cache), capture_output=True,
                          text=True, timeout=600)


@unittest.skipUnless(os.path.exists(CLIENT), "the hub's client is not set up")
@unittest.skipUnless(linked_with_whisper(), "built without whisper.cpp")
class WhisperModelCache(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="harkline-model-")
        cls.cache = os.path.join(cls.work, "hub")
        cls.fetched = fetch(cls.cache)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.fetched.returncode, 0, self.fetched.stderr[-2000:])
        self.pulse = rig.audio_server().start()
        self.addCleanup(self.pulse.stop)

    def run_oneshot(self, cache, pcm=None, seconds=6):
        env = dict(self.pulse.env(), HF_HUB_CACHE=cache)
        process = subprocess.Popen([HARKLINE, str(seconds)], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.kill)
        if pcm is not None:
            self.assertTrue(rig.wait_until(lambda: self.pulse.recording_clients() > 0, 20),
                            "harkline never opened the microphone")
            self.pulse.play(rig.noise(0.3, seed=3) + pcm)
        out, err = process.communicate(timeout=60)
        return process.returncode, out, err

    def broken_cache(self, spoil):
        """A copy of the fetched cache, its weights' blob spoiled by `spoil(path)`."""
        cache = tempfile.mkdtemp(dir=self.work)
        shutil.rmtree(cache)
        shutil.copytree(self.cache, cache, symlinks=True)
        folder = os.path.join(cache, "models--" + REPO.replace("/", "--"))
        blob = os.path.realpath(os.path.join(folder, "snapshots", os.listdir(
            os.path.join(folder, "snapshots"))[0], "model.safetensors"))
        spoil(blob)
        return cache

    def test_a_model_fetched_into_an_empty_cache_captions(self):
        """Given only tiny.en, fetched by the hub's client into a cache that was empty: the
        transcription is Whisper's, with its capital letter."""
        status, out, err = self.run_oneshot(self.cache, rig.speech(SENTENCE, self.pulse.dir))
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        self.assertLessEqual(rig.word_edits(SENTENCE, out)[0], 3, out)
        self.assertTrue(out[:1].isupper(), out)

    def test_a_model_that_is_no_model_leaves_no_recogniser(self):
        """Weights cut short, or another file under the weights' checksum: in one-shot mode an
        ERROR line, in stream mode an E line, status 1 in both, and never PocketSphinx's words."""
        def truncate(path):
            os.truncate(path, 4096)

        def rename(path):
            os.rename(path, os.path.join(os.path.dirname(path), "0" * 64))
            folder = os.path.dirname(os.path.dirname(path))
            link = os.path.join(folder, "snapshots", os.listdir(os.path.join(folder, "snapshots"))[0],
                                "model.safetensors")
            os.remove(link)
            os.symlink("../../blobs/" + "0" * 64, link)

        for name, spoil in (("cut short", truncate), ("another checksum", rename)):
            with self.subTest(name):
                cache = self.broken_cache(spoil)
                status, out, err = self.run_oneshot(cache)
                self.assertEqual((status, out, err), (1, "", "ERROR:recognizer_not_available\n"))
                env = dict(self.pulse.env(), HF_HUB_CACHE=cache)
                stream = subprocess.run([HARKLINE, "stream"], env=env, stdin=subprocess.PIPE,
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual((stream.returncode, stream.stdout, stream.stderr),
                                 (1, "E:recognizer_not_available\n", ""))


if __name__ == "__main__":
    unittest.main()
