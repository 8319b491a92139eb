"""The Debian package as installed on this machine: its files, and dependencies that name the
package of every shared library the programs load."""

import os
import re
import subprocess
import unittest

PACKAGE = "harkline-pinframe"
BINDIR = os.environ.get("E2E_BINDIR", "/usr/bin")
PROGRAMS = ["harkline", "pinframe"]


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def depends():
    """Package names of the Depends field, alternatives included."""
    field = run("dpkg-query", "-W", "-f=${Depends}", PACKAGE)
    names = set()
    for clause in field.split(","):
        for alternative in clause.split("|"):
            names.add(re.sub(r"\s*\(.*\)", "", alternative).strip().split(":")[0])
    return names


def owner(path):
    """The package that installed `path`, looked up through its real location too."""
    for candidate in (path, os.path.realpath(path)):
        done = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if done.returncode == 0:
            return done.stdout.split(":")[0].strip()
        # Debian 12 merges /lib into /usr/lib; dpkg may know either spelling.
        if candidate.startswith("/usr/lib/"):
            other = candidate[len("/usr"):]
        elif candidate.startswith("/lib/"):
            other = "/usr" + candidate
        else:
            continue
        done = subprocess.run(["dpkg-query", "-S", other], capture_output=True, text=True)
        if done.returncode == 0:
            return done.stdout.split(":")[0].strip()
    return None


class Installed(unittest.TestCase):
    def test_installed_with_programs_and_pages(self):
        status = run("dpkg-query", "-W", "-f=${Status}", PACKAGE)
        self.assertEqual(status, "install ok installed")
        files = set(run("dpkg-query", "-L", PACKAGE).split())
        for program in PROGRAMS:
            self.assertIn(os.path.join(BINDIR, program), files)
            self.assertTrue(os.access(os.path.join(BINDIR, program), os.X_OK), program)
            self.assertIn("/usr/share/man/man1/%s.1.gz" % program, files)
            page = run("man", "-w", program).strip()
            self.assertEqual(page, "/usr/share/man/man1/%s.1.gz" % program)

    def test_depends_on_the_package_of_every_library_it_needs(self):
        named = depends()
        for program in PROGRAMS:
            binary = os.path.join(BINDIR, program)
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]",
                                run("readelf", "-d", binary))
            self.assertTrue(needed, program)
            resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", binary), re.M))
            for library in needed:
                with self.subTest(program=program, library=library):
                    self.assertIn(library, resolved, "not found by the dynamic loader")
                    package = owner(resolved[library])
                    self.assertIsNotNone(package, "no package owns " + resolved[library])
                    if package != PACKAGE:  # whisper.cpp's libraries come in the package itself
                        self.assertIn(package, named)

    def test_the_copyright_file_names_what_the_package_carries(self):
        path = "/usr/share/doc/%s/copyright" % PACKAGE
        self.assertIn(path, set(run("dpkg-query", "-L", PACKAGE).split()))
        with open(path) as f:
            text = f.read()
        self.assertIn("MIT licence", text)
        self.assertIn("Apache License", text)

    def test_speech_model_comes_with_a_dependency(self):
        named = depends()
        models = "/usr/share/pocketsphinx/model/en-us"
        for part in ("en-us", "en-us.lm.bin", "cmudict-en-us.dict"):
            with self.subTest(part=part):
                path = os.path.join(models, part)
                self.assertTrue(os.path.exists(path), path)
                self.assertIn(owner(path), named)


if __name__ == "__main__":
    unittest.main()
