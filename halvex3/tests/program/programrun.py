"""Running the real Halvex3 under Xvfb on a temporary installation.

Each case gets a root of its own: ROOT/bin holds a copy of the program folder
(Halvex3, its libraries, SDK/, Vaultron, devsim), ROOT/Language and
ROOT/Resources point at the build's, ROOT/User is made by scripts/install.py,
and TMPDIR, HOME and the XDG folders lie under ROOT too. The simulated device
runs on 127.0.0.1 at a free port the installation picks (HALVEX_DEVICE_PORT
in its environment, read by scripts/install.py and scripts/run.sh) with a
loopback control port whose `status` answers JSON counts. Screen checks
read one rgb24 frame of the X display with ffmpeg.

`main` runs one named case; outside Xvfb it starts itself again under
`xvfb-run`. A missing tool fails the case under CI=true and skips it (exit
77) elsewhere.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

SOURCE_DIR = os.environ.get("HALVEX_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD_DIR = os.environ.get("HALVEX_BUILD_DIR") or os.path.join(SOURCE_DIR, "build")
INSTALL = os.path.join(SOURCE_DIR, "scripts", "install.py")
RUN = os.path.join(SOURCE_DIR, "scripts", "run.sh")

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "runscript", "tests"))
from ports import free_port, port_free  # noqa: E402  (shared with the run-script tests)

SCREEN_W, SCREEN_H = 1280, 1024
BACKUP_PORT = 9800
BACKGROUND = (10, 20, 30)
UNDER_XVFB = "HALVEX_E2E_UNDER_XVFB"
XVFB_LOG = "HALVEX_E2E_XVFB_LOG"
TOOLS = ("xvfb-run", "xdotool", "ffmpeg", "xmllint")


def under_ci():
    return os.environ.get("CI") == "true"


def need(test, ok, what):
    if ok:
        return
    if under_ci():
        test.fail(f"{what} (missing under CI=true; scripts/setup.sh installs it)")
    test.skipTest(what)


# A sanitizer build runs the program several times slower, and a busy machine
# slows it further: its test entries pass the factor every wait and time limit
# of these tests is stretched by (1 in the ordinary build).
TIME_SCALE = float(os.environ.get("HALVEX_TEST_TIME_SCALE") or 1)


def wait_until(pred, timeout, step=0.05):
    """True once pred() holds; False after `timeout` seconds (times
    TIME_SCALE)."""
    end = time.monotonic() + timeout * TIME_SCALE
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > end:
            return False
        time.sleep(step)


def processes_of(executable):
    """Pids whose executable is that file."""
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            if os.path.samefile(os.readlink(f"/proc/{d}/exe"), executable):
                pids.append(int(d))
        except OSError:
            continue
    return pids


class Screen:
    """The X display: frames, windows and the pointer."""

    def __init__(self, env):
        self.env = env

    def xdotool(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                           timeout=10 * TIME_SCALE)
        return r.stdout

    def frame(self):
        r = subprocess.run(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "x11grab",
             "-video_size", f"{SCREEN_W}x{SCREEN_H}", "-i", self.env["DISPLAY"], "-frames:v", "1",
             "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
            env=self.env, capture_output=True, timeout=20 * TIME_SCALE)
        if r.returncode != 0 or len(r.stdout) != SCREEN_W * SCREEN_H * 3:
            raise AssertionError(f"ffmpeg capture failed: {r.stderr.decode(errors='replace')}")
        return r.stdout

    def _capture(self, rect, frames, rate, live):
        x, y, w, h = rect
        # A live capture hands each frame over as it is taken, not in a burst
        # after ffmpeg's probing.
        probe = ["-probesize", "32", "-analyzeduration", "0", "-fflags", "nobuffer"] if live else []
        return ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", *probe, "-f", "x11grab",
                "-framerate", str(rate), "-video_size", f"{w}x{h}", "-i", f"{self.env['DISPLAY']}+{x},{y}",
                "-frames:v", str(frames), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]

    def grab(self, rect, frames=1, rate=10):
        """rgb24 frames of the screen rectangle (x, y, w, h), `rate` a
        second, from one capture."""
        r = subprocess.run(self._capture(rect, frames, rate, False), env=self.env, capture_output=True,
                           timeout=20 * TIME_SCALE + frames / rate)
        size = rect[2] * rect[3] * 3
        if r.returncode != 0 or len(r.stdout) != size * frames:
            raise AssertionError(f"ffmpeg capture failed: {r.stderr.decode(errors='replace')}")
        return [r.stdout[i:i + size] for i in range(0, len(r.stdout), size)]

    def watch(self, rect, rate=10, seconds=30):
        """rgb24 frames of the screen rectangle as they are captured, for at
        most `seconds`; the capture ends when the caller stops iterating.
        A test that waits for a change sees it however late it comes, and
        every frame until then."""
        size = rect[2] * rect[3] * 3
        p = subprocess.Popen(self._capture(rect, int(seconds * rate), rate, True), env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            while True:
                frame = p.stdout.read(size)
                if len(frame) != size:
                    break
                yield frame
        finally:
            p.kill()
            _, err = p.communicate()
        if p.returncode not in (0, -signal.SIGKILL):
            raise AssertionError(f"ffmpeg capture failed: {err.decode(errors='replace')}")

    def window_of(self, pid, timeout=20):
        """(x, y, w, h) of the largest visible window of the process."""
        def find():
            best = None
            for wid in self.xdotool("search", "--onlyvisible", "--pid", str(pid), "--name", "").split():
                g = self.xdotool("getwindowgeometry", "--shell", wid)
                v = dict(line.split("=", 1) for line in g.split() if "=" in line)
                try:
                    rect = (int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"]))
                except (KeyError, ValueError):
                    continue
                # The root window answers too when nothing of the process is
                # mapped yet.
                if rect == (0, 0, SCREEN_W, SCREEN_H):
                    continue
                if rect[2] >= 600 and (best is None or rect[2] * rect[3] > best[2] * best[3]):
                    best = rect
            return best
        return wait_until(find, timeout, 0.2)

    def windows_of(self, pid):
        """(x, y, w, h) of every visible window of the process."""
        out = []
        for wid in self.xdotool("search", "--onlyvisible", "--pid", str(pid), "--name", "").split():
            g = self.xdotool("getwindowgeometry", "--shell", wid)
            v = dict(line.split("=", 1) for line in g.split() if "=" in line)
            try:
                rect = (int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"]))
            except (KeyError, ValueError):
                continue
            if rect != (0, 0, SCREEN_W, SCREEN_H):
                out.append(rect)
        return out

    def drag(self, pid, start, end, dropped, timeout=10):
        """Presses at `start`, drags to `end` and releases there; true once
        the program shows the drop's effect (`dropped()` holds). Each step
        waits for the effect of the one before: the program starts a drag on
        a move past the drag distance after the press, but moves that reach
        a busy program together count as one, so the pointer moves on a step
        at a time until the drag's icon (a small window of the program)
        shows; the release follows, and the drag's end takes the icon away."""
        before = set(self.windows_of(pid))

        def icons():
            return [r for r in self.windows_of(pid) if r not in before and r[2] < 600]
        self.xdotool("mousemove", str(start[0]), str(start[1]))
        self.xdotool("mousedown", "1")
        dx, dy = end[0] - start[0], end[1] - start[1]
        length = max(1.0, (dx * dx + dy * dy) ** 0.5)
        moves = [0]

        def started():
            # 4 pixels a step towards the end, then back and forth by one.
            moves[0] += 1
            d = 4 * min(moves[0], 10) + (moves[0] > 10 and moves[0] % 2)
            self.xdotool("mousemove", str(start[0] + round(dx * d / length)), str(start[1] + round(dy * d / length)))
            return icons()
        if not wait_until(started, timeout, 0.1):
            self.xdotool("mouseup", "1")
            raise AssertionError(f"no drag started from {start}")
        for k in range(1, 5):
            self.xdotool("mousemove", str(start[0] + dx * k // 4), str(start[1] + dy * k // 4))
        self.xdotool("mouseup", "1")
        return wait_until(lambda: not icons() and dropped(), timeout, 0.1)

    def click(self, x, y, double=False):
        self.xdotool("mousemove", str(x), str(y))
        if double:
            self.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        else:
            self.xdotool("click", "1")


def pixel(frame, x, y):
    i = (y * SCREEN_W + x) * 3
    return frame[i], frame[i + 1], frame[i + 2]


def region_stats(frame, rect):
    """(share of background pixels, share of saturated pixels) in rect."""
    x0, y0, w, h = rect
    total = bg = vivid = 0
    for y in range(y0 + 4, y0 + h - 4, 3):
        for x in range(x0 + 4, x0 + w - 4, 3):
            r, g, b = pixel(frame, x, y)
            total += 1
            if (r, g, b) == BACKGROUND:
                bg += 1
            elif max(r, g, b) - min(r, g, b) > 120:
                vivid += 1
    return bg / total, vivid / total


# The pane area of the live page in the main window's default size
# (1022x700): right of the side panel, below the tab row and the pane
# toolbar, above the status strip.
MAIN_WINDOW_SIZE = (1022, 700)
PANE_AREA = (254, 98, 759, 561)


def find_video_area(frame, window):
    """The pane area of the live page on screen."""
    wx, wy, ww, wh = window
    if (ww, wh) != MAIN_WINDOW_SIZE:
        return None
    x, y, w, h = PANE_AREA
    return wx + x, wy + y, w, h


def quadrants(area):
    x, y, w, h = area
    hw, hh = w // 2, h // 2
    return [(x, y, hw, hh), (x + hw, y, hw, hh), (x, y + hh, hw, hh), (x + hw, y + hh, hw, hh)]


def pane_shows(frame, rect):
    """'pattern', 'background' or 'other' for one pane."""
    bg, vivid = region_stats(frame, rect)
    if vivid > 0.25:
        return "pattern"
    if bg > 0.85:
        return "background"
    return "other"


class Installation:
    """One temporary installation, its device and its program runs."""

    def __init__(self, test):
        self.test = test
        self.tmp = tempfile.TemporaryDirectory(prefix="halvex-e2e-")
        self.root = os.path.realpath(self.tmp.name)
        self.bin = os.path.join(self.root, "bin")
        src = os.path.join(BUILD_DIR, "bin")
        os.makedirs(os.path.join(self.bin, "SDK"))
        # Every file of the program folder: the program, its libraries and
        # what they read beside themselves (the plug-in's LocalXml.zip).
        for name in os.listdir(src):
            path = os.path.join(src, name)
            if os.path.isfile(path):
                shutil.copy2(path, os.path.join(self.bin, name))
        shutil.copy2(os.path.join(src, "SDK", "SDKInfo.xml"), os.path.join(self.bin, "SDK", "SDKInfo.xml"))
        for folder in ("Language", "Resources"):
            os.symlink(os.path.join(BUILD_DIR, folder), os.path.join(self.root, folder))
        self.program = os.path.join(self.bin, "Halvex3")
        self.user = os.path.join(self.root, "User", "velum")
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "run")
        self.tmpdir = os.path.join(self.root, "tmp")
        for d in (home, runtime, self.tmpdir):
            os.makedirs(d, mode=0o700)
        # The device's port: listed by the installation, bound by devsim.
        self.device_port = free_port()
        self.env = dict(os.environ, HOME=home, TMPDIR=self.tmpdir, XDG_RUNTIME_DIR=runtime,
                        HALVEX_DEVICE_PORT=str(self.device_port),
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), QT_QPA_PLATFORM="xcb")
        for k in ("HALVEX_ADMIN_PASSWORD", "HALVEX_DEVSIM", "QT_LOGGING_RULES"):
            self.env.pop(k, None)
        # Qt starts a child process (the backup program) with a clone that
        # shares the parent's memory until the child's exec. The thread
        # sanitizer's clone hook marks the whole process "forked while
        # multi-threaded" in that shared memory, so the program itself would
        # die at its next thread start although its child only execs.
        if "TSAN_OPTIONS" in self.env:
            self.env["TSAN_OPTIONS"] += ":die_after_fork=0"
        self.screen = Screen(self.env)
        self.devsim = None
        self.control = None
        self.procs = []
        self.logs = []

    # ---- set-up ----------------------------------------------------------------

    def install(self):
        r = subprocess.run([sys.executable, INSTALL, self.bin, self.root], env=self.env, capture_output=True,
                           text=True, timeout=30)
        self.test.assertEqual(r.returncode, 0, r.stderr)
        return r

    def write_preview(self, screens, panes):
        """A saved layout of `screens` panes showing channel n in pane n."""
        r = subprocess.run([sys.executable, "-c", PREVIEW_WRITER, os.path.join(self.user, "preview.xml"),
                            str(screens), ",".join(map(str, panes)), INSTALL],
                           capture_output=True, text=True, timeout=30)
        self.test.assertEqual(r.returncode, 0, r.stderr)

    def start_device(self, *extra):
        """devsim with the installation's device account; `extra` goes to
        its command line (the other families' ports, for example)."""
        r = subprocess.run([sys.executable, INSTALL, "--device-account", self.root], env=self.env,
                           capture_output=True, text=True, timeout=30)
        self.test.assertEqual(r.returncode, 0, r.stderr)
        user, password = r.stdout.split("\n")[:2]
        pw = os.path.join(self.root, "device-password")
        with open(pw, "w") as f:
            f.write(password + "\n")
        out = open(os.path.join(self.root, "devsim.out"), "w+")
        self.devsim = subprocess.Popen(
            [os.path.join(self.bin, "devsim"), "--bind", "127.0.0.1", "--port", str(self.device_port), "--user", user,
             "--password-file", pw, "--rtsp", "--control", "0", *extra],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=self.env)
        self.control = wait_until(lambda: self._control_port(out), 10)
        self.test.assertTrue(self.control, "devsim did not start")

    def start_quorlib_device(self, *extra):
        """devsim with a Quorlib-family device as well, and the installation's
        device made that device (plug-in key 0); its port."""
        port = free_port()
        self.start_device("--quorlib-port", str(port), *extra)
        data = os.path.join(self.user, "data.xml")
        tree = ET.parse(data)
        device = tree.getroot().find("Device")
        device.set("Port", str(port))
        device.set("DevFac", "0")
        tree.write(data)
        return port

    def _control_port(self, out):
        out.seek(0)
        m = re.search(r"devsim control listening on 127\.0\.0\.1:(\d+)", out.read())
        return int(m.group(1)) if m else None

    def status(self):
        with socket.create_connection(("127.0.0.1", self.control), timeout=5 * TIME_SCALE) as s:
            s.sendall(b"status\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        return json.loads(data)

    def command(self, line):
        """One line to devsim's control port; its one-line answer."""
        with socket.create_connection(("127.0.0.1", self.control), timeout=5 * TIME_SCALE) as s:
            s.sendall(line.encode() + b"\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        return data.decode().strip()

    def wait_status(self, key, value, timeout=20):
        last = {}

        def check():
            last.update(self.status())
            return last.get(key) == value
        ok = wait_until(check, timeout, 0.1)
        self.test.assertTrue(ok, f"devsim {key} never became {value}: {last}")

    # ---- the program -------------------------------------------------------------

    def start(self, *args, cwd=None):
        n = len(self.logs)
        err = open(os.path.join(self.root, f"program{n}.err"), "w+")
        self.logs.append(err)
        p = subprocess.Popen([self.program, *args], cwd=cwd or self.root, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err)
        self.procs.append(p)
        return p

    def stderr_of(self, index):
        self.logs[index].flush()
        with open(self.logs[index].name, errors="replace") as f:
            return f.read()

    def main_window(self, pid):
        window = self.screen.window_of(pid)
        self.test.assertTrue(window, "the main window did not appear")
        return window

    def close_window(self, window):
        """Clicks the close button in the window's top-right corner."""
        x, y, w, _ = window
        self.screen.click(x + w - 24, y + 14)

    def panes(self, window, expect=None, timeout=15):
        """What each of the four panes shows, waiting for `expect` when given."""
        seen = []

        def look():
            frame = self.screen.frame()
            area = find_video_area(frame, window)
            if area is None:
                seen[:] = ["no pane area"]
                return expect is None
            seen[:] = [pane_shows(frame, q) for q in quadrants(area)]
            return expect is None or seen == expect
        wait_until(look, timeout, 0.3)
        return seen

    # ---- tear-down -----------------------------------------------------------------

    def show_logs(self):
        """The end of every log of this installation, on standard error: a
        failed case in a CI log says what the program and the device said."""
        paths = [os.path.join(self.root, n) for n in sorted(os.listdir(self.root)) if n.endswith((".err", ".out"))]
        if os.environ.get(XVFB_LOG):
            paths.append(os.environ[XVFB_LOG])
        for path in paths:
            if not os.path.exists(path):
                continue
            with open(path, errors="replace") as f:
                lines = f.readlines()[-30:]
            print(f"---- {os.path.basename(path)} (last {len(lines)} lines)", file=sys.stderr)
            sys.stderr.writelines(lines)

    def cleanup(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait(10)
        # Killing the run script leaves the program and the device it started
        # behind, and a program that died by a signal leaves its backup
        # program: nothing of this installation may outlive the test.
        for name in (self.program, os.path.join(self.bin, "devsim"), os.path.join(self.bin, "Vaultron")):
            for pid in processes_of(name):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        if self.devsim and self.devsim.poll() is None:
            self.devsim.terminate()
            try:
                self.devsim.wait(10)
            except subprocess.TimeoutExpired:
                self.devsim.kill()
                self.devsim.wait(10)
        for f in self.logs:
            f.close()
        result = getattr(getattr(self.test, "_outcome", None), "result", None)
        if result is not None and any(t is self.test for t, _ in result.failures + result.errors):
            self.show_logs()
        self.tmp.cleanup()


# Rewrites preview.xml as install.py writes it, with only the given panes.
PREVIEW_WRITER = r"""
import importlib.util, sys
path, screens, panes, install = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
spec = importlib.util.spec_from_file_location("install", install)
m = importlib.util.module_from_spec(spec)
spec.loader.exec_module(m)
key = m.default_password_key()
nopw = m.stored_password("", key)
windows = [m.element("Wnd", [("WndNo", p), ("RealPlayType", 0), ("DevID", 1), ("ChannelNo", p),
                              ("PlayStatus", 1), ("ShowType", 0), ("supportSVAC", 0), ("ROI", 0),
                              ("DECPW", nopw)], 2) for p in map(int, filter(None, panes.split(",")))]
text = m.xml_document(m.element("preview", [], 0, [
    m.element("monitor", [("ScreenNumber", screens), ("bProj", 0), ("ProjName", "")], 1, windows)]))
with open(path, "w") as f:
    f.write(text)
"""


class ProgramTest(unittest.TestCase):
    def setUp(self):
        for tool in TOOLS:
            need(self, shutil.which(tool) is not None, f"{tool} not installed")
        need(self, bool(os.environ.get("DISPLAY")), "no X display")
        for name in ("Halvex3", "Vaultron", "devsim"):
            self.assertTrue(os.access(os.path.join(BUILD_DIR, "bin", name), os.X_OK),
                            f"{name} is built with the Halvex3 target")
        self.inst = Installation(self)
        self.addCleanup(self.inst.cleanup)


def main(module_name):
    """python3 test_x.py Class.case: runs that case under Xvfb."""
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} Class.case", file=sys.stderr)
        return 2
    if not os.environ.get(UNDER_XVFB):
        if shutil.which("xvfb-run") is None:
            print("xvfb-run not installed", file=sys.stderr)
            return 1 if under_ci() else 77
        with tempfile.TemporaryDirectory(prefix="halvex-xvfb-") as folder:
            # The X server's own output, shown with the other logs of a failed case.
            log = os.path.join(folder, "xvfb.err")
            env = dict(os.environ, **{UNDER_XVFB: "1", XVFB_LOG: log})
            # -noreset: the server stays as it is when its last client leaves
            # instead of starting over while the next program connects.
            return subprocess.run(["xvfb-run", "-a", "-e", log, "-s", f"-screen 0 {SCREEN_W}x{SCREEN_H}x24 -noreset",
                                   sys.executable, os.path.abspath(sys.argv[0]), sys.argv[1]], env=env).returncode
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1], sys.modules[module_name])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return 77 if result.skipped and result.testsRun == len(result.skipped) else 0
