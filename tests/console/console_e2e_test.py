#!/usr/bin/python3
"""The acquisition console's page in a real browser: headless Chromium driven by Selenium
against lumora console on the emulated scanner. Load, arm, a plate arrives and its preview
shows, the contrast control changes the rendering, stop; the browser's console holds no
errors; a screenshot is kept.

    console_e2e_test.py LUMORA_COMMAND LIBRARY_DIR SCREENSHOT
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

DEADLINE_S = 60
FIRMWARE = ":0400000001020304F2\n:00000001FF\n"


def scanner_folder(root, source):
    """An emulated scanner with one plate, fed half a second after the arm."""
    os.makedirs(os.path.join(root, "devices"))
    with open(os.path.join(root, "zrconfig.ini"), "w") as f:
        f.write("[Paths]\nConfig=lumora.ini\nDeviceDir=devices\nImageDir=images\nScriptDir=scripts\n"
                "[Log]\nTarget=file:lumora.log\nLevel=5\n")
    with open(os.path.join(source, "examples", "lumora.ini")) as f:
        ini = re.sub(r"(?m)^MinBild=.*$", "MinBild=1", f.read())
    with open(os.path.join(root, "lumora.ini"), "w") as f:
        f.write(ini)
    for name in ("Lumora.mcs", "LumoraUSB.mcs", "Calyxa.mcs"):
        with open(os.path.join(root, "devices", name), "w") as f:
            f.write(FIRMWARE)
    with open(os.path.join(root, "emulator.ini"), "w") as f:
        f.write("[Clock]\nMode=stepped\n[Plate_1]\nImage=phantom:shapes\nSlot=1\nAt=0.5\n")


def start_console(command, libdir, root):
    env = dict(os.environ, LUMORA_ZRCONFIG=os.path.join(root, "zrconfig.ini"), LUMORA_EPP_DEVICE="emulator",
               LUMORA_EMULATOR=os.path.join(root, "emulator.ini"), XDG_CONFIG_HOME=os.path.join(root, "xdg"),
               LUMORA_RUNTIME_DIR=root, LUMORA_LIBDIR=libdir)
    out = open(os.path.join(root, "console.out"), "w+")
    console = subprocess.Popen([command, "console", "--listen", "127.0.0.1:0", "--interval", "1"],
                               stdout=out, stderr=subprocess.STDOUT, env=env)
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        out.seek(0)
        found = re.search(r"listening on (http://127\.0\.0\.1:\d+/)\n", out.read())
        if found:
            return console, found.group(1)
        if console.poll() is not None:
            break
        time.sleep(0.01)
    out.seek(0)
    raise RuntimeError("the console did not start:\n" + out.read())


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,900", "--user-data-dir=" + profile):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


# The canvas's pixels summed: changes when the window changes the rendering.
CANVAS_SUM = """
const c = document.getElementById('view');
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let s = 0;
for (let i = 0; i < d.length; i += 4) s += d[i];
return s;
"""


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run(driver, url):
    wait = WebDriverWait(driver, DEADLINE_S, poll_frequency=0.05)
    status = lambda: driver.find_element(By.ID, "status").text

    driver.get(url)
    check("Lumora" in driver.title, "title: " + driver.title)
    wait.until(lambda d: status().startswith("Ready"), "the page never showed the ready scanner")

    # A patient typed by hand, for the images of this session.
    driver.find_element(By.CSS_SELECTOR, "#patient-typed summary").click()
    driver.find_element(By.ID, "family-name").send_keys("Doe")
    driver.find_element(By.ID, "given-name").send_keys("Jane")
    driver.find_element(By.ID, "patient-id").send_keys("P-17")
    driver.find_element(By.ID, "patient-save").click()
    wait.until(lambda d: "Doe, Jane" in d.find_element(By.ID, "patient-current").text, "patient not taken")

    driver.find_element(By.ID, "arm").click()
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#images img"), "no image arrived")
    image = driver.find_element(By.CSS_SELECTOR, "#images img")
    check("/api/images/LM000001.XYZ/preview.png" in image.get_attribute("src"), "src: " + image.get_attribute("src"))
    wait.until(lambda d: d.execute_script("return arguments[0].complete && arguments[0].naturalWidth", image),
               "the preview did not load")
    check(driver.find_element(By.ID, "stop").is_enabled(), "Stop is not enabled while armed")

    # Large, with the window applied in the browser.
    image.click()
    wait.until(lambda d: d.find_element(By.ID, "viewer").is_displayed(), "the viewer did not open")
    wait.until(lambda d: d.execute_script(CANVAS_SUM) > 0, "the canvas stays empty")
    before = driver.execute_script(CANVAS_SUM)
    driver.execute_script("""
        const w = document.getElementById('window-width');
        w.value = 500;
        w.dispatchEvent(new Event('input'));""")
    after = driver.execute_script(CANVAS_SUM)
    check(after != before, "a narrow window did not change the rendering (%d)" % before)
    check(driver.find_element(By.ID, "window-width-value").text == "500", "the width is not shown")
    driver.find_element(By.ID, "viewer-close").click()

    driver.find_element(By.ID, "stop").click()
    wait.until(lambda d: status().startswith("Ready"), "stop did not return to the ready state: " + status())
    check(driver.find_element(By.ID, "arm").is_enabled(), "Scan is not enabled after the stop")
    caption = driver.find_element(By.CSS_SELECTOR, "#images figcaption").text
    check("LM000001.XYZ" in caption and "Doe Jane" in caption, "caption: " + caption)


def main():
    command, libdir, screenshot = sys.argv[1:4]
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    root = tempfile.mkdtemp(prefix="lumora-console-e2e-")
    console = driver = None
    try:
        scanner_folder(root, source)
        console, url = start_console(command, libdir, root)
        driver = browser(os.path.join(root, "chromium-profile"))
        try:
            run(driver, url)
        finally:
            os.makedirs(os.path.dirname(os.path.abspath(screenshot)), exist_ok=True)
            driver.save_screenshot(screenshot)
            print("screenshot: " + screenshot)
        errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
        check(not errors, "the browser's console has errors: %r" % errors)
        driver.quit()
        driver = None
        console.send_signal(signal.SIGINT)
        check(console.wait(DEADLINE_S) == 0, "the console did not end cleanly")
        console = None
        print("console page: load, arm, preview, contrast, stop: passed")
        return 0
    except (AssertionError, TimeoutException, RuntimeError) as e:
        print("FAILED: %s" % e)
        with open(os.path.join(root, "console.out")) as f:
            print(f.read()[-4000:])
        return 1
    finally:
        if driver:
            driver.quit()
        if console:
            console.kill()
            console.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
