"""The commands of README.md, taken from the README itself so that they
cannot drift: the quick start, the structure-file section, the sweep and
plan section and the Python section, each run as written with bash in a
folder laid out as a fresh clone after the README's first command (a copy
of examples/, build/ the build folder of these tests).

The first command's package installation and build are not repeated here
(the build folder is built): stand-ins of scripts/install-packages.sh and
cmake record how they were called, and the test checks that the build step
builds every target (no --target), so that the programs and the Python
module the later commands use are there on a fresh clone.

Run by CTest with Debian's python3 (TALVO_BUILD_DIR: the build folder).
Exit status 77 (a skipped test) where the Python module is not built.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("TALVO_BUILD_DIR", os.path.join(SOURCE, "build"))


def sections(text):
    """{heading: [command, ...]}: the commands of the indented code blocks
    of each section ("" for the text before the first heading), a line
    ending in a backslash joined with the next."""
    out = {"": []}
    current = ""
    pending = ""
    for line in text.splitlines():
        if line.startswith("## "):
            current = line[3:].strip()
            out[current] = []
            continue
        if not line.startswith("    ") or not line.strip():
            continue
        command = pending + line[4:]
        if command.endswith("\\"):
            pending = command[:-1]
            continue
        pending = ""
        out[current].append(command)
    return out


def readme():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        return f.read()


def executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class ReadmeCommands(unittest.TestCase):
    """Every command of the README's quick start, structure-file, sweep and
    Python sections ends with status 0 and makes the files it names."""

    @classmethod
    def setUpClass(cls):
        cls.commands = sections(readme())
        cls.root = tempfile.mkdtemp(prefix="talvo-readme-")
        shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(cls.root, "examples"))
        os.symlink(os.path.abspath(BUILD), os.path.join(cls.root, "build"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def run_command(self, command, env=None):
        p = subprocess.run(["bash", "-c", command], cwd=self.root, capture_output=True, text=True,
                           errors="replace", env=env)
        self.assertEqual(p.returncode, 0, "%s\n%s%s" % (command, p.stdout[-2000:], p.stderr[-2000:]))
        return p

    def in_root(self, *names):
        return os.path.join(self.root, *names)

    def test_1_quick_start(self):
        first, second = self.commands[""][:2]
        self.assertEqual(second, "./run_tests.sh")
        # Stand-ins for the installation and for cmake, which record their
        # arguments.
        stand_ins = self.in_root("stand-ins")
        os.makedirs(stand_ins)
        os.makedirs(self.in_root("scripts"))
        log = self.in_root("calls.log")
        executable(self.in_root("scripts", "install-packages.sh"),
                   '#!/bin/sh\necho "install-packages.sh $*" >> "%s"\n' % log)
        executable(os.path.join(stand_ins, "cmake"), '#!/bin/sh\necho "cmake $*" >> "%s"\n' % log)
        env = dict(os.environ, PATH=stand_ins + os.pathsep + os.environ.get("PATH", ""))
        p = self.run_command(first, env)
        with open(log) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls[0], "install-packages.sh ")
        self.assertTrue(calls[1].startswith("cmake -S . -B build"), calls)
        builds = [c for c in calls if c.startswith("cmake --build build")]
        self.assertEqual(len(builds), 1, calls)
        # The build step builds every target: the programs and the module.
        self.assertNotIn("--target", builds[0])
        for built in ("talvo", "talvo-deck", "talvo-sweep"):
            self.assertTrue(os.access(self.in_root("build", built), os.X_OK), built)
        self.assertTrue([n for n in os.listdir(self.in_root("build", "python", "talvo")) if n.startswith("_talvo")])
        # The silicon example: listing on the terminal, plot and profile file.
        self.assertIn("****  TALVO-99  ****", p.stdout)
        for name in ("si222_cu.ps", "si222_cu.cal"):
            self.assertTrue(os.path.getsize(self.in_root("examples", name)) > 0, name)

    def test_2_structure_file(self):
        commands = self.commands["From a structure file to results"]
        self.assertEqual(len(commands), 2, commands)
        for command in commands:
            self.run_command(command)
        # The files the commands name: the deck, the listing, and those the
        # comment names.
        made = re.findall(r"[\w.]+\.(?:deck|lis|cal|ps)\b", " ".join(commands))
        self.assertIn("silicon.deck", made)
        for name in made:
            self.assertTrue(os.path.getsize(self.in_root(name)) > 0, name)
        with open(self.in_root("silicon.lis"), encoding="latin-1") as f:
            self.assertIn("CPU-time since program start", f.read())

    def test_3_sweeps_and_plan(self):
        commands = self.commands["Sweeps"]
        self.assertEqual([c.split()[:2] for c in commands],
                         [["build/talvo-sweep", "run"], ["build/talvo-sweep", "map"], ["build/talvo-sweep", "plan"],
                          ["sed", "'s/^-45\\."], ["build/talvo-sweep", "plan"]])
        outputs = [self.run_command(c).stdout for c in commands]
        self.assertRegex(outputs[0], r"talvo-sweep: (\d+) points: \1 ok, 0 failed, 0 missing")
        self.assertIn("Event-free psi windows", outputs[1])
        for name in ("events.csv", "points.csv", "map.ps"):
            self.assertTrue(os.path.getsize(self.in_root("edge", name)) > 0, name)
        for folder in ("plan", "plan-nnn0"):
            for name in ("events.csv", "primary.csv", "map.csv", "windows.csv", "map.ps", "map.png",
                         "glitches_23.8.csv", "glitches_23.8.png"):
                self.assertTrue(os.path.getsize(self.in_root(folder, name)) > 0, (folder, name))
        # With nnn = 1 no window holds across the drop at 10.316 keV; the copy
        # of the deck with nnn = 0 has windows.
        self.assertIn("No window holds", outputs[2])
        self.assertNotIn("No window holds", outputs[4])
        with open(self.in_root("plan-nnn0", "windows.csv")) as f:
            self.assertGreater(len(f.read().splitlines()), 1)

    def test_4_python(self):
        commands = self.commands["Python"]
        self.assertEqual(len(commands), 1, commands)
        out = self.run_command(commands[0]).stdout
        # Five events: their indices and psi, within the deck's psi range
        # (-30 to 30 degrees).
        rows = re.findall(r"\(\s*(-?\d+),\s*(-?\d+),\s*(-?\d+),\s*(-?[\d.]+)\s*\)", out)
        self.assertEqual(len(rows), 5, out)
        for row in rows:
            self.assertLessEqual(abs(float(row[3])), 30, row)


if __name__ == "__main__":
    if not os.path.isdir(os.path.join(BUILD, "python", "talvo")):
        print("the Python module is not built in %s" % BUILD)
        sys.exit(77)
    unittest.main()
