#!/usr/bin/python3
"""The page's data panel in headless chromium, on the native bench (helpers of browser_test.py):
a parameter set saved, changed on the page, loaded back with its diff and a field another image
would not take refused, then written; the fault history after an over-voltage and its
acknowledge, exported; logging to a file started, rows in the file, stopped. And a board
through a fake OpenOCD that runs another image, flashed from the page: progress, the vector
table then matches and writes are allowed; a failing verify is shown and refuses writes.
"""
import argparse
import json
import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_test as bt  # noqa: E402
from browser_test import Gui, browser, js, lamp_on, set_control, shot, wait  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


class DataPanelOnTheBench(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.logs = os.path.abspath(os.path.join(bt.ARGS.out, "data_logs"))
        shutil.rmtree(cls.logs, ignore_errors=True)
        cls.gui = Gui("--bench", "native", "--log-dir", cls.logs)
        cls.addClassCleanup(cls.gui.close)
        cls.downloads = os.path.abspath(os.path.join(bt.ARGS.out, "data_downloads"))
        shutil.rmtree(cls.downloads, ignore_errors=True)
        os.makedirs(cls.downloads)
        cls.d = browser(cls.downloads)
        cls.addClassCleanup(cls.d.quit)
        cls.d.get(cls.gui.url)
        wait(cls.d, "the first samples and the data panel",
             lambda: js(cls.d, "return window.morvane.latest !== null && !!document.getElementById('btn-log-start')"))


    def field(self, path):
        return js(self.d, "const s = window.morvane; return s.latest[s.index[arguments[0]] + 1];", path)

    def downloaded(self, suffix, before=()):
        return wait(self.d, "a %s download" % suffix, lambda: [
            f for f in os.listdir(self.downloads) if f.endswith(suffix) and f not in before], 10)[0]

    def test_1_parameter_set_saved_changed_diffed_and_loaded(self):
        d = self.d
        d.find_element(By.ID, "btn-params-save").click()
        name = self.downloaded(".json")
        with open(os.path.join(self.downloads, name)) as f:
            saved = json.load(f)
        by = {e["path"]: e for e in saved["fields"]}
        self.assertEqual(by["guiVar.pwmFreq"]["value"], 20000)
        self.assertEqual(by["guiVar.CSAGain"]["type"]["kind"], "enum")
        self.assertNotIn("guiVar.pulseWidth", by, "a set never carries the duty")

        # The same set as another image would have it: a dead time of another width.
        by["guiVar.deadTime_ns"]["type"]["size"] = 4
        by["guiVar.deadTime_ns"]["value"] = 400
        other = os.path.join(self.downloads, "other-image.json")
        with open(other, "w") as f:
            json.dump(saved, f)

        set_control(d, "ctl-guiVar.pwmFreq", 25000)
        set_control(d, "ctl-guiOverCurrentLimit", 20)
        wait(d, "the changes on the target", lambda: self.field("guiVar.pwmFreq") == 25000 and self.field("guiOverCurrentLimit") == 20)

        d.find_element(By.ID, "params-file").send_keys(other)
        wait(d, "the diff", lambda: d.find_element(By.ID, "params-diff").is_displayed())

        def row(path):
            tr = d.find_element(By.CSS_SELECTOR, '#params-table tr[data-path="%s"]' % path)
            return tr.get_attribute("class"), [td.text for td in tr.find_elements(By.TAG_NAME, "td")]
        cls, cells = row("guiVar.pwmFreq")
        self.assertEqual(cls, "set-write")
        self.assertEqual(cells[2:4], ["25000", "20000"], "on the target now, in the set")
        cls, cells = row("guiOverCurrentLimit")
        self.assertEqual((cls, cells[2:4]), ("set-write", ["20", "30"]))
        cls, cells = row("guiVar.deadTime_ns")
        self.assertEqual(cls, "set-refused")
        self.assertIn("type differs", cells[4])
        self.assertEqual(row("guiVar.CSAGain")[0], "set-same")
        self.assertIn("2 to write, 1 refused", d.find_element(By.ID, "params-summary").text)
        # Nothing is written before the person confirms.
        time.sleep(0.3)
        self.assertEqual(self.field("guiVar.pwmFreq"), 25000)
        shot(d, "data_param_diff.png")

        d.find_element(By.ID, "btn-params-write").click()
        wait(d, "the set's values on the target",
             lambda: self.field("guiVar.pwmFreq") == 20000 and self.field("guiOverCurrentLimit") == 30)
        self.assertEqual(self.field("guiVar.deadTime_ns"), 320, "the refused field is left as it was")
        self.assertFalse(d.find_element(By.ID, "params-diff").is_displayed())
        self.assertIn("wrote 2 field", d.find_element(By.ID, "message").text)

    def test_2_fault_history_after_an_over_voltage_and_its_acknowledge(self):
        d = self.d
        set_control(d, "bench-supply", 30)
        wait(d, "the over-voltage trip", lambda: lamp_on(d, "overVoltage"))
        set_control(d, "bench-supply", 12)
        wait(d, "the bus back at 12 V", lambda: float(d.find_element(By.ID, "ro-vbus").text) < 13)
        d.find_element(By.ID, "btn-ack").click()
        wait(d, "the lamps to clear", lambda: not lamp_on(d, "ledIndiaction"))

        def rows():  # in one script: the table is rebuilt when an event arrives
            return js(d, "return [...document.querySelectorAll('#faults tbody tr')]"
                         ".map(tr => [...tr.cells].map(td => td.textContent));")
        wait(d, "the trip and the acknowledge in the history", lambda: len(rows()) >= 2)
        newest, trip = rows()[0], rows()[1]  # newest first
        self.assertEqual(trip[2], "over-voltage trip")
        self.assertGreater(float(trip[3]), 24, "the bus voltage at the trip")
        self.assertEqual(trip[7], "MOTOR_STATE_STOP")
        self.assertEqual(newest[2], "acknowledge")
        self.assertLess(float(newest[3]), 13)
        self.assertEqual(newest[7], "MOTOR_STATE_RUN")
        self.assertGreater(float(newest[1]), float(trip[1]))
        shot(d, "data_fault_history.png")

        d.find_element(By.ID, "btn-faults-csv").click()
        with open(os.path.join(self.downloads, self.downloaded(".csv"))) as f:
            lines = f.read().splitlines()
        self.assertTrue(lines[0].startswith("seq,t_s,utc,event,bus_v"))
        self.assertEqual([l.split(",")[3] for l in lines[1:]], ["over-voltage trip", "acknowledge"])

    def test_3_logging_started_rows_in_the_file_stopped(self):
        d = self.d
        d.find_element(By.ID, "log-name").clear()
        d.find_element(By.ID, "log-name").send_keys("browser_run")
        d.find_element(By.ID, "btn-log-start").click()
        wait(d, "the log's path on the page", lambda: d.find_element(By.ID, "log-path").text.endswith("-001.csv"))
        path = d.find_element(By.ID, "log-path").text
        self.assertEqual(os.path.dirname(path), self.logs, "in the server's directory")
        self.assertTrue(os.path.basename(path).startswith("browser_run-"))

        def rows_in_file():
            with open(path) as f:
                return len(f.read().splitlines()) - 1
        # 200 samples a second: the file fills while the page looks elsewhere.
        wait(d, "rows in the file", lambda: rows_in_file() >= 400, 15)
        d.find_element(By.ID, "btn-log-stop").click()
        wait(d, "logging stopped", lambda: d.find_element(By.ID, "btn-log-start").is_enabled())
        n = rows_in_file()
        self.assertEqual(n, js(d, "return window.morvaneData.log.rows"))
        with open(path) as f:
            header = f.readline().strip().split(",")
            last = f.read().splitlines()[-1].split(",")
        self.assertEqual(header[:3], ["t_s", "utc_s", "guiVar.motorDirection"])
        self.assertIn("board.speed_rpm", header)
        self.assertEqual(len(last), len(header))
        time.sleep(0.5)
        self.assertEqual(rows_in_file(), n, "nothing written after the stop")
        shot(d, "data_logging.png")


def vector_table(elf):
    """The first 16 bytes of the lowest loaded section below RAM, and its address (ELF32, LE)."""
    with open(elf, "rb") as f:
        data = f.read()
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x2e)
    best = None
    for i in range(shnum):
        _, typ, flags, addr, off, size = struct.unpack_from("<IIIIII", data, shoff + i * shentsize)
        if typ == 1 and flags & 2 and size >= 16 and addr < 0x20000000 and (best is None or addr < best[0]):
            best = (addr, data[off:off + 16])
    return best


class FlashingTclRpc(bt.FakeTclRpc):
    """A board whose flash the GUI programs: each step inside the GUI's Tcl `catch` answers OK or
    FAIL; writing the image puts its vector table where the GUI reads it back."""
    WRAP, TAIL = "if {[catch {", "} morvane_r]} {set morvane_r \"FAIL: $morvane_r\"} else {set morvane_r OK}"

    def __init__(self):
        self.fail = ""
        self.steps = []
        super().__init__()

    def answer(self, cmd):
        if not (cmd.startswith(self.WRAP) and cmd.endswith(self.TAIL)):
            return super().answer(cmd)
        inner = cmd[len(self.WRAP):-len(self.TAIL)]
        self.steps.append(inner)
        step = {"reset halt": "halt", "reset run": "reset"}.get(inner, inner.split(" ")[0])
        if step == self.fail:
            return "FAIL: checksum mismatch - attempting binary compare"
        if inner.startswith("flash write_image erase {"):
            addr, vec = vector_table(inner[len("flash write_image erase {"):-1])
            time.sleep(0.5)  # the erase and write take their time: the page shows the step
            for i, b in enumerate(vec):
                self.mem[addr + i] = b
        return "OK"


class FlashingABoardThroughOpenOcd(unittest.TestCase):
    def test_flash_from_the_page_then_the_image_matches_and_a_failed_verify_refuses_writes(self):
        if not os.path.exists(bt.ARGS.image):
            self.skipTest("no image at %s (./morvane build)" % bt.ARGS.image)
        fake = FlashingTclRpc()
        gui = Gui("--openocd", "127.0.0.1:%d" % fake.port, "--elf", bt.ARGS.image, "--log-dir", tempfile.gettempdir())
        d = browser()
        try:
            d.get(gui.url)
            status = lambda: d.find_element(By.ID, "status").text
            wait(d, "the image check", lambda: "does not run" in status())
            wait(d, "the flash box", lambda: d.find_element(By.ID, "flash-box").is_displayed())
            self.assertIn(bt.ARGS.image, d.find_element(By.ID, "flash-elf").text)
            self.assertTrue(d.find_element(By.ID, "btn-run").get_attribute("disabled"))
            js(d, "window.confirm = () => true;")
            d.find_element(By.ID, "btn-flash").click()
            wait(d, "the program step in progress", lambda: "step 2 of 5" in d.find_element(By.ID, "flash-info").text)
            shot(d, "flash_progress.png")
            wait(d, "the flash to finish", lambda: d.find_element(By.ID, "flash-info").text.startswith("done:"))
            self.assertIn("vector table matches", d.find_element(By.ID, "flash-info").text)
            self.assertEqual(js(d, "return document.getElementById('flash-progress').value"), 5)
            self.assertEqual([s.split(" ")[0] for s in fake.steps], ["reset", "flash", "verify_image", "reset"])
            self.assertIn("{%s}" % bt.ARGS.image, fake.steps[1])
            wait(d, "writes allowed: the board runs the image now", lambda: "image matches" in status())
            self.assertFalse(d.find_element(By.ID, "btn-run").get_attribute("disabled"))
            shot(d, "flash_done.png")

            fake.fail = "verify_image"
            fake.steps.clear()
            d.find_element(By.ID, "btn-flash").click()
            wait(d, "the failed verify", lambda: d.find_element(By.ID, "flash-info").text.startswith("FAILED:"))
            self.assertIn("checksum mismatch", d.find_element(By.ID, "flash-info").text)
            self.assertNotIn("reset run", fake.steps, "an unverified image is not run")
            wait(d, "writes refused after the failure", lambda: "flashing failed" in status())
            wait(d, "the controls disabled", lambda: d.find_element(By.ID, "btn-run").get_attribute("disabled"))
            shot(d, "flash_failed.png")
        finally:
            d.quit()
            gui.close()
            fake.stop()
        self.assertIn("flash: ", gui.log)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--gui", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--chromium", default="/usr/bin/chromium")
    p.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    bt.ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
