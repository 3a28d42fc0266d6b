#!/usr/bin/env python3
"""The bundling of the web console's files: a listed tree becomes a unit whose table carries every file's exact
bytes in list order; a missing or empty file fails with its name; the unit is rewritten only when a file changes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "cmake", "bundle_web_assets.cmake")
CMAKE = os.environ.get("CMAKE", "cmake")
CXX = os.environ.get("CXX", "c++")

# Prints every entry of the table as "key size hex-bytes".
DUMP = r"""
#include <stdio.h>
#include "frontend/http/web_assets.hpp"
int main() {
  printf("%zu\n", web_asset_count);
  for (size_t i = 0; i < web_asset_count; ++i) {
    printf("%s %zu ", web_asset_table[i].key, static_cast<size_t>(web_asset_table[i].end - web_asset_table[i].begin));
    for (const char *p = web_asset_table[i].begin; p != web_asset_table[i].end; ++p) printf("%02x", (unsigned char)*p);
    printf("\n");
  }
}
"""


class BundleWebAssetsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bundle_web_assets_")
        self.addCleanup(shutil.rmtree, self.dir)
        self.web = os.path.join(self.dir, "web")
        self.list = os.path.join(self.dir, "list.txt")
        self.unit = os.path.join(self.dir, "out", "web_assets.cc")
        os.makedirs(os.path.dirname(self.unit))

    def plant(self, files, keys):
        for key, content in files.items():
            path = self.web + key
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        with open(self.list, "w") as f:
            f.write("# a comment\n\n" + "".join(key + "\n" for key in keys))

    def bundle(self):
        return subprocess.run([CMAKE, f"-DLIST={self.list}", f"-DWEB_DIR={self.web}", f"-DOUTPUT={self.unit}",
                               "-P", SCRIPT], capture_output=True, text=True)

    def test_the_table_carries_every_file_exactly_in_list_order(self):
        files = {"/index.html": b"<html></html>\n", "/js/a b.js": b"x", "/images/bin.png": bytes(range(256)) * 3,
                 "/z.txt": b"\0\0\0"}
        keys = ["/z.txt", "/index.html", "/images/bin.png", "/js/a b.js"]
        self.plant(files, keys)
        result = self.bundle()
        self.assertEqual(0, result.returncode, result.stderr)
        program = os.path.join(self.dir, "dump")
        main = os.path.join(self.dir, "dump.cc")
        with open(main, "w") as f:
            f.write(DUMP)
        built = subprocess.run([CXX, "-std=c++20", "-I", os.path.join(ROOT, "src"), main, self.unit, "-o", program],
                               capture_output=True, text=True)
        self.assertEqual(0, built.returncode, built.stderr)
        lines = subprocess.run([program], capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertEqual(str(len(keys)), lines[0])
        expected = [f"{key} {len(files[key])} {files[key].hex()}" for key in keys]
        self.assertEqual(expected, lines[1:])

    def test_a_missing_or_empty_file_fails_with_its_name(self):
        self.plant({"/here.css": b"x", "/empty.js": b""}, ["/here.css", "/gone.html", "/empty.js"])
        result = self.bundle()
        self.assertNotEqual(0, result.returncode)
        message = " ".join(result.stderr.split())
        self.assertIn("missing or empty", message)
        self.assertIn(self.web + "/gone.html", message)
        self.assertIn(self.web + "/empty.js (empty)", message)
        self.assertNotIn(self.web + "/here.css", message)
        self.assertFalse(os.path.exists(self.unit))

    def test_the_unit_changes_only_with_a_file(self):
        self.plant({"/a.js": b"one"}, ["/a.js"])
        self.assertEqual(0, self.bundle().returncode)
        with open(self.unit) as f:
            first = f.read()
        os.utime(self.unit, (1, 1))
        self.assertEqual(0, self.bundle().returncode)
        self.assertEqual(1, os.stat(self.unit).st_mtime)
        self.plant({"/a.js": b"two"}, ["/a.js"])
        self.assertEqual(0, self.bundle().returncode)
        with open(self.unit) as f:
            self.assertNotEqual(first, f.read())


if __name__ == "__main__":
    unittest.main()
