#!/usr/bin/env python3
"""Runs ctest and prints one line per test suite, then every failure in full.

usage: test_summary.py [--jobs N] [--title TEXT] [--log FILE] -- CTEST_ARGS...

A suite is a test executable (the GoogleTest cases discovered in it) or, for tests run through
a tool, the test name without its last part (system.emu.lab_x belongs to system.emu). A suite's
line is printed when its last test ends: name, passed and failed counts, the sum of its tests'
times. ctest's own progress goes to a log file (--log, else a temporary one), named at the end. The exit status is ctest's.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (.+?) \.+\s*(\*\*\*)?(.+?)\s+([\d.]+) sec\s*$")


def suite_of(test):
    cmd = test.get("command") or []
    if any(a.startswith("--gtest_filter=") for a in cmd[1:]):
        return os.path.basename(cmd[0])
    name = test["name"]
    return name.rsplit(".", 1)[0] if "." in name else name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", default=str(os.cpu_count() or 2))
    ap.add_argument("--title", default="tests")
    ap.add_argument("--log")
    ap.add_argument("ctest", nargs=argparse.REMAINDER)
    o = ap.parse_args()
    ctest_args = o.ctest[1:] if o.ctest[:1] == ["--"] else o.ctest

    listing = subprocess.run(["ctest", *ctest_args, "--show-only=json-v1"], capture_output=True, text=True)
    if listing.returncode != 0:
        sys.stderr.write(listing.stderr)
        return listing.returncode
    tests = json.loads(listing.stdout).get("tests", [])
    suite = {t["name"]: suite_of(t) for t in tests}
    left = {}
    for s in suite.values():
        left[s] = left.get(s, 0) + 1
    stats = {s: {"passed": 0, "failed": 0, "skipped": 0, "time": 0.0} for s in left}
    failed = []  # (name, reason, seconds)
    width = max([len(s) for s in left] + [10])

    def show(s):
        st = stats[s]
        print(f"  {s:<{width}}  {st['passed']:5d} passed  {st['failed']:3d} failed  {st['time']:8.1f} s"
              + (f"  ({st['skipped']} disabled)" if st["skipped"] else ""), flush=True)

    tty = sys.stderr.isatty()
    fd, junit = tempfile.mkstemp(prefix="morvane-ctest-", suffix=".xml")
    os.close(fd)
    log_path = o.log or junit[:-4] + ".log"
    start = time.monotonic()
    done = 0
    with open(log_path, "w") as log:
        proc = subprocess.Popen(["ctest", *ctest_args, "-j", o.jobs, "--output-junit", junit],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        for line in proc.stdout:
            log.write(line)
            m = RESULT.match(line)
            if not m:
                continue
            name, bad, reason, secs = m.group(1), m.group(2), m.group(3).strip(), float(m.group(4))
            if name not in suite:  # not in the listing: still counted, under its name's family
                suite[name] = suite_of({"name": name})
                left[suite[name]] = left.get(suite[name], 0) + 1
                stats.setdefault(suite[name], {"passed": 0, "failed": 0, "skipped": 0, "time": 0.0})
            s = suite[name]
            st = stats[s]
            st["time"] += secs
            if not bad:
                st["passed"] += 1
            elif reason.startswith("Not Run (Disabled)"):
                st["skipped"] += 1
            else:
                st["failed"] += 1
                failed.append((name, reason, secs))
            done += 1
            left[s] -= 1
            if tty:
                sys.stderr.write("\r\033[K")
            if left[s] == 0:
                show(s)
            if tty:
                sys.stderr.write(f"  [{done}/{len(suite)} tests]")
                sys.stderr.flush()
        rc = proc.wait()
    if tty:
        sys.stderr.write("\r\033[K")
    # Suites cut short (a test that never reported, an interrupted run) still get their line.
    for s, n in left.items():
        if n > 0 and any(stats[s][k] for k in ("passed", "failed", "skipped")):
            show(s)

    # ctest's own lines for what it could not run at all (a missing executable, a bad preset).
    if done == 0 and rc != 0:
        with open(log_path) as f:
            sys.stdout.write(f.read())

    outputs = {}
    try:
        for case in ET.parse(junit).getroot().iter("testcase"):
            out = case.find("system-out")
            outputs[case.get("name")] = out.text if out is not None and out.text else ""
    except (ET.ParseError, OSError):
        pass
    for name, reason, secs in failed:
        print(f"---- {name}: {reason} after {secs:.2f} s ({suite[name]})")
        text = outputs.get(name, "")
        sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")
    total_failed = sum(st["failed"] for st in stats.values())
    total_passed = sum(st["passed"] for st in stats.values())
    print(f"{o.title}: {total_passed} passed, {total_failed} failed in {len(stats)} suites, "
          f"{time.monotonic() - start:.0f} s wall (ctest's log: {log_path})", flush=True)
    os.unlink(junit)
    if rc == 0 and total_failed > 0:
        rc = 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
