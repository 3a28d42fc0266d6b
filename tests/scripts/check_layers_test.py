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
# library  links       paths
low        -           ./ low/
mid        low         mid/ low/raised
side       low         side/ low/side*
high       mid         high/
"""


def make_tree(test, files, table=TABLE):
    root = tempfile.mkdtemp(prefix="check_layers_")
    test.addCleanup(shutil.rmtree, root)
    with open(os.path.join(root, "layers.txt"), "w") as f:
        f.write(table)
    for path, text in files.items():
        full = os.path.join(root, "src", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(textwrap.dedent(text))
    return root


def run(root, *args):
    return subprocess.run([sys.executable, SCRIPT, "--root", root, *args], capture_output=True, text=True)


# A tree whose every arrow points down.
SOUND = {
    "util.hpp": "#pragma once\n",
    "low/a.hpp": '#pragma once\n#include "util.hpp"\n#include <vector>\n',
    "low/a.cc": '#include "low/a.hpp"\n',
    "low/raised.hpp": '#pragma once\n#include "mid/m.hpp"\n',
    "mid/m.hpp": '#pragma once\n#include "low/a.hpp"\n#include "not/in/tree.hpp"\n',
    "mid/m.cc": '#include "mid/m.hpp"\n#include "low/raised.hpp"\n',
    "side/s.cc": '#include "low/a.hpp"\n#include "low/sidecar.hpp"\n',
    "low/sidecar.hpp": '#pragma once\n#include "low/a.hpp"\n',
    "low/sidecar.cc": '#include "low/sidecar.hpp"\n',
    "high/h.cc": '#include "mid/m.hpp"\n#include "util.hpp"\n',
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
        res = run(make_tree(self, SOUND))
        self.assertEqual(0, res.returncode, res.stdout + res.stderr)

    def test_planted_faults_fail_at_their_file_and_line(self):
        cases = [
            # An upward include from the bottom layer.
            ("low/a.cc", '#include "low/a.hpp"\n#include "high/h.hpp"\n',
             "src/low/a.cc:2: includes high/h.hpp of high, a higher layer than its own low"),
            # A file claimed by a longer path lives in that path's layer, not its folder's.
            ("low/b.cc", '#include "low/raised.hpp"\n',
             "src/low/b.cc:1: includes low/raised.hpp of mid, a higher layer than its own low"),
            # A file whose name begins with a prefix of the table lives in that prefix's layer.
            ("mid/m2.cc", '#include "low/sidecar.hpp"\n',
             "src/mid/m2.cc:1: includes low/sidecar.hpp of side, a higher layer than its own mid"),
            # A library that exists below but is not linked.
            ("high/h2.cc", '  #  include "side/s.hpp"\n',
             "src/high/h2.cc:1: includes side/s.hpp of side, a library not linked by its own high"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                files = dict(SOUND, **{path: text, "high/h.hpp": "#pragma once\n", "side/s.hpp": "#pragma once\n"})
                res = run(make_tree(self, files))
                self.assertEqual(1, res.returncode, res.stdout + res.stderr)
                self.assertIn(expected, res.stdout.splitlines())

    def test_files_and_paths_outside_the_table_fail(self):
        res = run(make_tree(self, dict(SOUND, **{"other/o.cc": "\n"})))
        self.assertEqual(1, res.returncode)
        self.assertIn("src/other/o.cc: no row of the layer table holds this file", res.stdout)
        res = run(make_tree(self, SOUND, TABLE + "gone  high  gone/\n"))
        self.assertEqual(1, res.returncode)
        self.assertIn("layers.txt:6: gone/ is not in src/", res.stdout)

    def test_a_table_whose_links_point_up_is_refused(self):
        for table, expected in [
            ("a  b  a/\nb  -  b/\n", "layers.txt:1: a links b, which is not a row above it"),
            ("a  -  a/\na  -  b/\n", "layers.txt:2: a has two rows"),
            ("   a/\n", "layers.txt:1: a continued row with no row before it"),
        ]:
            with self.subTest(table=table):
                res = run(make_tree(self, SOUND, table))
                self.assertEqual(2, res.returncode)
                self.assertIn(expected, res.stderr)

    def test_the_build_variables_follow_the_table(self):
        root = make_tree(self, SOUND)
        out = os.path.join(root, "layers.cmake")
        self.assertEqual(0, run(root, "--cmake", out).returncode)
        with open(out) as f:
            text = f.read()
        self.assertIn("set(QM_LAYER_LIBRARIES low;mid;side;high)", text)
        self.assertIn('set(QM_LAYER_LINKS_high "mid")', text)
        self.assertIn(f'set(QM_LAYER_SOURCES_low "{root}/src/low/a.cc")', text)
        self.assertIn(f'set(QM_LAYER_SOURCES_mid "{root}/src/mid/m.cc")', text)
        self.assertIn(f'set(QM_LAYER_SOURCES_side "{root}/src/low/sidecar.cc;{root}/src/side/s.cc")', text)


if __name__ == "__main__":
    unittest.main()
