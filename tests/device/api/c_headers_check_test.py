#!/usr/bin/env python3
"""scripts/check-c-headers on small planted folders: a header that is not C on its own fails the
check with its name; headers that are pass, and one bad header among good ones fails it too."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "scripts", "check-c-headers")
CC = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("CC", "cc")

GOOD = {
    "api/codes.h": "#pragma once\n#include <stdint.h>\nenum { api_ok = 0 };\n",
    "api/flags.h": ("#pragma once\n#ifndef __cplusplus\n#include <stdbool.h>\n#endif\n"
                    "int get_flag(void* session, bool* out);\n"),
}

# (name, header text): each must fail the check.
BAD = [
    ("bool_without_stdbool", "#pragma once\nint get_flag(void* session, bool* out);\n"),
    ("type_from_a_header_not_included", "#pragma once\nint read_id(uint32_t* out);\n"),
    ("cxx_only_syntax", "#pragma once\nnamespace kx { int f(); }\n"),
    ("warning_only",
     "#pragma once\nstatic inline int helper(void) { int unused; return 0; }\n"),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as include:
        for path, text in files.items():
            full = os.path.join(include, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECK, "--cc", CC, "--include", include],
                           capture_output=True, text=True, timeout=300)
        return p.returncode, p.stdout + p.stderr


class CHeadersCheck(unittest.TestCase):
    def test_headers_that_are_c_pass(self):
        status, out = run_check(GOOD)
        self.assertEqual(status, 0, out)
        self.assertIn("2 of 2 headers", out)

    def test_each_header_that_is_not_c_alone_fails_and_is_named(self):
        for name, text in BAD:
            with self.subTest(name):
                status, out = run_check({**GOOD, f"api/{name}.h": text})
                self.assertEqual(status, 1, out)
                self.assertIn(f"api/{name}.h: does not compile", out)
                for good in GOOD:
                    self.assertNotIn(f"{good}: does not compile", out)

    def test_an_empty_folder_fails(self):
        status, out = run_check({"api/README": "no headers\n"})
        self.assertEqual(status, 1, out)


if __name__ == "__main__":
    unittest.main()
