#!/usr/bin/env python3
"""Drives the motor through the GUI's JSON API as the page does: starts it at a duty, reads the
speed from the sample stream for a while, stops it. Python 3 standard library only.

    ./morvane gui --no-browser &            # prints http://127.0.0.1:8080/
    tools/gui/examples/drive.py http://127.0.0.1:8080/ --duty 30 --seconds 5

The token every API request needs is in the page the server hands out (a meta tag); a script on
this machine reads it from there, as the page does. docs/gui-api.md describes every endpoint.
"""
import argparse
import json
import re
import sys
import time
import urllib.error
import urllib.request


class Gui:
    def __init__(self, url):
        self.url = url.rstrip("/")
        page = urllib.request.urlopen(self.url + "/", timeout=5).read().decode()
        m = re.search(r'name="morvane-token" content="([0-9a-f]+)"', page)
        if not m:
            raise SystemExit("no token in the page at %s: is it the morvane GUI?" % url)
        self.token = m.group(1)
        meta = self.get("/api/meta")
        # Samples carry the fields' values in this order, after the time.
        self.index = {f["path"]: i + 1 for i, f in enumerate(meta["fields"])}

    def request(self, path, body=None):
        req = urllib.request.Request(self.url + path, headers={"X-Morvane-Token": self.token})
        if body is not None:
            req.data = json.dumps(body).encode()
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            return json.loads(e.read() or b'{"ok": false, "message": "HTTP %d"}' % e.code)

    def get(self, path):
        return self.request(path)

    def write(self, path, value):
        r = self.request("/api/write", {"path": path, "value": value})
        if not r.get("ok"):
            raise SystemExit("not written: %s = %r: %s" % (path, value, r.get("message")))
        if r.get("warning"):
            print("warning: %s" % r["warning"], file=sys.stderr)

    def samples(self, seconds):
        """Yields (status, sample) from the stream for `seconds`; a sample is [t, values...]."""
        req = urllib.request.Request(self.url + "/api/stream", headers={"X-Morvane-Token": self.token})
        end = time.monotonic() + seconds
        with urllib.request.urlopen(req, timeout=10) as stream:
            for line in stream:
                if time.monotonic() > end:
                    return
                if not line.startswith(b"data: "):
                    continue
                frame = json.loads(line[6:])
                for s in frame["samples"]:
                    yield frame["status"], s

    def value(self, sample, path):
        return sample[self.index[path]]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("url", help="the GUI's address, as it prints it")
    p.add_argument("--duty", type=int, default=30, help="target duty in whole percent (default 30)")
    p.add_argument("--seconds", type=float, default=5, help="how long to run before stopping (default 5)")
    p.add_argument("--reverse", action="store_true", help="run in reverse")
    p.add_argument("--json", action="store_true", help="print a JSON summary as the last line")
    a = p.parse_args()
    if not 0 <= a.duty <= 100:
        p.error("--duty: 0 to 100")

    gui = Gui(a.url)
    gui.write("guiVar.motorDirection", "MOTOR_DIR_REVERSE" if a.reverse else "MOTOR_DIR_FORWARD")
    gui.write("guiVar.stopMotor", "MOTOR_STATE_RUN")
    # Every stop zeroes the target duty in the firmware: the duty is given after the start.
    gui.write("guiVar.pulseWidth", a.duty)
    print("running at %d %% for %.1f s" % (a.duty, a.seconds))
    top = last = 0.0
    next_print = 0.0
    try:
        for status, s in gui.samples(a.seconds):
            if not status["connected"]:
                raise SystemExit("lost the target: " + status["message"])
            last = gui.value(s, "guiMotorSpeed")
            top = max(top, last)
            if s[0] >= next_print:
                next_print = s[0] + 0.5
                print("t %7.2f s  duty in force %3d %%  speed %6.0f rpm  bus %5.2f V  %6.3f A" % (
                    s[0], gui.value(s, "firmVar.pulseWidth"), last, gui.value(s, "reading.busVoltage"),
                    gui.value(s, "reading.busCurrent")))
    finally:
        gui.write("guiVar.stopMotor", "MOTOR_STATE_STOP")
    print("stopped; top speed %.0f rpm, last %.0f rpm" % (top, last))
    if a.json:
        print(json.dumps({"duty": a.duty, "top_rpm": top, "last_rpm": last}))


if __name__ == "__main__":
    main()
