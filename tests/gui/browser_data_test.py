#!/usr/bin/python3
"""The page's data panel in headless chromium, on the native bench (helpers of browser_test.py):
a parameter set saved, changed on the page, loaded back with its diff and a field another image
would not take refused, then written; the fault history after an over-voltage and its
acknowledge, exported; logging to a file started, rows in the file, stopped.
"""
import argparse
import json
import os
import shutil
import sys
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
        cls.downloads = os.path.abspath(os.path.join(bt.ARGS.out, "data_downloads"))
        shutil.rmtree(cls.downloads, ignore_errors=True)
        os.makedirs(cls.downloads)
        cls.d = browser(cls.downloads)
        cls.d.get(cls.gui.url)
        wait(cls.d, "the first samples and the data panel",
             lambda: js(cls.d, "return window.morvane.latest !== null && !!document.getElementById('btn-log-start')"))

    @classmethod
    def tearDownClass(cls):
        cls.d.quit()
        cls.gui.close()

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

        def rows():
            return [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                    for tr in d.find_elements(By.CSS_SELECTOR, "#faults tbody tr")]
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


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--gui", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--chromium", default="/usr/bin/chromium")
    p.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    bt.ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
