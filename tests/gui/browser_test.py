#!/usr/bin/python3
"""The GUI page in headless chromium through WebDriver, against `morvane-gui` on the virtual bench.

A person's session: the page comes up with all nineteen variables; the motor is started at 30 %
with the page's controls and the speed readout and chart climb to what the bench's motor does;
the bench supply is raised past the over-voltage limit and the lamps and the LED light, then
lowered and acknowledged and they clear; requests without the page's token, or from another
page, are refused. Also the two ways the GUI meets a broken setup: an unreachable target and an
ELF without the variables, each shown on the page. Screenshots go to --out.

Every wait is bounded; a GUI that does not come up or a page that does not change fails the test.
"""
import argparse
import http.server
import json
import os
import re
import select
import shutil
import socket
import socketserver
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

ARGS = None
NINETEEN = ["guiVar", "firmVar", "fault", "reading", "motorState", "faultCounter", "accCount",
            "accValue", "guiOverVoltageLimit", "guiUnderVoltageLimit", "guiOverCurrentLimit",
            "guiADCStatus", "guiMotorPoles", "guiMotorSpeed", "moduleVoltage", "voltagePhaseA",
            "voltagePhaseB", "voltagePhaseC", "moduleCurrent"]


class Gui:
    """morvane-gui on a free loopback port; stopped (SIGTERM, then SIGKILL) on close."""

    def __init__(self, *extra):
        self.proc = subprocess.Popen([ARGS.gui, "--port", "0", "--no-browser", *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline() if ready else ""
        m = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
        if not m:
            self.close()
            raise RuntimeError("morvane-gui did not print its URL: %r %s" % (line, self.proc.stderr.read()))
        self.url = m.group(1)
        page = urllib.request.urlopen(self.url, timeout=5).read().decode()
        self.token = re.search(r'name="morvane-token" content="([0-9a-f]+)"', page).group(1)

    def post(self, path, body, headers):
        req = urllib.request.Request(self.url.rstrip("/") + path, data=json.dumps(body).encode(),
                                     headers=dict({"Content-Type": "application/json"}, **headers))
        try:
            with urllib.request.urlopen(req, timeout=5) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def close(self):
        if getattr(self, "closed", False):
            return
        self.closed = True
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.log = self.proc.stderr.read() if self.proc.stderr else ""
        for f in (self.proc.stdout, self.proc.stderr):
            if f:
                f.close()


def browser(downloads=None):
    o = webdriver.ChromeOptions()
    o.binary_location = ARGS.chromium
    if downloads:
        o.add_experimental_option("prefs", {"download.default_directory": downloads,
                                            "download.prompt_for_download": False})
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,1800", "--no-first-run", "--disable-extensions"):
        o.add_argument(a)
    d = webdriver.Chrome(service=Service(ARGS.chromedriver), options=o)
    if downloads:
        d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    d.set_page_load_timeout(20)
    d.set_script_timeout(10)
    return d


def shot(d, name):
    os.makedirs(ARGS.out, exist_ok=True)
    d.save_screenshot(os.path.join(ARGS.out, name))


def wait(d, what, cond, timeout=20):
    try:
        return WebDriverWait(d, timeout, poll_frequency=0.1).until(lambda _: cond())
    except Exception:
        shot(d, "failed-" + re.sub(r"\W+", "_", what) + ".png")
        raise AssertionError("timed out after %d s waiting for %s" % (timeout, what))


def js(d, script, *args):
    return d.execute_script(script, *args)


def set_control(d, element_id, value):
    """Sets an input as a person does (a new value, then the change event it fires)."""
    js(d, "const e = document.getElementById(arguments[0]); e.focus(); e.value = arguments[1];"
          "e.dispatchEvent(new Event('input')); e.dispatchEvent(new Event('change')); e.blur();",
       element_id, str(value))


def lamp_on(d, name):
    return "on" in d.find_element(By.ID, "lamp-" + name).get_attribute("class").split()


def number_in(d, element_id):
    """A readout's number as the page shows it ("1,234", "−1,234")."""
    return float(d.find_element(By.ID, element_id).text.replace("\u2212", "-").replace(",", ""))


def bench_speed(d):
    m = re.search(r"board: (-?\d+) rpm", d.find_element(By.ID, "bench-info").text)
    return float(m.group(1)) if m else None


class OnTheBench:
    """The session, on one engine of the bench (the subclasses below)."""
    ENGINE = []
    PREFIX = ""

    @classmethod
    def setUpClass(cls):
        cls.gui = Gui(*cls.ENGINE)
        cls.addClassCleanup(cls.gui.close)
        cls.downloads = os.path.abspath(os.path.join(ARGS.out, cls.PREFIX + "downloads"))
        shutil.rmtree(cls.downloads, ignore_errors=True)
        os.makedirs(cls.downloads)
        cls.d = browser(cls.downloads)
        cls.addClassCleanup(cls.d.quit)
        cls.d.get(cls.gui.url)
        wait(cls.d, "the first samples", lambda: js(cls.d, "return window.morvane && window.morvane.latest !== null"))


    def field(self, path):
        return js(self.d, "const s = window.morvane; return s.latest[s.index[arguments[0]] + 1];", path)

    def test_1_page_shows_all_nineteen_variables(self):
        d = self.d
        names = {r.text.split(".")[0] for r in d.find_elements(By.CSS_SELECTOR, "#allvars tbody td:first-child")}
        self.assertEqual(names, set(NINETEEN))
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "#settings tbody tr")), 14)
        for cell in d.find_elements(By.CSS_SELECTOR, "#allvars td.num"):
            self.assertNotEqual(cell.text, "–")
        # Every guiVar field has a control fitting its type; the enums offer their names.
        self.assertEqual(d.find_element(By.ID, "ctl-guiVar.CSAGain").tag_name, "select")
        self.assertIn("DRV8323_CSAGAIN_20", d.find_element(By.ID, "ctl-guiVar.CSAGain").text)
        self.assertEqual(d.find_element(By.ID, "ctl-guiVar.pwmFreq").get_attribute("max"), "65535")
        # The default over-current limit is beyond what the sense chain measures: warned.
        self.assertIn("over-current limit 30 A is beyond the measurable current", d.find_element(By.ID, "warnings").text)
        shot(d, self.PREFIX + "page.png")

    def test_2_start_at_30_percent_speed_rises_to_the_bench(self):
        d = self.d
        d.find_element(By.ID, "btn-run").click()
        set_control(d, "duty-slider", 30)
        wait(d, "the duty in force to reach 30 %", lambda: d.find_element(By.ID, "inforce-pulseWidth").text == "30")

        def settled():
            ro = number_in(d, "ro-speed")
            bs = bench_speed(d)
            return bs is not None and bs > 500 and abs(ro - bs) < 0.1 * bs
        wait(d, "the speed readout to meet the bench's speed", settled)
        readout = number_in(d, "ro-speed")
        # The chart's last point on the firmware's speed line is there too.
        wait(d, "the chart to draw the speed", lambda: js(d, """
            const g = window.morvaneCharts['chart-speed']; const n = g.numRows();
            return n > 10 && g.getValue(n - 1, 1) > 0.9 * arguments[0];""", readout))
        first = js(d, "const g = window.morvaneCharts['chart-speed']; return g.getValue(0, 1);")
        self.assertLess(first, 0.5 * readout, "the chart shows the rise, not only the end")
        fps = js(d, "return window.morvane.fps")
        print("%spage: %.0f frames/s, speed %s rpm, bench %s rpm" % (self.PREFIX, fps, readout, bench_speed(d)))
        shot(d, self.PREFIX + "motor_30.png")

        # Pause freezes the charts while recording goes on; the CSV holds what was recorded.
        d.find_element(By.ID, "btn-pause").click()
        rows_then = js(d, "return window.morvaneCharts['chart-speed'].numRows()")
        recorded_then = js(d, "return window.morvane.rows.length")
        time.sleep(0.5)
        self.assertEqual(js(d, "return window.morvaneCharts['chart-speed'].numRows()"), rows_then)
        self.assertGreater(js(d, "return window.morvane.rows.length"), recorded_then)
        recorded = js(d, "return window.morvane.rows.length")
        d.find_element(By.ID, "btn-csv").click()
        csvs = wait(d, "the CSV download", lambda: [f for f in os.listdir(self.downloads) if f.endswith(".csv")], 10)
        with open(os.path.join(self.downloads, csvs[0])) as f:
            lines = f.read().splitlines()
        header = lines[0].split(",")
        self.assertEqual(header[0], "t_s")
        self.assertIn("guiMotorSpeed", header)
        self.assertIn("firmVar.pulseWidth", header)
        self.assertEqual(len(header), 1 + 54 + 1)  # time, every field, the bench's speed
        self.assertGreaterEqual(len(lines) - 1, recorded)
        last = lines[-1].split(",")
        self.assertEqual(len(last), len(header))
        self.assertEqual(float(last[header.index("firmVar.pulseWidth")]), 30)
        d.find_element(By.ID, "btn-pause").click()

    def test_3_over_voltage_lamps_led_and_acknowledge(self):
        d = self.d
        set_control(d, "bench-supply", 30)
        wait(d, "the over-voltage lamps and the LED",
             lambda: lamp_on(d, "overVoltage") and lamp_on(d, "ledIndiaction") and lamp_on(d, "led"))
        wait(d, "the motor to stop", lambda: d.find_element(By.ID, "ro-state").text == "MOTOR_STATE_STOP")
        self.assertFalse(lamp_on(d, "underVoltage"))
        shot(d, self.PREFIX + "over_voltage.png")
        set_control(d, "bench-supply", 12)
        wait(d, "the bus back at 12 V", lambda: float(d.find_element(By.ID, "ro-vbus").text) < 13)
        d.find_element(By.ID, "btn-ack").click()
        wait(d, "the lamps and the LED to clear",
             lambda: not (lamp_on(d, "overVoltage") or lamp_on(d, "ledIndiaction") or lamp_on(d, "led")))
        self.assertEqual(d.find_element(By.ID, "ro-state").text, "MOTOR_STATE_RUN")
        shot(d, self.PREFIX + "acknowledged.png")

    def test_4_requests_not_from_the_page_are_refused(self):
        g = self.gui
        before = self.field("guiVar.pulseWidth")
        body = {"path": "guiVar.pulseWidth", "value": 77}
        own = g.url.rstrip("/")
        for headers in ({}, {"Origin": own}, {"X-Morvane-Token": "0" * 32, "Origin": own},
                        {"X-Morvane-Token": g.token, "Origin": "http://evil.example"}):
            status, reply = g.post("/api/write", body, headers)
            self.assertEqual(status, 403, headers)
            self.assertFalse(reply["ok"])
        # The page's own fetch without the token header is refused too.
        status = self.d.execute_async_script("""const done = arguments[arguments.length - 1];
            fetch('/api/write', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                 body: JSON.stringify({path: 'guiVar.pulseWidth', value: 77})})
              .then(r => done(r.status)).catch(e => done(String(e)));""")
        self.assertEqual(status, 403)

        # Another web page in the same browser tries to drive the motor: refused.
        evil_page = ("<html><body><script>"
                     "fetch('%sapi/write', {method: 'POST', mode: 'no-cors', body: JSON.stringify({path: 'guiVar.pulseWidth', value: 77})})"
                     ".finally(() => { document.title = 'sent'; });</script></body></html>" % g.url).encode()

        class Evil(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(evil_page)

            def log_message(self, *a):
                pass
        srv = http.server.HTTPServer(("127.0.0.1", 0), Evil)
        t = threading.Thread(target=srv.serve_forever, daemon=True)
        t.start()
        try:
            other = browser()
            try:
                other.get("http://127.0.0.1:%d/" % srv.server_address[1])
                wait(other, "the other page's request", lambda: other.title == "sent", 10)
            finally:
                other.quit()
        finally:
            srv.shutdown()
            srv.server_close()
        time.sleep(0.3)
        self.assertEqual(self.field("guiVar.pulseWidth"), before)
        # A value outside the field's type is refused with a message on the page.
        set_control(self.d, "ctl-guiVar.pwmFreq", 70000)
        wait(self.d, "the refusal message", lambda: "not written" in self.d.find_element(By.ID, "message").text)
        self.assertIn("outside uint16", self.d.find_element(By.ID, "message").text)


    def test_5_escape_stops_the_motor_from_any_focus(self):
        d = self.d
        d.find_element(By.ID, "btn-run").click()
        set_control(d, "duty-slider", 20)
        wait(d, "the motor to run", lambda: d.find_element(By.ID, "ro-state").text == "MOTOR_STATE_RUN"
             and self.field("firmVar.pulseWidth") > 0)
        # Focus on a number field, as a person typing a setting: Escape still stops.
        box = d.find_element(By.ID, "ctl-guiVar.accRate")
        box.click()
        box.send_keys(Keys.ESCAPE)
        wait(d, "the stop", lambda: self.field("guiVar.stopMotor") == 1
             and d.find_element(By.ID, "ro-state").text == "MOTOR_STATE_STOP")
        self.assertEqual(self.field("firmVar.pulseWidth"), 0)
        # And the always-visible button.
        d.find_element(By.ID, "btn-run").click()
        wait(d, "the run", lambda: self.field("guiVar.stopMotor") == 0)
        d.find_element(By.ID, "btn-estop").click()
        wait(d, "the stop by the button", lambda: self.field("guiVar.stopMotor") == 1)
        d.find_element(By.ID, "btn-run").click()
        wait(d, "the run again", lambda: d.find_element(By.ID, "ro-state").text == "MOTOR_STATE_RUN")

    def test_6_duty_text_follows_while_the_slider_keeps_its_focus(self):
        d = self.d
        js(d, "const e = document.getElementById('duty-slider'); e.focus(); e.value = '25';"
              "e.dispatchEvent(new Event('input')); e.dispatchEvent(new Event('change'));")
        wait(d, "the text to show the duty in force reaching 25 %",
             lambda: "(in force 25 %)" in d.find_element(By.ID, "duty-text").text)
        self.assertEqual(js(d, "return document.activeElement.id"), "duty-slider")
        js(d, "document.getElementById('duty-slider').blur();")

    def test_7_measurements_frozen_by_a_driver_fault_are_marked(self):
        d = self.d
        stale = lambda: "stale" in d.find_element(By.ID, "ro-vbus").get_attribute("class").split()
        self.assertFalse(stale())
        d.find_element(By.ID, "bench-drvfault").click()
        wait(d, "the gate-driver lamp and the stale marks", lambda: lamp_on(d, "drvFault") and stale())
        self.assertIn("gate-driver fault", d.find_element(By.ID, "ro-vbus").get_attribute("title"))
        shot(d, self.PREFIX + "driver_fault.png")
        d.find_element(By.ID, "bench-drvfault").click()
        d.find_element(By.ID, "btn-ack").click()
        wait(d, "the fault to end and the marks to go", lambda: not lamp_on(d, "drvFault") and not stale())


class OnTheEmulatedBench(OnTheBench, unittest.TestCase):
    """The default bench: the image itself on the Arm emulator."""
    PREFIX = "emu_"

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(ARGS.image):
            raise unittest.SkipTest("no image at %s (./morvane build)" % ARGS.image)
        cls.ENGINE = ["--bench", "emu", "--elf", ARGS.image]
        super().setUpClass()


class OnTheNativeBench(OnTheBench, unittest.TestCase):
    PREFIX = "native_"
    ENGINE = ["--bench", "native"]


class FakeTclRpc:
    """OpenOCD's Tcl-RPC framing (commands and replies end in 0x1a) over a memory of zeros,
    standing in for a board that runs some other image. stop() drops every client."""

    def __init__(self, port=0):
        outer = self
        self.mem = {}
        self.conns = []

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                outer.conns.append(self.request)
                buf = b""
                while True:
                    try:
                        data = self.request.recv(4096)
                    except OSError:
                        return
                    if not data:
                        return
                    buf += data
                    while b"\x1a" in buf:
                        cmd, buf = buf.split(b"\x1a", 1)
                        self.request.sendall(outer.answer(cmd.decode()).encode() + b"\x1a")

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.srv = socketserver.ThreadingTCPServer(("127.0.0.1", port), Handler)
        self.srv.daemon_threads = True
        self.port = self.srv.server_address[1]
        threading.Thread(target=self.srv.serve_forever, daemon=True).start()

    def answer(self, cmd):
        w = cmd.split()
        if len(w) >= 4 and w[0] == "read_memory":
            addr, width, count = int(w[1], 0), int(w[2]) // 8, int(w[3])
            return " ".join("0x%x" % int.from_bytes(bytes(self.mem.get(addr + k * width + b, 0) for b in range(width)), "little")
                            for k in range(count))
        if len(w) >= 4 and w[0] == "write_memory":
            return ""
        return 'invalid command name "%s"' % w[0] if w else ""

    def stop(self):
        self.srv.shutdown()
        self.srv.server_close()
        for c in self.conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
                c.close()
            except OSError:
                pass


class OnABoardThroughOpenOcd(unittest.TestCase):
    def test_another_image_is_read_not_written_and_a_dropped_link_comes_back(self):
        if not os.path.exists(ARGS.image):
            self.skipTest("no image at %s (./morvane build)" % ARGS.image)
        fake = FakeTclRpc()
        port = fake.port
        gui = Gui("--openocd", "127.0.0.1:%d" % port, "--elf", ARGS.image)
        d = browser()
        try:
            d.get(gui.url)
            status = lambda: d.find_element(By.ID, "status")
            wait(d, "the image check", lambda: "does not run" in status().text)
            self.assertIn("status warn", status().get_attribute("class"))
            self.assertTrue(d.find_element(By.ID, "duty-slider").get_attribute("disabled"))
            self.assertTrue(d.find_element(By.ID, "btn-run").get_attribute("disabled"))
            # Read all the same: zeros from this board.
            self.assertEqual(d.find_element(By.ID, "ro-speed").text, "0")
            shot(d, "openocd_other_image.png")
            status_code, reply = gui.post("/api/write", {"path": "guiVar.pulseWidth", "value": 30}, {"X-Morvane-Token": gui.token})
            self.assertEqual(status_code, 409)
            self.assertIn("does not run", reply["message"])

            fake.stop()
            wait(d, "the lost link on the page", lambda: "lost OpenOCD" in status().text or "cannot reach OpenOCD" in status().text)
            self.assertIn("status bad", status().get_attribute("class"))
            shot(d, "openocd_lost.png")
            fake = FakeTclRpc(port)
            wait(d, "the reconnect", lambda: "does not run" in status().text)
        finally:
            d.quit()
            gui.close()
            fake.stop()
        # The terminal said the same.
        self.assertRegex(gui.log, r"(lost|cannot reach) OpenOCD 127\.0\.0\.1:%d" % port)
        self.assertIn("does not run", gui.log)


class ThroughTheEmulatorsGdbServer(unittest.TestCase):
    """`morvane-bench --engine emu --gdb 0 --realtime` and `morvane-gui --gdb`: the image runs in
    the bench's process and the GUI reaches it only through the GDB remote protocol."""

    def test_page_drives_the_image_over_gdb(self):
        if not os.path.exists(ARGS.image):
            self.skipTest("no image at %s (./morvane build)" % ARGS.image)
        bench = subprocess.Popen([ARGS.bench, "--engine", "emu", "--firmware", ARGS.image, "--gdb", "0", "--realtime"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            ready, _, _ = select.select([bench.stderr], [], [], 20)
            line = bench.stderr.readline() if ready else ""
            m = re.search(r"127\.0\.0\.1:(\d+)", line)
            self.assertTrue(m, "the bench did not say where its GDB server is: %r" % line)
            gui = Gui("--gdb", "127.0.0.1:" + m.group(1), "--elf", ARGS.image)
            d = browser()
            try:
                d.get(gui.url)
                wait(d, "the connection with a matching image", lambda: "image matches" in d.find_element(By.ID, "status").text)
                set_control(d, "duty-slider", 30)
                wait(d, "the duty in force to reach 30 %", lambda: d.find_element(By.ID, "inforce-pulseWidth").text == "30")
                wait(d, "the speed readout to rise", lambda: number_in(d, "ro-speed") > 1000)
                # The Hall lines over the same link: the GPIO input register by a memory read.
                wait(d, "the Hall state over GDB", lambda: d.find_element(By.ID, "hall-state").text in list("123456"))
                shot(d, "gdb_emu_motor_30.png")
            finally:
                d.quit()
                gui.close()
        finally:
            bench.terminate()
            try:
                bench.wait(10)
            except subprocess.TimeoutExpired:
                bench.kill()
                bench.wait(5)
            bench.stderr.close()


class BrokenSetups(unittest.TestCase):
    def run_page(self, name, *gui_args):
        gui = Gui(*gui_args)
        d = browser()
        try:
            d.get(gui.url)
            wait(d, "the status line to say what is wrong", lambda: "status bad" in d.find_element(By.ID, "status").get_attribute("class")
                 and len(d.find_element(By.ID, "status").text) > 20)
            text = d.find_element(By.ID, "status").text
            shot(d, name)
            return text
        finally:
            d.quit()
            gui.close()

    def test_unreachable_target_is_shown_and_retried(self):
        # A port nobody listens on: bind one, note it, close it.
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        text = self.run_page("unreachable.png", "--openocd", "127.0.0.1:%d" % port, "--elf", ARGS.firmware)
        self.assertIn("cannot reach OpenOCD 127.0.0.1:%d" % port, text)
        self.assertIn("retrying", text)

    def test_a_dead_server_leaves_stale_marks_and_disabled_controls(self):
        gui = Gui("--bench", "native")
        d = browser()
        try:
            d.get(gui.url)
            wait(d, "the first samples", lambda: js(d, "return window.morvane && window.morvane.latest !== null"))
            self.assertFalse(d.find_element(By.ID, "ctl-guiVar.pwmFreq").get_property("disabled"))
            gui.close()
            wait(d, "the stale marks", lambda: "stale" in d.find_element(By.ID, "readouts-panel").get_attribute("class").split())
            for el in ("ctl-guiVar.pwmFreq", "duty-slider", "btn-run", "btn-ack"):
                self.assertTrue(d.find_element(By.ID, el).get_property("disabled"), el)
            self.assertIn("status bad", d.find_element(By.ID, "status").get_attribute("class"))
            shot(d, "server_gone.png")
        finally:
            d.quit()
            gui.close()

    def test_elf_without_the_variables_is_shown(self):
        text = self.run_page("no_variables.png", "--gdb", "127.0.0.1:1", "--elf", ARGS.gui)
        self.assertIn(ARGS.gui, text)


class AnyVariableOnTheCharts(unittest.TestCase):
    """The variable browser and the charts on the native bench with the motor turning: a global
    the nineteen do not include plotted and moving, live zoom that holds while samples arrive
    and returns on follow, cursors, readable ticks, an XY plot, and the layout kept on reload."""

    @classmethod
    def setUpClass(cls):
        cls.gui = Gui("--bench", "native")
        cls.addClassCleanup(cls.gui.close)
        cls.downloads = os.path.abspath(os.path.join(ARGS.out, "charts-downloads"))
        shutil.rmtree(cls.downloads, ignore_errors=True)
        os.makedirs(cls.downloads)
        cls.d = browser(cls.downloads)
        cls.addClassCleanup(cls.d.quit)
        cls.d.get(cls.gui.url)
        wait(cls.d, "the first samples", lambda: js(cls.d, "return window.morvane && window.morvane.latest !== null"))
        wait(cls.d, "the catalogue", lambda: js(cls.d, "return window.morvanePlots.my.catalogue !== null"))
        cls.d.find_element(By.ID, "btn-run").click()
        set_control(cls.d, "duty-slider", 30)


    def filter(self, text):
        f = self.d.find_element(By.ID, "vb-filter")
        f.clear()
        f.send_keys(text)

    def row(self, path):
        return self.d.find_element(By.CSS_SELECTOR, '#vb-list .vb-row[data-path="%s"]' % path)

    def stats(self, plot_index):
        return js(self.d, "const g = window.morvanePlots.my.graphs[window.morvanePlots.my.plots[arguments[0]].id];"
                          "return g && g.mc.stats ? g.mc.stats : null", plot_index)

    def test_1_a_firmware_internal_variable_moves_on_a_chart(self):
        d = self.d
        # A function-local static array, opened in the browser, one element on the left axis;
        # a file-local static on the right.
        self.filter("GUI_getADCdata")
        self.row("GUI_getADCdata::current").click()
        self.assertIn("[20]", self.row("GUI_getADCdata::current").text)
        self.row("GUI_getADCdata::current[3]").find_element(By.CSS_SELECTOR, ".vb-left").click()
        self.filter("captureState")
        self.row("captureState").find_element(By.CSS_SELECTOR, ".vb-right").click()
        plots = js(d, "return window.morvanePlots.my.plots")
        self.assertEqual([(t["path"], t["axis"]) for t in plots[0]["traces"]],
                         [("GUI_getADCdata::current[3]", "y"), ("captureState", "y2")])

        def moving():
            s = self.stats(0)
            return s and all(t["n"] > 20 and t["max"] > t["min"] for t in s)
        wait(d, "both traces sampled and changing", moving, 30)
        # The browser's live values are drawn with the frames, which a loaded machine skips: wait.
        wait(d, "the browser's live value of captureState",
             lambda: self.row("captureState").find_element(By.CSS_SELECTOR, ".vb-value").text != "", 10)
        # Not writable from here: the browser offers plotting only.
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#vb-list input"), [])
        js(d, "document.getElementById('charts-panel').scrollIntoView()")
        shot(d, "charts_dwarf.png")

    def test_2_live_zoom_holds_while_samples_arrive_and_follow_returns(self):
        d = self.d
        g = "window.morvaneCharts['chart-speed']"
        wait(d, "a few seconds on the chart", lambda: js(d, "return window.morvane.rows.length") > 600)
        el = d.find_element(By.ID, "chart-speed")
        ActionChains(d).move_to_element_with_offset(el, -120, 0).click_and_hold().move_by_offset(140, 0).release().perform()
        wait(d, "the chart out of its live view", lambda: not js(d, "return %s.mc.follow" % g), 5)
        zoomed = js(d, "return %s.xAxisRange()" % g)
        self.assertLess(zoomed[1] - zoomed[0], 9)
        n = js(d, "return window.morvane.rows.length")
        time.sleep(1.5)
        self.assertGreater(js(d, "return window.morvane.rows.length"), n + 100)  # samples kept coming
        self.assertEqual(js(d, "return %s.xAxisRange()" % g), zoomed)  # and the view held
        follow = d.find_element(By.CSS_SELECTOR, "#chart-speed + .mc-info .mc-follow")
        self.assertTrue(follow.is_displayed())
        follow.click()
        end = js(d, "return [%s.xAxisRange()[1], window.morvane.rows[window.morvane.rows.length - 1][0]]" % g)
        self.assertLess(abs(end[0] - end[1]), 0.5)
        time.sleep(0.5)
        self.assertGreater(js(d, "return %s.xAxisRange()[1]" % g), end[0])  # following again

        # A pan (shift-drag) leaves the live view too and keeps the window's width.
        width = (lambda r: r[1] - r[0])(js(d, "return %s.xAxisRange()" % g))
        ActionChains(d).key_down(Keys.SHIFT).move_to_element_with_offset(el, 0, 0).click_and_hold() \
            .move_by_offset(150, 0).release().key_up(Keys.SHIFT).perform()
        wait(d, "the chart out of its live view after a pan", lambda: not js(d, "return %s.mc.follow" % g), 5)
        panned = js(d, "return %s.xAxisRange()" % g)
        self.assertAlmostEqual(panned[1] - panned[0], width, delta=0.01)
        time.sleep(0.5)
        self.assertEqual(js(d, "return %s.xAxisRange()" % g), panned)
        d.find_element(By.CSS_SELECTOR, "#chart-speed + .mc-info .mc-follow").click()

        # Two cursors: Δt and each trace's values; min/mean/max of the window.
        ActionChains(d).move_to_element_with_offset(el, -60, 0).click().perform()
        ActionChains(d).move_to_element_with_offset(el, 60, 0).click().perform()
        info = d.find_element(By.CSS_SELECTOR, "#chart-speed + .mc-info").text
        self.assertRegex(info, r"A \d+\.\d{3} s\s+B \d+\.\d{3} s\s+Δt \d")
        self.assertIn("B − A", info)
        self.assertRegex(info, r"guiMotorSpeed\s+\d+\s+\d")

    def test_3_tick_labels_are_distinct_and_readable(self):
        d = self.d
        cases = [[12.0, 12.002, 12.004, 12.006, 12.008], [0.00044, 0.00045, 0.00046], [0, 0.25, 0.5, 0.75],
                 [-0.5, 0, 0.5], [20000, 40000, 60000], [1185, 1186, 1187]]
        for c in cases:
            labels = js(d, "return window.morvanePlots.tickLabels(arguments[0])", c)
            self.assertEqual(len(set(labels)), len(labels), labels)
            self.assertFalse(any("e" in x for x in labels), labels)
        self.assertEqual(js(d, "return window.morvanePlots.tickLabels(arguments[0])", [0.00044, 0.00045]), ["440µ", "450µ"])
        self.assertEqual(js(d, "return window.morvanePlots.tickLabels(arguments[0])", [0, 0.25, 0.5]), ["0.00", "0.25", "0.50"])
        # And on the page: every axis of every chart.
        for axis in js(d, "return [...document.querySelectorAll('.dygraph-axis-label-y, .dygraph-axis-label-y2')]"
                          ".reduce((m, e) => { const k = e.closest('.chart').id + e.className; (m[k] = m[k] || []).push(e.textContent); return m; }, {})").values():
            self.assertEqual(len(set(axis)), len(axis), axis)
            self.assertFalse(any(re.search(r"\de[-+]?\d", x) for x in axis), axis)

    def test_3b_a_long_window_keeps_a_one_sample_spike(self):
        # 5 min at 200 Hz drawn with a few thousand points: the spike and the dip stay.
        out = js(self.d, "const rows = []; for (let i = 0; i < 60000; ++i) rows.push([i / 200, i === 31337 ? 9 : 1, i === 777 ? -4 : 0]);"
                         "const p = window.morvanePlots.peaks(rows, 2500);"
                         "return [p.length, Math.max(...p.map(r => r[1])), Math.min(...p.map(r => r[2])), p.every((r, i) => i === 0 || r[0] >= p[i - 1][0])]")
        self.assertLessEqual(out[0], 2502)
        self.assertEqual(out[1:], [9, -4, True])

    def test_4_an_xy_plot_shows_points(self):
        d = self.d
        js(d, "document.getElementById('vb-target').value = 'newxy'")
        self.filter("reading.busCurrent")
        self.row("reading.busCurrent").find_element(By.CSS_SELECTOR, ".vb-x").click()
        self.filter("guiMotorSpeed")
        self.row("guiMotorSpeed").find_element(By.CSS_SELECTOR, ".vb-left").click()
        plots = js(d, "return window.morvanePlots.my.plots")
        self.assertEqual((plots[-1]["kind"], plots[-1]["x"], [t["path"] for t in plots[-1]["traces"]]),
                         ("xy", "reading.busCurrent", ["guiMotorSpeed"]))
        xy = "window.morvanePlots.my.graphs[window.morvanePlots.my.plots[%d].id]" % (len(plots) - 1)
        wait(d, "points on the XY plot", lambda: js(d, "return %s.numRows()" % xy) > 50)
        # The first plot's CSV: its variables at the full sample rate, the firmware-internal ones too.
        d.find_element(By.CSS_SELECTOR, "#plots .mc-plot:first-child .mc-csv").click()
        csvs = wait(d, "the plot's CSV", lambda: [f for f in os.listdir(self.downloads) if f.endswith(".csv")], 10)
        with open(os.path.join(self.downloads, csvs[0])) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "t_s,GUI_getADCdata::current[3],captureState")
        self.assertGreater(len(lines), 500)
        self.assertGreater(len({l.split(",")[2] for l in lines[1:]}), 1)  # captureState changes
        # The first plot's history from before the watch list changed is still drawn.
        self.assertGreater(self.stats(0)[0]["n"], 500)
        self.assertTrue(js(d, "return %s.getOption('drawPoints')" % xy))
        # Its x is the current, not the time.
        xr = js(d, "return %s.xAxisRange()" % xy)
        self.assertLess(xr[1] - xr[0], 50)
        js(d, "document.getElementById('charts-panel').scrollIntoView()")
        shot(d, "charts_xy.png")

    def test_5_the_layout_is_restored_on_reload(self):
        d = self.d
        before = js(d, "return window.morvanePlots.my.plots")
        d.refresh()
        wait(d, "the first samples after the reload", lambda: js(d, "return window.morvane && window.morvane.latest !== null"))
        self.assertEqual(js(d, "return window.morvanePlots.my.plots"), before)
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "#plots .mc-plot")), len(before))
        wait(d, "the firmware-internal trace moving again",
             lambda: (lambda s: s and s[0]["n"] > 20 and s[0]["max"] > s[0]["min"])(self.stats(0)), 20)


class HallMonitorOnTheBench(unittest.TestCase):
    """The Hall monitor and the signed speed on the native bench, while the motor runs: quiet in
    normal running, a stuck Hall A named, the lines rotated by one pin (the motor then runs
    backwards under the forward table, about -350 rpm at 6 %) flagged as a wrong order, and the
    speed negative in reverse."""

    @classmethod
    def setUpClass(cls):
        cls.gui = Gui("--bench", "native")
        cls.addClassCleanup(cls.gui.close)
        cls.d = browser()
        cls.addClassCleanup(cls.d.quit)
        cls.d.get(cls.gui.url)
        wait(cls.d, "the first samples", lambda: js(cls.d, "return window.morvane && window.morvane.latest !== null"))


    def hall_warnings(self):
        return js(self.d, "return [...document.querySelectorAll('#hall-warnings .hallwarn')].map(e => [e.dataset.kind, e.textContent]);")

    def run_at(self, duty):
        d = self.d
        d.find_element(By.ID, "btn-run").click()
        set_control(d, "duty-slider", duty)
        wait(d, "the duty in force to reach %d %%" % duty, lambda: d.find_element(By.ID, "inforce-pulseWidth").text == str(duty))

    def quiet_for(self, seconds, what):
        """No Hall warning at any poll for `seconds`; returns whether order was judged at some poll."""
        judged = False
        end = time.time() + seconds
        while time.time() < end:
            self.assertEqual(self.hall_warnings(), [], what)
            judged = judged or js(self.d, "return window.morvane.hall && window.morvane.hall.order_judged")
            time.sleep(0.1)
        return judged

    def recover(self, duty):
        """Bench faults off, faults acknowledged, the motor run again and the warnings gone."""
        d = self.d
        for k in range(3):
            Select(d.find_element(By.ID, "bench-hall-%d" % k)).select_by_value("ok")
        Select(d.find_element(By.ID, "bench-hall-wiring")).select_by_value("0,1,2")
        wait(d, "the bench's Hall lines back", lambda: (lambda b: b and b["hall_stuck_low"] == 0 and b["hall_wiring"] == [0, 1, 2])(
            js(d, "return window.morvane.bench")))
        d.find_element(By.ID, "btn-ack").click()
        self.run_at(duty)
        wait(d, "the Hall warnings to clear", lambda: self.hall_warnings() == [], 15)

    def test_hall_monitor_and_signed_speed(self):
        d = self.d
        # Normal running, slow (order judged) and fast (several steps between samples): quiet.
        # 6 % turns the bench's motor at about 210 rpm, a step every two or three samples, so order is
        # judged even when a loaded machine samples at half the rate.
        self.run_at(6)
        wait(d, "the motor to turn", lambda: (bench_speed(d) or 0) > 150)
        time.sleep(1.2)  # the monitor judges order one second after the start
        self.assertTrue(self.quiet_for(3, "normal running at 6 %"), "order is judged at 6 %")
        # The page shows the levels, the state and where it is in the forward sequence.
        seq = [int(x.text) for x in d.find_elements(By.CSS_SELECTOR, "#hall-seq span")]
        self.assertEqual(seq, [5, 1, 3, 2, 6, 4])
        # One snapshot of the panel (it changes at every frame).
        state, levels, here = js(d, """return [document.getElementById('hall-state').textContent,
            ['A', 'B', 'C'].map(c => document.getElementById('hall-' + c).textContent),
            [...document.querySelectorAll('#hall-seq span.here')].map(e => e.textContent)];""")
        self.assertIn(int(state), seq)
        self.assertEqual(here, [state])
        self.assertEqual(sum(int(l.split()[1]) << k for k, l in enumerate(levels)), int(state))
        self.assertEqual(d.find_element(By.ID, "ro-dir").text, "forward")
        self.assertGreater(number_in(d, "ro-speed"), 150)
        self.run_at(30)
        wait(d, "the motor at speed", lambda: (bench_speed(d) or 0) > 1000)
        self.quiet_for(3, "normal running at 30 %")
        self.assertGreater(js(d, "const g = window.morvaneCharts['chart-speed']; return g.getValue(g.numRows() - 1, 1);"), 1000)
        shot(d, "hall_normal.png")

        # Hall A stuck low while running at 30 %: named on the page and in the log.
        Select(d.find_element(By.ID, "bench-hall-0")).select_by_value("low")
        wait(d, "the stuck warning", lambda: any(k == "stuck" and "Hall A stuck low" in t for k, t in self.hall_warnings()))
        self.assertIn("Hall A stuck low", d.find_element(By.ID, "warnings").text)
        self.assertNotIn("wrong_order", [k for k, _ in self.hall_warnings()])
        shot(d, "hall_stuck.png")
        self.recover(6)

        # The lines rotated by one pin: the motor runs backwards under the forward table.
        Select(d.find_element(By.ID, "bench-hall-wiring")).select_by_value("1,2,0")
        wait(d, "the motor to run backwards", lambda: (bench_speed(d) or 0) < -250)
        wait(d, "the wrong-order warning", lambda: any(k == "wrong_order" and "against the forward direction" in t
                                                       for k, t in self.hall_warnings()), 10)
        # The speed reads forwards (the direction in force): the warning says why the board disagrees.
        self.assertGreater(number_in(d, "ro-speed"), 0)
        shot(d, "hall_wrong_order.png")
        self.recover(6)

        # Reverse: the speed and its chart trace negative, the reverse sequence expected, quiet.
        d.find_element(By.ID, "btn-rev").click()
        wait(d, "reverse in force and turning", lambda: d.find_element(By.ID, "ro-dir").text == "reverse"
             and (bench_speed(d) or 0) < -150 and number_in(d, "ro-speed") < -150, 15)
        self.assertTrue(d.find_element(By.ID, "ro-speed").text.startswith("\u2212"))
        self.assertEqual([int(x.text) for x in d.find_elements(By.CSS_SELECTOR, "#hall-seq span")], [4, 6, 2, 3, 1, 5])
        wait(d, "the chart's speed below zero", lambda: js(d, """const g = window.morvaneCharts['chart-speed'];
            return g.getValue(g.numRows() - 1, 1) < -150 && g.getValue(g.numRows() - 1, 2) < -150;"""))
        time.sleep(1.2)
        self.quiet_for(2, "normal running in reverse")
        shot(d, "hall_reverse.png")
        d.find_element(By.ID, "btn-estop").click()
        self.gui.close()
        self.assertIn("Hall monitor: Hall A stuck low", self.gui.log)
        self.assertIn("Hall monitor: Hall order against the forward direction", self.gui.log)
        self.assertIn("Hall monitor: cleared", self.gui.log)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--gui", required=True)
    p.add_argument("--firmware", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--bench", required=True, help="the morvane-bench tool")
    p.add_argument("--out", required=True)
    p.add_argument("--chromium", default="/usr/bin/chromium")
    p.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
