"""The real Halvex3 end to end under Xvfb, each case on its own temporary
installation: the run script's first and second run, a second start and
the crash reports, the shutdown, and the live video of the saved layout."""

import filecmp
import os
import re
import signal
import subprocess
import sys
import time
import unittest
import xml.dom.minidom

import programrun as pr
from programrun import ProgramTest, wait_until

EXIT_WAIT = 30 * pr.TIME_SCALE  # seconds a close may take to end the program and the device


class RunScript(ProgramTest):
    def run_script(self, *args):
        inst = self.inst
        n = len(inst.logs)
        out = open(os.path.join(inst.root, f"run{n}.out"), "w+")
        err = open(os.path.join(inst.root, f"run{n}.err"), "w+")
        inst.logs += [out, err]
        env = dict(inst.env, HALVEX_DEVSIM_CONTROL="0")
        p = subprocess.Popen(["bash", pr.RUN, "--start", inst.bin, inst.root, *args], env=env,
                             stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        inst.procs.append(p)

        def control():
            out.flush()
            with open(out.name) as f:
                m = re.search(r"devsim control listening on 127\.0\.0\.1:(\d+)", f.read())
            return int(m.group(1)) if m else None
        inst.control = wait_until(control, 20)
        self.assertTrue(inst.control, "the run script did not start the device")
        return p, out, err

    def one_run(self, *args):
        """Starts, waits for the automatic login, the window and the video of
        the four panes, closes it."""
        inst = self.inst
        p, out, err = self.run_script(*args)
        inst.wait_status("logins", 1)
        pids = wait_until(lambda: pr.processes_of(inst.program), 10)
        self.assertTrue(pids, "Halvex3 is not running")
        window = inst.main_window(pids[0])
        self.assertEqual(window[2:], pr.MAIN_WINDOW_SIZE)
        # The installation's layout: the four channels in the four panes. The
        # four sessions open at once right after the first login, each with
        # its own RTSP handshake: on a loaded machine that takes a while, so
        # the wait ends as soon as all four play and allows a minute.
        inst.wait_status("rtsp_playing", 4, 60)
        self.assertEqual(inst.panes(window, ["pattern"] * 4), ["pattern"] * 4)
        inst.close_window(window)
        self.assertEqual(p.wait(EXIT_WAIT), 0)
        self.assertTrue(pr.port_free(inst.device_port), "the device still runs")
        self.assertEqual(pr.processes_of(os.path.join(inst.bin, "Vaultron")), [], "the backup program still runs")
        with open(out.name) as f, open(err.name) as g:
            return f.read(), g.read()

    def test_first_run_installs_logs_in_and_closing_ends_all_then_second_run_reuses(self):
        inst = self.inst
        out, _ = self.one_run()
        self.assertRegex(out, r"user velum, password [A-Za-z0-9]+")
        kept = {}
        for name in ("Config.ini", "velum/userinfo.xml", "velum/userlist.xml"):
            path = os.path.join(inst.root, "User", name)
            with open(path, "rb") as f:
                kept[path] = f.read()

        out, err = self.one_run()
        self.assertNotIn("password", out)
        self.assertIn("left unchanged", err)
        for path, data in kept.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, path)


class SecondStart(ProgramTest):
    def test_plain_second_start_ends_with_123_auto_goes_on_and_crashes_leave_a_report(self):
        inst = self.inst
        inst.install()
        inst.start_device()
        first = inst.start()
        inst.main_window(first.pid)
        inst.wait_status("rtsp_playing", 4)

        t0 = time.monotonic()
        second = inst.start()
        self.assertEqual(second.wait(10 * pr.TIME_SCALE), 123)
        self.assertLess(time.monotonic() - t0, 2.0 * pr.TIME_SCALE)
        self.assertIsNone(first.poll(), "the first instance ended")
        self.assertEqual(inst.status()["rtsp_playing"], 4)

        # "-Auto" is the restarted instance: it comes up beside the first.
        # A fatal signal leaves Test.dmp in its current folder (the program
        # folder, entered once the libraries are loaded) and ends it by that
        # very signal.
        for sig, name in ((signal.SIGSEGV, "SIGSEGV"), (signal.SIGABRT, "SIGABRT")):
            auto = inst.start("-Auto")
            inst.main_window(auto.pid)
            self.assertIsNone(auto.poll())
            # Up once it has entered its folder after loading the libraries.
            self.assertTrue(wait_until(lambda: os.readlink(f"/proc/{auto.pid}/cwd") == inst.bin, 10))
            cwd = inst.bin
            report = os.path.join(cwd, "Test.dmp")
            if os.path.exists(report):
                os.remove(report)
            os.kill(auto.pid, sig)
            self.assertEqual(auto.wait(20 * pr.TIME_SCALE), -sig)
            found = subprocess.run(["find", inst.root, "-name", "*.dmp"], capture_output=True, text=True).stdout
            self.assertTrue(os.path.isfile(report), f"no crash report after {name} in {cwd}: {found}")
            with open(report, errors="replace") as f:
                self.assertIn(name, f.read())
        self.assertIsNone(first.poll(), "the first instance ended")
        inst.close_window(inst.main_window(first.pid))
        self.assertEqual(first.wait(EXIT_WAIT), 0)


class Shutdown(ProgramTest):
    def test_close_with_four_panes_and_a_manual_recording_ends_cleanly(self):
        inst = self.inst
        inst.install()
        inst.start_device()
        p = inst.start()
        window = inst.main_window(p.pid)
        self.assertEqual(window[2:], pr.MAIN_WINDOW_SIZE)
        inst.wait_status("rtsp_playing", 4)
        # The device playing is not yet the program playing: the button acts
        # on a pane that shows its video.
        self.assertEqual(inst.panes(window, ["pattern"] * 4), ["pattern"] * 4)
        # The record button of the pane toolbar records the active pane 0.
        records = os.path.join(inst.user, "ManuRecord")
        inst.screen.click(window[0] + RECORD_BUTTON[0], window[1] + RECORD_BUTTON[1])
        self.assertTrue(wait_until(lambda: any(os.path.getsize(os.path.join(records, f)) > 0
                                               for f in os.listdir(records)), 15), "no manual recording started")
        inst.close_window(window)
        self.assertEqual(p.wait(EXIT_WAIT), 0)
        err = inst.stderr_of(0)
        self.assertNotIn("QThread: Destroyed while thread is still running", err)
        self.assertNotRegex(err, r"QObject::(startTimer|killTimer)|Timers cannot")
        status = inst.status()
        for key in ("rtsp_connections", "rtsp_playing", "stream_links", "connections"):
            self.assertEqual(status[key], 0, f"{key}: {status}")
        self.assertEqual(pr.processes_of(os.path.join(inst.bin, "Vaultron")), [], "the backup program still runs")


    def test_close_while_playback_download_talk_and_four_panes_run_ends_within_the_bound(self):
        """The installation's device becomes one of the Quorlib family, whose
        plug-in plays back, downloads and talks; its downloads are paced so
        that one still runs at the close. Each link is seen open at the
        device before the close (the positive control), and the close ends
        the program within the bound with no link left open."""
        inst = self.inst
        inst.install()
        inst.start_quorlib_device("--quorlib-pace", "0.05", "--quorlib-download-pace", "0.05")

        def links():
            words = inst.command("quorlib links").split()
            self.assertEqual(words[0], "ok", words)
            return dict(zip(words[1::2], map(int, words[2::2])))

        def wait_links(want, timeout=30):
            last = {}

            def check():
                last.update(links())
                return all(last.get(k) == v for k, v in want.items())
            self.assertTrue(wait_until(check, timeout, 0.2), f"device links {last}, wanted {want}")

        p = inst.start()
        window = inst.main_window(p.pid)
        self.assertEqual(window[2:], pr.MAIN_WINDOW_SIZE)
        at = pointer(inst.screen, window)
        screen = inst.screen

        def click_until_link(offset, want, timeout=60):
            """Clicks a result row's link until the device sees the link it
            opens."""
            last = {}

            def opened():
                last.update(links())
                return all(last.get(k) == v for k, v in want.items())
            self.assertTrue(click_until(at, offset, opened, timeout), f"device links {last}, wanted {want}")
        wait_links({"live": 4}, 60)

        # Talk: the device row's context menu (a press held a moment: the
        # tree opens its menu on the press's release). The item is clicked
        # once the menu shows; the whole is tried again, the menu closed,
        # until the device sees the talk.
        windows = set(screen.windows_of(p.pid))
        talk = {}
        tries = [0]

        def talk_started():
            if tries[0]:
                screen.xdotool("key", "Escape")
            tries[0] += 1
            at(DEVICE_ROW, "1")
            at(DEVICE_ROW)
            screen.xdotool("mousedown", "3")
            time.sleep(0.2)
            screen.xdotool("mouseup", "3")
            if not wait_until(lambda: set(screen.windows_of(p.pid)) - windows, 5, 0.2):
                return False
            at((DEVICE_ROW[0] + TALK_ITEM[0], DEVICE_ROW[1] + TALK_ITEM[1]), "1")
            return wait_until(lambda: talk.update(links()) or talk.get("talk") == 1, 5, 0.2)
        self.assertTrue(wait_until(talk_started, 60, 0), f"device links {talk}, wanted a talk")

        # A download of channel 0's and a playback of channel 1's first
        # recording.
        search_channel_recordings(at, CHANNEL_0_BOX)
        click_until_link(DOWNLOAD_LINK, {"download": 1})
        # A channel has one transfer at a time: the playback is channel 1's.
        step(at, CHANNEL_0_BOX, box_checked(CHANNEL_0_BOX, False), "channel 0 left")
        step(at, CHANNEL_1_BOX, box_checked(CHANNEL_1_BOX), "channel 1 chosen")
        click_until_link(PLAY_LINK, {"playback": 1})
        wait_links({"live": 4, "playback": 1, "download": 1, "talk": 1})
        step(at, MONITOR_TAB, live_shown, "the live page", again=True)
        # Still all open right before the close.
        wait_links({"live": 4, "playback": 1, "download": 1, "talk": 1}, 5)

        t0 = time.monotonic()
        inst.close_window(inst.main_window(p.pid))
        self.assertEqual(p.wait(CLOSE_BOUND * pr.TIME_SCALE), 0)
        self.assertLess(time.monotonic() - t0, CLOSE_BOUND * pr.TIME_SCALE)
        err = inst.stderr_of(0)
        self.assertNotIn("QThread: Destroyed while thread is still running", err)
        # A paced link notices its client gone at its next frame.
        wait_links({"live": 0, "playback": 0, "download": 0, "talk": 0}, 10)
        self.assertEqual(inst.status()["connections"], 0, inst.status())
        self.assertEqual(pr.processes_of(os.path.join(inst.bin, "Vaultron")), [], "the backup program still runs")


def pointer(screen, window):
    """at(offset, *buttons): moves the pointer to the offset in the window
    and clicks each of the buttons (xdotool click arguments) there. The
    screen and the window ride along for step()."""
    x0, y0 = window[:2]

    def at(offset, *buttons):
        screen.xdotool("mousemove", str(x0 + offset[0]), str(y0 + offset[1]))
        time.sleep(0.2)
        for b in buttons:
            screen.xdotool("click", *b.split())
            time.sleep(0.2)
    at.screen, at.window = screen, window
    return at


def dark_pixels(px, rect, step=1):
    x0, y0, w, h = rect
    return sum(1 for y in range(y0, y0 + h, step) for x in range(x0, x0 + w, step) if max(px((x, y))) < 100)


# What a step shows, read from one frame through px(offset in the window).
# The tab row is dark in the main window and light in the playback window;
# the device-record page has a blue header; the expanded device lists its
# channels, each with a box whose tick is dark; the settings page has its
# light OK and Restart buttons where the live page shows video.
TAB_ROW = (150, 45)
RECORDS_HEADER = (130, 105)
CHANNEL_ROWS = (70, 200, 130, 90)
SETTINGS_BUTTONS = ((820, 652), (940, 652))


def live_shown(px):
    return max(px(TAB_ROW)) < 100


def playback_shown(px):
    return min(px(TAB_ROW)) > 200


def records_shown(px):
    r, g, b = px(RECORDS_HEADER)
    return b > 180 and r < 100


def channels_shown(px):
    return dark_pixels(px, CHANNEL_ROWS, 2) >= 20


def box_checked(box, checked=True):
    return lambda px: (dark_pixels(px, (box[0] - 5, box[1] - 5, 12, 12)) >= 5) == checked


def settings_shown(px):
    return all(min(px(b)) > 230 and max(px(b)) - min(px(b)) < 12 for b in SETTINGS_BUTTONS)


# Where the pointer rests while a step's effect is looked for (the cursor is
# part of each frame): the empty title row.
POINTER_REST = (600, 20)


def step(at, offset, shown, what, again=False, timeout=10):
    """Clicks at offset and waits until the window shows the click's effect
    (shown(px) holds on a frame), so the next click never lands on what the
    program has not shown yet. A click that only shows something (`again`)
    is repeated while nothing shows; one that toggles is clicked once."""
    x0, y0 = at.window[:2]

    def look():
        frame = at.screen.frame()
        return shown(lambda o: pr.pixel(frame, x0 + o[0], y0 + o[1]))

    def clicked():
        at(offset, "1")
        at(POINTER_REST)
        return wait_until(look, 3 if again else timeout, 0.2)
    if not (wait_until(clicked, timeout, 0) if again else clicked()):
        raise AssertionError(f"the click at {offset} did not show {what}")


def search_channel_recordings(at, channel_box):
    """Searches the device's recordings of the channel whose box is given,
    from the playback tab: the device's recordings lie on 2026-01-05, and
    the search's dates are moved there from today with the mouse wheel over
    their month and day. `click_until` searches and clicks a result."""
    step(at, PLAYBACK_TAB, playback_shown, "the playback window", again=True)
    step(at, DEVICE_RECORDS, records_shown, "the device-record search")
    step(at, DEVICE_EXPAND, channels_shown, "the device's channels")
    step(at, channel_box, box_checked(channel_box), "the channel chosen")

    def wheel(offset, down):
        at(offset, "1")
        if down:
            at(offset, f"--repeat {abs(down)} --delay 50 {5 if down > 0 else 4}")
    today = time.localtime()
    for row in SEARCH_DATE_ROWS:
        wheel((MONTH_X, row), today.tm_mon - 1)
        wheel((DAY_X, row), today.tm_mday - 5)


def click_until(at, offset, done, timeout=60):
    """Searches, then clicks a result row's link at offset until done()
    holds: the search's answer may not be in the table at the first click.
    A click is given a few seconds to show before the next; every third try
    searches again. True once done() held."""
    tries = [0]

    def clicked():
        if tries[0] % 3 == 0:
            at(SEARCH_BUTTON, "1")
        tries[0] += 1
        at(offset, "1")
        return wait_until(done, 4, 0.2)
    return wait_until(clicked, timeout, 0)


class LiveVideo(ProgramTest):
    def test_four_panes_show_the_pattern(self):
        inst = self.inst
        inst.install()
        inst.start_device()
        p = inst.start()
        window = inst.main_window(p.pid)
        inst.wait_status("rtsp_playing", 4)
        self.assertEqual(inst.panes(window, ["pattern"] * 4), ["pattern"] * 4)
        inst.close_window(window)
        self.assertEqual(p.wait(EXIT_WAIT), 0)
        inst.wait_status("rtsp_playing", 0, 5)

    def test_restore_of_panes_0_and_3_and_the_rewritten_layout(self):
        inst = self.inst
        inst.install()
        inst.write_preview(4, [0, 3])
        inst.start_device()
        p = inst.start()
        window = inst.main_window(p.pid)
        inst.wait_status("rtsp_playing", 2)
        want = ["pattern", "background", "background", "pattern"]
        self.assertEqual(inst.panes(window, want), want)
        inst.close_window(window)
        self.assertEqual(p.wait(EXIT_WAIT), 0)
        preview = os.path.join(inst.user, "preview.xml")
        r = subprocess.run(["xmllint", "--xpath", "count(//Wnd)", preview], capture_output=True, text=True)
        self.assertEqual(r.stdout.strip(), "2", r.stderr)
        order = ["WndNo", "RealPlayType", "DevID", "ChannelNo", "PlayStatus", "ShowType", "supportSVAC", "ROI",
                 "DECPW"]
        for wnd in xml.dom.minidom.parse(preview).getElementsByTagName("Wnd"):
            self.assertEqual(list(wnd.attributes.keys()), order)


    def test_double_click_on_the_device_row_opens_and_closes_channel_0(self):
        inst = self.inst
        inst.install()
        os.remove(os.path.join(inst.user, "preview.xml"))
        inst.start_device()
        p = inst.start()
        window = inst.main_window(p.pid)
        self.assertEqual(window[2:], pr.MAIN_WINDOW_SIZE)
        empty = ["background"] * 4
        self.assertEqual(inst.panes(window, empty), empty)
        # The installation lists the device as a recorder until a login
        # learns that it is a network camera: the first double click on its
        # row logs in; from then on the row stands for the camera's only
        # channel (it has no channel rows) and a double click opens channel 0
        # in the active pane, the next one closes it.
        row = (window[0] + DEVICE_ROW[0], window[1] + DEVICE_ROW[1])
        inst.screen.click(*row, double=True)
        inst.wait_status("logins", 1)
        self.assertEqual(inst.status()["rtsp_connections"], 0)
        inst.screen.click(*row, double=True)
        inst.wait_status("rtsp_playing", 1)
        status = inst.status()
        self.assertEqual((status["logins"], status["rtsp_connections"]), (1, 1), status)
        want = ["pattern", "background", "background", "background"]
        self.assertEqual(inst.panes(window, want), want)
        inst.screen.click(*row, double=True)
        inst.wait_status("rtsp_playing", 0)
        self.assertEqual(inst.panes(window, empty), empty)
        inst.close_window(window)
        self.assertEqual(p.wait(EXIT_WAIT), 0)


# The record button of the pane toolbar, in the window.
RECORD_BUTTON = (440, 76)
# The row of the first device in the device list, in the window.
DEVICE_ROW = (120, 200)
# "Start voice talk" in the device row's context menu, from the row.
TALK_ITEM = (73, 54)
# The playback window, in the main window: its tab, the device-record
# search (device, channel 0's box, the dates' month and day, the search
# button) and the first result's play and download links; the live tab.
PLAYBACK_TAB = (200, 51)
MONITOR_TAB = (65, 51)
DEVICE_RECORDS = (11, 117)
DEVICE_EXPAND = (26, 190)
CHANNEL_0_BOX = (65, 211)
CHANNEL_1_BOX = (65, 232)
SEARCH_DATE_ROWS = (388, 416)
MONTH_X, DAY_X = 93, 118
SEARCH_BUTTON = (125, 600)
PLAY_LINK = (931, 204)
DOWNLOAD_LINK = (979, 204)
# The close's bound: each helper thread is waited for at most 15 s, the bus
# (router and modules) within the same 15 s; with the recordings and the
# dispatcher the close takes far less when nothing hangs.
CLOSE_BOUND = 30


if __name__ == "__main__":
    sys.exit(pr.main(__name__))
