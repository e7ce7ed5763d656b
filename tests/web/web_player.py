"""The web player in headless Chromium, served by python3 -m http.server:
the page loads without a console error; renderSamples(1, 88200) is the
first two seconds of `render --seed 1` byte for byte; Play sounds through
the AudioWorklet (the time runs, the meter moves); dropped files (a MIDI
file, a song source, a song image) play, each rendering as the native
tools render it; a file that is no song is refused with a message. Prints
the module's size and the time it takes to render a stretch of the song
in Chromium (the native and node figures come from web_player.sh).

Usage: web_player.py BUILD_WEB_DIR BUILD_DIR SOURCE_DIR WORK_DIR SECONDS
"""
import base64
import os
import struct
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

build_web, build, source, work, bench_seconds = sys.argv[1:6]
page_dir = os.path.join(build_web, "web")


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wav_data(path):
    data = open(path, "rb").read()
    at = 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    fail(path + ": no data chunk")


def native_render(seed, seconds, song=None):
    out = os.path.join(work, "native.wav")
    command = [os.path.join(build, "tools", "render"), "--seed", str(seed), "--max-seconds", str(seconds)]
    if song:
        command += ["--song", song]
    subprocess.run(command + [out], check=True)
    return wav_data(out)


def songc(source_path, out):
    subprocess.run([os.path.join(build, "tools", "songc"), source_path, out], check=True,
                   capture_output=True)
    return out


def small_midi():
    """A format-0 file: a program change and a rising line of eight notes on
    channel 1, a quarter note each at 120 beats per minute."""
    events = bytes([0x00, 0xC0, 0x00])
    for i, key in enumerate([60, 62, 64, 65, 67, 69, 71, 72]):
        events += bytes([0x00, 0x90, key, 100, 0x83, 0x60, 0x80, key, 0])
    events += bytes([0x00, 0xFF, 0x2F, 0x00])
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
    return header + b"MTrk" + struct.pack(">I", len(events)) + events


# The local web server, on a port the system picks.
server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                           "--directory", page_dir], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
line = server.stdout.readline()
if "port" not in line:
    fail("the web server did not start: " + line)
port = int(line.split("port")[1].split()[0])

options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
             "--user-data-dir=" + os.path.join(work, "chromium-profile")]:
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
driver.set_script_timeout(300)


def console_errors():
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def wait_for(condition, what, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = driver.execute_script("return " + condition)
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what + "; status " + str(driver.execute_script("return window.nuvrakStatus")))


# The page's samples as bytes (little-endian 16-bit, as the WAVE data).
SAMPLES = """
const done = arguments[arguments.length - 1];
window.nuvrakReady.then(() => {
  const samples = window.renderSamples(arguments[0], arguments[1]);
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  let text = '';
  for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
  done(btoa(text));
}).catch((error) => done('error: ' + error));
"""


def page_samples(seed, frames):
    text = driver.execute_async_script(SAMPLES, seed, frames)
    if text.startswith("error"):
        fail(text)
    return base64.b64decode(text)


DROP = """
const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
const transfer = new DataTransfer();
transfer.items.add(new File([bytes], arguments[0]));
document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
"""


def drop(name, data):
    loads = driver.execute_script("return nuvrakStatus.loads")
    driver.execute_script(DROP, name, base64.b64encode(data).decode())
    return loads


try:
    driver.get("http://127.0.0.1:%d/" % port)
    wait_for("window.nuvrakStatus && nuvrakStatus.ready", "the page to be ready")

    # The embedded song, two seconds at seed 1, as render gives it.
    got = page_samples(1, 88200)
    expected = native_render(1, 3)[:88200 * 4]
    if len(got) != len(expected) or got != expected:
        fail("renderSamples(1, 88200) differs from render --seed 1 (%d bytes, %d expected)" % (len(got), len(expected)))
    if got.count(0) > len(got) * 0.9:
        fail("the embedded song's first two seconds are silent")
    print("page: renderSamples(1, 88200) = render --seed 1, 352800 bytes")

    # Play: the worklet renders, the time runs and the meter shows a level.
    driver.find_element(By.ID, "play").click()
    wait_for("nuvrakStatus.heard === 1 && nuvrakStatus.seconds > 1.5 && Math.max(...nuvrakStatus.peaks) > 0.001",
             "the embedded song to sound")
    shown = driver.find_element(By.ID, "time").text
    level = driver.execute_script("return document.getElementById('levelLeft').style.width")
    if shown == "0:00.0" or level in ("", "0%"):
        fail("the page shows time %s and level %s while playing" % (shown, level))
    print("page: playing the embedded song, time shown %s, level %s" % (shown, level))
    driver.find_element(By.ID, "stop").click()
    wait_for("!nuvrakStatus.playing", "the song to stop")

    # Dropped files: each plays from its start, and renders as the tools do.
    midi = os.path.join(work, "line.mid")
    open(midi, "wb").write(small_midi())
    cases = [
        ("line.mid", midi, songc(midi, os.path.join(work, "line.bin"))),
        ("interim.song", os.path.join(source, "song", "interim.song"),
         songc(os.path.join(source, "song", "interim.song"), os.path.join(work, "interim.bin"))),
        ("interim.bin", os.path.join(work, "interim.bin"), os.path.join(work, "interim.bin")),
    ]
    for name, path, image in cases:
        loads = drop(name, open(path, "rb").read())
        wait_for("nuvrakStatus.loads > %d && nuvrakStatus.song === %r" % (loads, name), name + " to load")
        wait_for("nuvrakStatus.heard === nuvrakStatus.sent && nuvrakStatus.playing && "
                 "nuvrakStatus.seconds > 0.8 && nuvrakStatus.voices > 0 && "
                 "Math.max(...nuvrakStatus.peaks) > 0.001", name + " to play")
        got = page_samples(1, 88200)
        expected = native_render(1, 3, image)[:88200 * 4]
        if got != expected:
            fail("%s: renderSamples differs from render --seed 1 --song of songc's image" % name)
        print("page: dropped %s plays; renderSamples = render of songc's image" % name)

    # A file that is no song: refused with a message, the song before kept.
    loads = drop("notes.txt", b"this is not a song\n")
    wait_for("nuvrakStatus.error !== ''", "the refusal of a file that is no song")
    message = driver.find_element(By.ID, "message").text
    if "notes.txt" not in message or driver.execute_script("return nuvrakStatus.loads") != loads:
        fail("a file that is no song: status %r" % message)
    print("page: a file that is no song is refused: " + message.splitlines()[0])

    errors = console_errors()
    if errors:
        fail("console errors: " + "; ".join(errors))
    print("page: no console errors")

    # Speed: the embedded song's first seconds, at seed 1, in the page.
    frames = int(float(bench_seconds) * 44100)
    elapsed = driver.execute_async_script("""
      const done = arguments[arguments.length - 1];
      const started = performance.now();
      window.renderSamples(1, arguments[0]);
      done(performance.now() - started);""", frames)
    print("chromium: %s s of the song in %.0f ms" % (bench_seconds, elapsed))
finally:
    driver.quit()
    server.terminate()
    server.wait()
