#!/usr/bin/env python3
"""The front door as a newcomer meets it: each tool's generated --help and its one-line answer
to a bad option, the test summary's one line per suite with the failures in full, and the
entry script's answer to an unknown command and to a bad MORVANE_JOBS.

usage: frontdoor_test.py --root SOURCE_DIR --bench B --soak S --gui G
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(cmd, env=None):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace", env=env, timeout=120)


class ToolOptions(unittest.TestCase):
    def tools(self):
        # (program, its name in messages, options its help must list; the first takes a value)
        return [
            (ARGS.bench, "morvane-bench", ["--scenario", "--engine", "--csv", "--edges", "--plot", "--profile-json", "--gdb"]),
            (ARGS.soak, "morvane-soak", ["--sequences", "--seed", "--jobs", "--shard", "--replay", "--without"]),
            (ARGS.gui, "morvane gui", ["--bench", "--gdb", "--openocd", "--elf", "--port", "--no-browser"]),
        ]

    def test_help_lists_every_option_and_exits_zero(self):
        for prog, _, options in self.tools():
            r = run([prog, "--help"])
            self.assertEqual(r.returncode, 0, prog)
            for opt in options:
                self.assertIn(opt, r.stdout, prog)

    def test_a_bad_option_is_a_line_and_a_pointer_to_help_exit_two(self):
        for prog, name, options in self.tools():
            for args, first in [(["--no-such-option"], f"{name}: unknown option '--no-such-option'"),
                                ([options[0]], f"{name}: missing argument: {options[0]} needs a value")]:
                r = run([prog, *args])
                self.assertEqual(r.returncode, 2, (prog, args))
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 2, (prog, r.stderr))
                self.assertTrue(lines[0].startswith(first), (prog, lines[0]))
                self.assertIn("--help", lines[1])
                self.assertNotIn("Options:", r.stdout + r.stderr, "not the whole help")


    def test_bad_values_are_one_short_escaped_line_exit_two(self):
        with tempfile.NamedTemporaryFile() as plain_file:
            cases = [
                ([ARGS.gui, "--gdb", "h" * 5000], "morvane gui: '" + "h" * 59 + "\u2026 is not HOST:PORT"),
                ([ARGS.gui, "--bench", "x\x1b]0;t\x07"], "morvane gui: --bench x\\x1b]0;t\\x07: native or emu"),
                ([ARGS.soak, "--without", "duty_ceiling,bad\x1b[2J"], "morvane-soak: --without: 'bad\\x1b[2J' is no oracle with a switch"),
                ([ARGS.soak, "--seed", "9" * 5000], "morvane-soak: --seed needs a whole number, not '" + "9" * 60 + "\u2026'"),
                ([ARGS.soak, "--shard", "2"], "morvane-soak: --shard takes I/N, like 2/8"),
                ([ARGS.soak, "--out", plain_file.name + "/x"], f"morvane-soak: --out {plain_file.name}/x: cannot make the directory"),
            ]
            for args, want in cases:
                r = run(args)
                self.assertEqual(r.returncode, 2, args)
                self.assertTrue(r.stderr.startswith(want), (args, r.stderr[:200]))
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr[:200])
                self.assertLess(len(r.stderr), 300)


class TestSummary(unittest.TestCase):
    def test_one_line_per_suite_and_failures_in_full(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "CTestTestfile.cmake"), "w") as f:
                f.write('add_test(alpha.one "/bin/true")\n'
                        'add_test(alpha.two "/bin/true")\n'
                        'add_test(beta.one "/bin/sh" "-c" "echo what-went-wrong; exit 1")\n'
                        'add_test(Case.A "/bin/true" "--gtest_filter=Case.A")\n'
                        'add_test(Case.B "/bin/true" "--gtest_filter=Case.B")\n'
                        # a parameterised case, named as GoogleTest's discovery names it
                        'add_test("Case.P/0  # GetParam() = 0.5" "/bin/true" "--gtest_filter=Case.P/0")\n')
            r = run([sys.executable, os.path.join(ARGS.root, "tools", "test_summary.py"), "--jobs", "2", "--",
                     "--test-dir", d])
        self.assertNotEqual(r.returncode, 0)
        lines = r.stdout.splitlines()
        suites = {l.split()[0]: l.split()[1:5] for l in lines if l.startswith("  ")}
        self.assertEqual(suites, {"alpha": ["2", "passed", "0", "failed"], "beta": ["0", "passed", "1", "failed"],
                                  "true": ["3", "passed", "0", "failed"]})
        at = [i for i, l in enumerate(lines) if l.startswith("---- beta.one: Failed after ")]
        self.assertEqual(len(at), 1, r.stdout)
        self.assertEqual(lines[at[0] + 1], "what-went-wrong")
        self.assertFalse([l for l in lines if "Test #" in l or "Start " in l], "no ctest progress lines")
        self.assertTrue(lines[-1].startswith("tests: 5 passed, 1 failed in 3 suites"), lines[-1])


class EntryScript(unittest.TestCase):
    def test_an_unknown_command_is_a_short_printable_line_exit_two(self):
        for cmd, shown in [("frob", "'frob'"), ("x\x1b[2J" + "y" * 100, "'x?[2J" + "y" * 55 + "...'")]:
            r = run([os.path.join(ARGS.root, "morvane"), cmd])
            self.assertEqual(r.returncode, 2, cmd)
            lines = r.stderr.splitlines()
            self.assertEqual(len(lines), 2, r.stderr)
            self.assertTrue(lines[0].startswith(f"morvane: unknown command {shown}"), lines[0])
            self.assertEqual(r.stdout, "", "not the whole help")

    def test_help_is_the_comment_block(self):
        for args in [[], ["help"], ["--help"]]:
            r = run([os.path.join(ARGS.root, "morvane"), *args])
            self.assertEqual(r.returncode, 0, args)
            self.assertIn("MORVANE_JOBS", r.stdout)


class Jobs(unittest.TestCase):
    def test_a_bad_morvane_jobs_is_refused_before_anything_runs(self):
        for bad in ["0", "many", "-3", ""]:
            env = dict(os.environ, MORVANE_JOBS=bad)
            r = run([os.path.join(ARGS.root, "morvane")], env=env)
            if bad == "":
                self.assertEqual((r.returncode, r.stderr), (0, ""))  # empty: the default
                continue
            self.assertEqual(r.returncode, 2, bad)
            self.assertEqual(r.stderr.strip().splitlines(), [f"morvane: MORVANE_JOBS={bad}: give a whole number of jobs, 1 or more"])


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    for a in ("--root", "--bench", "--soak", "--gui"):
        ap.add_argument(a, required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=1)
