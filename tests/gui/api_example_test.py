#!/usr/bin/python3
"""The API's example script against the GUI on the native bench: it starts the motor at 30 %,
the speed it reads is the bench motor's, and the motor is stopped when it returns."""
import json
import re
import select
import subprocess
import sys
import time
import urllib.request

gui_exe, script = sys.argv[1], sys.argv[2]
gui = subprocess.Popen([gui_exe, "--bench", "native", "--port", "0", "--no-browser"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
try:
    ready, _, _ = select.select([gui.stdout], [], [], 20)
    line = gui.stdout.readline() if ready else ""
    m = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
    assert m, "the GUI did not print its URL: %r" % line
    url = m.group(1)
    run = subprocess.run([sys.executable, script, url, "--duty", "30", "--seconds", "4", "--json"],
                         capture_output=True, text=True, timeout=60)
    print(run.stdout, run.stderr)
    assert run.returncode == 0, "the script failed"
    summary = json.loads(run.stdout.strip().splitlines()[-1])
    # 30 % on the bench motor at 12 V runs well above 500 rpm within 4 s.
    assert summary["top_rpm"] > 500, summary
    assert "duty in force  30 %" in run.stdout, "the ramp reached the duty"

    # Stopped when it returned: the state machine reads STOP and the duty is zeroed.
    page = urllib.request.urlopen(url, timeout=5).read().decode()
    token = re.search(r'name="morvane-token" content="([0-9a-f]+)"', page).group(1)
    meta = json.loads(urllib.request.urlopen(urllib.request.Request(url + "api/meta", headers={"X-Morvane-Token": token}), timeout=5).read())
    idx = {f["path"]: i + 1 for i, f in enumerate(meta["fields"])}
    time.sleep(0.3)
    with urllib.request.urlopen(urllib.request.Request(url + "api/stream", headers={"X-Morvane-Token": token}), timeout=5) as s:
        for raw in s:
            if raw.startswith(b"data: "):
                fr = json.loads(raw[6:])
                if fr["samples"]:
                    last = fr["samples"][-1]
                    break
    assert last[idx["motorState"]] == 1, "the motor is stopped after the script"
    assert last[idx["guiVar.pulseWidth"]] == 0
    print("api example: top %.0f rpm, stopped" % summary["top_rpm"])
finally:
    gui.terminate()
    try:
        gui.wait(10)
    except subprocess.TimeoutExpired:
        gui.kill()
