#!/usr/bin/env python3
"""Runs a tool's command twice, with the fast paths on and with --plain, and requires the same
trace both ways: the same exit status, byte-identical output files and the same stdout and
stderr apart from the wall-time figures.

  fast_paths_trace.py [--outputs FILE...] [--expect-lines PREFIX] -- COMMAND [ARG...]

COMMAND runs in a fresh directory, so that relative output paths (--csv run.csv) name the same
file both ways and the summary that prints them reads the same. Exit 0 when the traces agree.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# The only figures allowed to differ: how long the run took on the wall clock.
WALL_TIME = [
    (re.compile(r"simulated in [0-9.]+ s wall( \([0-9.]+x real time\))?"), "simulated in WALL"),
    (re.compile(r"simulated s in [0-9.]+ wall s: [0-9.]+ sequences and [0-9.]+ simulated s per wall s"),
     "simulated s in WALL"),
]


def normalised(text):
    for pattern, replacement in WALL_TIME:
        text = pattern.sub(replacement, text)
    return text


def first_difference(a, b):
    """Where two byte strings first differ, as line number and both lines (cut to 200 bytes)."""
    la, lb = a.split(b"\n"), b.split(b"\n")
    for i, (x, y) in enumerate(zip(la, lb)):
        if x != y:
            return f"line {i + 1}:\n  fast:  {x[:200]!r}\n  plain: {y[:200]!r}"
    return f"one ends at line {min(len(la), len(lb))}: fast has {len(la)} lines, plain {len(lb)}"


def run(cmd, workdir, outputs, way):
    p = subprocess.run(cmd, cwd=workdir, capture_output=True)
    kept = {}
    for name in outputs:
        path = os.path.join(workdir, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                kept[name] = f.read()
            os.remove(path)
    print(f"{way}: exit {p.returncode}, " + ", ".join(f"{n} {len(d)} bytes" for n, d in kept.items()))
    return p, kept


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--outputs", nargs="*", default=[], help="files the command writes (relative to its directory)")
    ap.add_argument("--expect-lines", help="stdout must hold at least one line starting so (the trace itself)")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not cmd:
        ap.error("no command")
    problems = []
    with tempfile.TemporaryDirectory(prefix="morvane-fast-paths-") as workdir:
        fast, fast_files = run(cmd, workdir, a.outputs, "fast")
        plain, plain_files = run(cmd + ["--plain"], workdir, a.outputs, "plain")
    for way, p in (("fast", fast), ("plain", plain)):
        # Bad input or a crash is no trace: both ways agreeing on it proves nothing.
        if p.returncode == 2 or p.returncode < 0:
            problems.append(f"{way} run: exit {p.returncode}\n{p.stderr.decode(errors='replace')[-2000:]}")
    if fast.returncode != plain.returncode:
        problems.append(f"exit status {fast.returncode} with the fast paths, {plain.returncode} with --plain")
    for name in a.outputs:
        if name not in fast_files or name not in plain_files or not fast_files[name]:
            problems.append(f"{name}: not written both ways (or empty)")
        elif fast_files[name] != plain_files[name]:
            problems.append(f"{name} differs, {first_difference(fast_files[name], plain_files[name])}")
    for stream in ("stdout", "stderr"):
        x = normalised(getattr(fast, stream).decode(errors="replace"))
        y = normalised(getattr(plain, stream).decode(errors="replace"))
        if x != y:
            problems.append(f"{stream} differs, {first_difference(x.encode(), y.encode())}")
    if a.expect_lines:
        lines = [l for l in fast.stdout.decode(errors="replace").splitlines() if l.startswith(a.expect_lines)]
        if not lines:
            problems.append(f"stdout has no line starting '{a.expect_lines}'")
        else:
            print(f"{len(lines)} lines '{a.expect_lines}...' with the fast paths")
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("the same trace with the fast paths on and off")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
