#!/usr/bin/env python3
"""The layer check: the real tree passes, and small trees with a planted fault fail where the fault is."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers")

TABLE = """\
# library  links       folder
low        -           low/
mid        low         mid/
side       low         low/side/
high       mid         high/
"""


def make_tree(test, files, table=TABLE, tests=None):
    root = tempfile.mkdtemp(prefix="check_layers_")
    test.addCleanup(shutil.rmtree, root)
    with open(os.path.join(root, "layers.txt"), "w") as f:
        f.write(table)
    for base, tree in (("src", files), ("tests", tests or {})):
        for path, text in tree.items():
            full = os.path.join(root, base, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(textwrap.dedent(text))
    return root


def run(root, *args):
    return subprocess.run([sys.executable, SCRIPT, "--root", root, *args], capture_output=True, text=True)


# A tree whose every arrow points down.
SOUND = {
    "low/a.hpp": '#pragma once\n#include "low/util.hpp"\n#include <vector>\n',
    "low/util.hpp": "#pragma once\n",
    "low/a.cc": '#include "low/a.hpp"\n',
    "mid/m.hpp": '#pragma once\n#include "low/a.hpp"\n#include "not/in/tree.hpp"\n',
    "mid/m.cc": '#include "mid/m.hpp"\n',
    "low/side/car.hpp": '#pragma once\n#include "low/a.hpp"\n',
    "low/side/car.cc": '#include "low/a.hpp"\n#include "low/side/car.hpp"\n',
    "high/h.cc": '#include "mid/m.hpp"\n#include "low/util.hpp"\n',
}
# The unit tests of the libraries, in the same folders under tests/, and the tests of no library.
SOUND_TESTS = {
    "low/a_test.cc": '#include "low/a.hpp"\n',
    "low/side/car_test.cc": '#include "low/side/car.hpp"\n',
    "high/h_test.cc": "\n",
    "e2e/run_test.cc": "\n",
    "support/helper.cc": "\n",
}


class CheckLayersTest(unittest.TestCase):
    def test_the_source_tree_passes(self):
        res = run(ROOT)
        self.assertEqual(0, res.returncode, res.stdout + res.stderr)

    def test_the_readme_lists_the_layers_of_the_table_in_order(self):
        with open(os.path.join(ROOT, "layers.txt")) as f:
            table = [line.split()[0] for line in f if line.strip() and not line[0].isspace() and line[0] != "#"]
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = re.findall(r"^\| `([a-z_0-9]+)`", f.read(), re.MULTILINE)
        self.assertEqual(table, readme)

    def test_a_sound_tree_passes(self):
        res = run(make_tree(self, SOUND, tests=SOUND_TESTS))
        self.assertEqual(0, res.returncode, res.stdout + res.stderr)

    def test_planted_faults_fail_at_their_file_and_line(self):
        cases = [
            # An upward include from the bottom layer.
            ("low/a.cc", '#include "low/a.hpp"\n#include "high/h.hpp"\n',
             "src/low/a.cc:2: includes high/h.hpp of high, a higher layer than its own low"),
            # A file in a folder of another row inside a library's folder lives in that row's layer.
            ("mid/m2.cc", '#include "low/side/car.hpp"\n',
             "src/mid/m2.cc:1: includes low/side/car.hpp of side, a higher layer than its own mid"),
            ("low/b.cc", '#include "low/side/car.hpp"\n',
             "src/low/b.cc:1: includes low/side/car.hpp of side, a higher layer than its own low"),
            # A library that exists below but is not linked.
            ("high/h2.cc", '  #  include "low/side/car.hpp"\n',
             "src/high/h2.cc:1: includes low/side/car.hpp of side, a library not linked by its own high"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                files = dict(SOUND, **{path: text, "high/h.hpp": "#pragma once\n"})
                res = run(make_tree(self, files))
                self.assertEqual(1, res.returncode, res.stdout + res.stderr)
                self.assertIn(expected, res.stdout.splitlines())

    def test_files_and_folders_outside_the_table_fail(self):
        cases = [
            # A source in a folder of no row, and one directly in src/.
            (dict(SOUND, **{"other/o.cc": "\n"}), TABLE, {},
             "src/other/o.cc: no row of the layer table holds this file"),
            (dict(SOUND, **{"loose.hpp": "#pragma once\n"}), TABLE, {},
             "src/loose.hpp: no row of the layer table holds this file"),
            # A unit test in a folder of no row would never be built.
            (SOUND, TABLE, {"other/o_test.cc": "\n"},
             "tests/other/o_test.cc: no row of the layer table holds the folder of this test"),
            (SOUND, TABLE, {"loose_test.cc": "\n"},
             "tests/loose_test.cc: no row of the layer table holds the folder of this test"),
            # A row whose folder is not there.
            (SOUND, TABLE + "gone  high  gone/\n", {}, "layers.txt:6: gone/ is not in src/"),
        ]
        for files, table, tests, expected in cases:
            with self.subTest(expected=expected):
                res = run(make_tree(self, files, table, tests))
                self.assertEqual(1, res.returncode, res.stdout + res.stderr)
                self.assertIn(expected, res.stdout.splitlines())

    def test_a_table_whose_rows_are_not_one_folder_each_below_their_links_is_refused(self):
        for table, expected in [
            ("a  b  a/\nb  -  b/\n", "layers.txt:1: a links b, which is not a row above it"),
            ("a  -  a/\na  -  b/\n", "layers.txt:2: a has two rows"),
            ("   a/\n", "layers.txt:1: a continued row with no row before it"),
            # A row names one folder: not a file, not a prefix, not the top of src/, not two folders.
            ("a  -  a/\nb  a  a/one\n", "layers.txt:2: b names a/one, which is not a folder under src/"),
            ("a  -  a/x*\n", "layers.txt:1: a names a/x*, which is not a folder under src/"),
            ("a  -  ./\n", "layers.txt:1: a names ./, which is not a folder under src/"),
            ("a  -  ../a/\n", "layers.txt:1: a names ../a/, which is not a folder under src/"),
            ("a  -  a/ b/\n", "layers.txt:1: a names 2 folders; a row names one"),
            ("a  -  a/\n   b/\n", "layers.txt:1: a names 2 folders; a row names one"),
            # No two rows claim one folder.
            ("a  -  a/\nb  a  a/\n", "layers.txt:2: b names a/, the folder of a"),
        ]:
            with self.subTest(table=table):
                res = run(make_tree(self, SOUND, table))
                self.assertEqual(2, res.returncode, res.stdout + res.stderr)
                self.assertIn(expected, res.stderr)

    def test_the_build_variables_follow_the_table(self):
        root = make_tree(self, SOUND, tests=SOUND_TESTS)
        out = os.path.join(root, "layers.cmake")
        self.assertEqual(0, run(root, "--cmake", out).returncode)
        with open(out) as f:
            text = f.read()
        self.assertIn("set(QM_LAYER_LIBRARIES low;mid;side;high)", text)
        self.assertIn('set(QM_LAYER_LINKS_high "mid")', text)
        self.assertIn(f'set(QM_LAYER_SOURCES_low "{root}/src/low/a.cc")', text)
        self.assertIn(f'set(QM_LAYER_SOURCES_mid "{root}/src/mid/m.cc")', text)
        self.assertIn(f'set(QM_LAYER_SOURCES_side "{root}/src/low/side/car.cc")', text)
        self.assertIn('set(QM_LAYER_HEADERS_low "low/a.hpp;low/util.hpp")', text)
        # Each library's tests are the .cc files of its folder under tests/, those of a nested row's folder apart;
        # the tests of no library (end-to-end, support) are in none.
        self.assertIn(f'set(QM_LAYER_TESTS_low "{root}/tests/low/a_test.cc")', text)
        self.assertIn(f'set(QM_LAYER_TESTS_side "{root}/tests/low/side/car_test.cc")', text)
        self.assertIn(f'set(QM_LAYER_TESTS_high "{root}/tests/high/h_test.cc")', text)
        self.assertIn('set(QM_LAYER_TESTS_mid "")', text)
        self.assertNotIn("e2e", text)
        self.assertNotIn("support", text)


if __name__ == "__main__":
    unittest.main()
