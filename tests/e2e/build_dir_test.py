#!/usr/bin/env python3
"""scripts/build-dir, the guard scripts/test and scripts/demo run on $BUILD
before building: it may clear only a CMake build folder of another tree (or
of this tree by another generator), reuses this tree's Ninja build, accepts
an empty or missing folder and refuses anything else without touching it.

usage: build_dir_test.py SOURCE_DIR BUILD_DIR CMAKE"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD = (os.path.abspath(p) for p in sys.argv[1:3])
CMAKE = sys.argv[3]
del sys.argv[1:4]
GUARD = os.path.join(SOURCE, "scripts", "build-dir")
TINY_PROJECT = "cmake_minimum_required(VERSION 3.25)\nproject(other NONE)\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def snapshot(path):
    """Everything below path, names and contents, to tell whether it was touched."""
    if not os.path.lexists(path):
        return None
    if not os.path.isdir(path):
        with open(path, "rb") as f:
            return f.read()
    found = {}
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(root, name)
            found[os.path.relpath(full, path)] = snapshot(full) if name in files else "dir"
    return found


def cmake_tiny(source, build):
    os.makedirs(source, exist_ok=True)
    write(os.path.join(source, "CMakeLists.txt"), TINY_PROJECT)
    subprocess.run([CMAKE, "-S", source, "-B", build, "-G", "Ninja"], check=True,
                   capture_output=True)


def this_tree_cache(folder, generator="Ninja"):
    """A copy of this tree's real build cache, under the generator given."""
    os.mkdir(folder)
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        cache = f.read()
    write(os.path.join(folder, "CMakeCache.txt"),
          cache.replace("CMAKE_GENERATOR:INTERNAL=Ninja\n",
                        "CMAKE_GENERATOR:INTERNAL=%s\n" % generator))
    write(os.path.join(folder, "build.ninja"), "# what ninja would rebuild\n")


def stray_file(d):
    os.mkdir(d)
    write(os.path.join(d, "notes.txt"), "someone's notes\n")


def plain_file(d):
    write(d, "not a folder\n")


def in_source_build(d):
    cmake_tiny(d, d)
    write(os.path.join(d, "main.c"), "int main(void) { return 0; }\n")


def other_build(d):
    cmake_tiny(os.path.join(os.path.dirname(d), "other-src"), d)


def outside(tmp, folder):
    """What lies beside the folder, which no outcome may touch."""
    inside = os.path.basename(folder)
    return {k: v for k, v in snapshot(tmp).items()
            if k != inside and not k.startswith(inside + os.sep)}


# name, fixture, what becomes of the folder: refused (untouched, exit
# non-zero), kept (untouched), cleared (empty or gone).
CASES = [
    ("a folder with a stray file", stray_file, "refused"),
    ("a file, not a folder", plain_file, "refused"),
    ("an in-source build of another tree", in_source_build, "refused"),
    ("an empty folder", os.mkdir, "cleared"),
    ("a missing folder", lambda d: None, "cleared"),
    ("a build of another tree", other_build, "cleared"),
    ("this tree's build by another generator",
     lambda d: this_tree_cache(d, "Unix Makefiles"), "cleared"),
    ("this tree's Ninja build", this_tree_cache, "kept"),
]


class BuildDir(unittest.TestCase):
    def test_cases(self):
        for name, fixture, outcome in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                folder = os.path.join(tmp, "build")
                fixture(folder)
                before, beside = snapshot(folder), outside(tmp, folder)
                run = subprocess.run([GUARD, folder], capture_output=True, text=True, timeout=30)
                if outcome == "refused":
                    self.assertNotEqual(run.returncode, 0, run.stdout)
                    self.assertIn(folder, run.stderr)
                    self.assertIn("BUILD=", run.stderr)
                    self.assertEqual(snapshot(folder), before)
                else:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    after = snapshot(folder)
                    if outcome == "kept":
                        self.assertEqual(after, before)
                    else:  # cmake makes the folder when it is missing
                        self.assertIn(after, (None, {}))
                self.assertEqual(outside(tmp, folder), beside)


if __name__ == "__main__":
    unittest.main()
