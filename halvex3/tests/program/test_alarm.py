"""An alarm end to end on the real Halvex3 under Xvfb: a camera of the
Quorlib family raises motion on channel 0, and each action of its hand-written
linkage rule is checked on its own: the alarm log, the pop-up windows, the
snapshot, the sound, the preset and the decoder output at the simulated
device, and the backup program's alarm recording. Then an unlinked alarm with
Alarm/AcceptAll off, and a rule full of out-of-range values."""

import glob
import os
import re
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import programrun as pr
from programrun import ProgramTest, wait_until

MOTION = 4
CAMERA_ID, DECODER_ID = 1, 2
DECODER_NAME = "Wall decoder"
# In the main window: the device list's group arrows (the encoder group
# closed, the decoder group moves up to the second row) and the decoder's row
# once its group is open.
ENCODERS_ARROW = (12, 182)
DECODERS_ARROW = (12, 200)
DECODER_ROW = (120, 218)
# What each click shows: the decoder group's folder on the second row, the
# decoder's icon on the third.
DECODERS_FOLDER = ((34, 203), lambda c: c == (235, 185, 80))
DECODER_ICON = ((52, 219), lambda c: c[0] < 200)
OUTPUT_SIZE, ENTRY_SIZE, ENTRY_BASE = 6708, 208, 52
# The notice bar's caption in the main window, and the information dialog.
NOTICE_CAPTION = (27, 685)
NOTICE_DIALOG_SIZE = (660, 350)
STRIP_FRAMES = os.path.join(pr.SOURCE_DIR, "outside", "vaultron", "tests", "strip_frames.py")
# The pop-up's snapshot of a camera channel: the alarm, the source and its
# channel + 1, the linked camera and its channel as stored, the local time.
CAMERA_NAME = "Simulated device"


def snapshot_name(channel):
    return (r"^\[Motion detection\]\[" + CAMERA_NAME + r"_1\]\[" + CAMERA_NAME + f"_{channel}" + r"\]"
            r"\d{14}\.bmp$")


def policy(window, stay, prepoint=0, decoder=0, output=-1, dev=CAMERA_ID, channel=0):
    return (f'<Policy DevID="{dev}" Channel="{channel}" window="{window}" stayTime="{stay}" '
            f'Prepoint="{prepoint}" Decoder="{decoder}" DecoderChanner="{output}"/>')


def motion_rule(*policies, channel=0):
    return (f'<AlarmDevice DevID="{CAMERA_ID}" Channel="{channel}" ChannelType="0">'
            '<MotionDetecet AlarmRecord="1" TimeBefore="0" TimeAfter="3" Emap="0" Capture="1" Sound="1">'
            + "".join(policies) + '</MotionDetecet></AlarmDevice>')


def red_pixels(frame, rect):
    """(x, y) of the pure red text pixels inside rect."""
    x0, y0, w, h = rect
    out = []
    for y in range(y0, y0 + h):
        row = frame[(y * pr.SCREEN_W + x0) * 3:(y * pr.SCREEN_W + x0 + w) * 3]
        for i in range(0, len(row), 3):
            if row[i] > 200 and row[i + 1] < 60 and row[i + 2] < 60:
                out.append((x0 + i // 3, y))
    return out


class AlarmTest(ProgramTest):
    """The installation every case starts from: devsim's first Quorlib-family
    device plays a decoder (device 2, on a monitor of TVWall.xml), its second
    is the camera (device 1, 4 channels, 2 alarm inputs) whose panes the
    saved layout opens."""

    def prepare(self, rules, accept_all=False, panes=(2, 3)):
        inst = self.inst
        for tool in ("sqlite3", "ffprobe"):
            pr.need(self, pr.shutil.which(tool) is not None, f"{tool} not installed")
        inst.install()
        self.port = pr.free_port(2)
        inst.start_device("--quorlib-port", str(self.port), "--quorlib-count", "2", "--quorlib-decoders", "1")
        data = os.path.join(inst.user, "data.xml")
        tree = ET.parse(data)
        root = tree.getroot()
        root.find("GlobalID").set("ID", "3")
        camera = root.find("Device")
        camera.set("Port", str(self.port + 1))
        camera.set("DevFac", "0")
        camera.set("AlarmChannel", "2")
        decoder = ET.Element("Device", dict(camera.attrib))
        decoder.set("ID", str(DECODER_ID))
        decoder.set("DevName", DECODER_NAME)
        decoder.set("Port", str(self.port))
        decoder.set("DevType", "3")
        decoder.set("AlarmChannel", "0")
        root.append(decoder)
        tree.write(data)
        self.camera = dict(camera.attrib)
        # The saved layout logs the camera in (and so subscribes its alarms);
        # by default it plays channels 2 and 3, so the alarm's channels open
        # sessions of their own.
        inst.write_preview(4, list(panes))
        self.panes = ["pattern" if n in panes else "background" for n in range(4)]
        with open(os.path.join(inst.user, "TVWall.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TVWALL WIDTH="800" HEIGHT="600">'
                    f'<MONITOR INDEX="0" LEFT="20" TOP="20" WIDTH="200" HEIGHT="160" SCRN="4" DEVID="{DECODER_ID}"/>'
                    '</TVWALL>\n')
        with open(os.path.join(inst.user, "alarmlink.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<AlarmLink>' + "".join(rules) + '</AlarmLink>\n')
        with open(os.path.join(inst.user, "Config.ini"), "a") as f:
            f.write(f"\n[Alarm]\nPopDialog=true\nAcceptAll={'true' if accept_all else 'false'}\n")
        self.sound_log = os.path.join(inst.root, "sounds.log")
        inst.env["HALVEX_SOUND_LOG"] = self.sound_log
        self.notice_log = os.path.join(inst.root, "notices.log")
        inst.env["HALVEX_NOTICE_LOG"] = self.notice_log
        self.db = os.path.join(inst.root, "User", "ProcessInfo.db")
        self.index = os.path.join(inst.root, "User", "StoryageInfo.db")

    def start_program(self):
        inst = self.inst
        p = inst.start()
        window = inst.main_window(p.pid)
        self.assertEqual(window[2:], pr.MAIN_WINDOW_SIZE)
        # The camera plays in the saved layout's panes once it is logged in.
        self.assertEqual(inst.panes(window, self.panes, 30), self.panes)
        # The decoder logs in with a double click on its row; each click
        # waits for the one before to show.
        for arrow, (point, shown) in ((ENCODERS_ARROW, DECODERS_FOLDER), (DECODERS_ARROW, DECODER_ICON)):
            inst.screen.click(window[0] + arrow[0], window[1] + arrow[1])
            self.assertTrue(wait_until(lambda: shown(pr.pixel(inst.screen.frame(), window[0] + point[0],
                                                              window[1] + point[1])), 10, 0.2),
                            f"the click at {arrow} did not open the decoder's group")
        inst.screen.click(window[0] + DECODER_ROW[0], window[1] + DECODER_ROW[1], double=True)
        login = f"Oper.Device[{DECODER_NAME}]Login succeeded"
        self.assertTrue(wait_until(lambda: login in self.sql(self.db, "SELECT description FROM velumoperater"),
                                   20, 0.3), "the decoder did not log in")
        return p, window

    def sql(self, db, query):
        if not os.path.exists(db):
            return ""
        r = subprocess.run(["sqlite3", "-cmd", ".timeout 10000", db, query], capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def alarm_rows(self):
        return self.sql(self.db, "SELECT devID,channelNo,alarmType,receiveTime FROM velumalarm WHERE alarmType<7 "
                                 "ORDER BY id")

    def raise_until_logged(self, channel, timeout=40):
        """Raises motion until the program logs it (its subscription follows
        the login, so early alarms may be lost); the log row."""
        def logged():
            self.assertEqual(self.inst.command(f"quorlib alarm {channel} {MOTION} 1"), "ok")
            return wait_until(lambda: self.alarm_rows(), 1.0, 0.1)
        rows = wait_until(logged, timeout, 0)
        self.assertTrue(rows, "the alarm never reached the log")
        return rows

    def entry(self, output, entry=0):
        """The decoder's tour entry, as devsim holds it."""
        answer = self.inst.command(f"quorlib decoder {output} {entry}")
        words = answer.split()
        self.assertEqual(words[0], "ok", answer)
        return bytes.fromhex("".join(words[1:]))

    def alarm_dialog(self, pid, main):
        """(x, y, w, h) of the alarm pop-up: a window of the program that is
        not the main window."""
        def find():
            for rect in self.inst.screen.windows_of(pid):
                if rect != main and rect[2] >= 700 and rect[3] >= 500:
                    return rect
            return None
        return wait_until(find, 20, 0.2)

    def alarm_panes(self, dialog):
        """The nine panes of the pop-up's 3x3 grid, below its title bar."""
        x, y, w, h = dialog
        top = 40
        gw, gh = (w - 8) // 3, (h - top - 8) // 3
        return [(x + 4 + c * gw, y + top + r * gh, gw, gh) for r in range(3) for c in range(3)]

    def check_snapshots(self, channels):
        """One BMP of the stream's size per linked camera channel in
        PicturePath, named as the pop-up names it, and its Picture row."""
        folder = os.path.join(self.inst.user, "Picture")
        self.assertTrue(wait_until(lambda: os.path.isdir(folder) and len(os.listdir(folder)) >= len(channels), 15,
                                   0.2), "no snapshot")
        pictures = sorted(os.listdir(folder))
        self.assertEqual(len(pictures), len(channels), pictures)
        for channel in channels:
            named = [p for p in pictures if re.match(snapshot_name(channel), p)]
            self.assertEqual(len(named), 1, (channel, pictures))
            path = os.path.join(folder, named[0])
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                    "-of", "csv=p=0", path], capture_output=True, text=True, timeout=20)
            self.assertEqual(probe.stdout.strip(), "bmp,352,288", probe.stderr)
            query = (f"SELECT recordType,filePath FROM Picture WHERE devID={CAMERA_ID} AND channelNo={channel}")
            self.assertTrue(wait_until(lambda: self.sql(self.index, query), 10), self.sql(self.index, "SELECT * FROM Picture"))
            self.assertEqual(self.sql(self.index, query), f"12|{path}")

    def pane_has_video(self, frame, rect):
        """Most of the pane is the test pattern's colours, not a flat fill."""
        colours = set()
        x0, y0, w, h = rect
        for y in range(y0 + 8, y0 + h - 8, 7):
            for x in range(x0 + 8, x0 + w - 8, 7):
                colours.add(pr.pixel(frame, x, y))
        return len(colours) > 6


class AlarmEndToEnd(AlarmTest):
    def test_motion_sets_off_every_linked_action(self):
        inst = self.inst
        self.prepare([motion_rule(policy(0, 10, prepoint=5),
                                  policy(1, 30, decoder=DECODER_ID, output=1, channel=1))])
        p, window = self.start_program()
        before = self.entry(1)

        rows = self.raise_until_logged(0)
        started = time.time()
        self.assertEqual(self.inst.command(f"quorlib alarm 0 {MOTION} 0"), "ok")
        ended = time.time()

        # Log: one row for the start, the local time of the alarm.
        self.assertRegex(rows, r"^1\|0\|1\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        logged = time.mktime(time.strptime(rows.split("|")[3], "%Y-%m-%d %H:%M:%S"))
        self.assertLess(abs(logged - started), 5 * pr.TIME_SCALE, rows)
        self.assertEqual(self.sql(self.db, "PRAGMA integrity_check"), "ok")

        # Pop-up: windows 0 and 1 show the two cameras; window 0 closes after its 10 s.
        dialog = self.alarm_dialog(p.pid, window)
        self.assertTrue(dialog, "the alarm pop-up did not show")
        panes = self.alarm_panes(dialog)
        shown = wait_until(lambda: all(self.pane_has_video(f, panes[w]) for f in [inst.screen.frame()]
                                       for w in (0, 1)), 15, 0.3)
        self.assertTrue(shown, "alarm windows 0 and 1 do not show the camera")
        self.assertFalse(self.pane_has_video(inst.screen.frame(), panes[2]), "window 2 shows video")
        closed = wait_until(lambda: not self.pane_has_video(inst.screen.frame(), panes[0]), 25, 0.2)
        closed_at = time.time()
        self.assertTrue(closed, "window 0 did not close")
        self.assertGreaterEqual(closed_at - started, 9.5)
        self.assertLessEqual(closed_at - started, 10 + (1 + 3) * pr.TIME_SCALE)
        self.assertTrue(self.pane_has_video(inst.screen.frame(), panes[1]), "window 1 closed with window 0")

        # Snapshot: the pop-up opened fresh sessions of channels 0 and 1; each
        # waited for its first picture.
        self.check_snapshots([0, 1])

        # Notice bar: the alarm's text scrolls along the bottom of the main
        # window (the shipped language file names the keys' texts).
        pattern = re.compile(r"^\[(Alarm\.Motion|Motion detection)\] (\d\d:\d\d:\d\d) " + re.escape(CAMERA_NAME) +
                             r"_(Alarm\.ChannelNo|Channel)1$")

        def notices():
            if not os.path.exists(self.notice_log):
                return []
            with open(self.notice_log, encoding="utf-8") as f:
                return [m for m in (pattern.match(line.rstrip("\n")) for line in f) if m]

        self.assertTrue(wait_until(lambda: notices(), 20, 0.3), "the notice bar never showed the alarm")
        shown = time.mktime(time.strptime(time.strftime("%Y-%m-%d ", time.localtime(started)) + notices()[0].group(2),
                                          "%Y-%m-%d %H:%M:%S"))
        self.assertLess(abs(shown - started), 5 * pr.TIME_SCALE)

        # Sound: the motion file beside the program's resources, a valid WAV.
        sound = os.path.realpath(os.path.join(inst.bin, "..", "Resources", "sound", "motion.wav"))
        with open(self.sound_log) as f:
            asked = [os.path.realpath(line.strip()) for line in f if line.strip()]
        self.assertEqual(asked, [sound])
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0",
                                sound], capture_output=True, text=True, timeout=20)
        self.assertEqual(probe.stdout.strip(), "wav", probe.stderr)

        # Preset: "go to preset 5" on camera channel 0.
        calls = inst.command("quorlib ptz").split()[1:]
        presets = [c for c in calls if c.split(",")[0] == "0" and c.split(",")[2] == "5"]
        self.assertTrue(presets, calls)

        # Decoder output 1: entry 0 names the camera and its channel 1.
        def linked():
            return self.entry(1) != before
        self.assertTrue(wait_until(linked, 10, 0.3), "decoder output 1 unchanged")
        e = self.entry(1)
        text = lambda off, size: e[off:off + size].split(b"\0")[0].decode()
        self.assertEqual(struct.unpack_from("<i", e, 0)[0], 1)
        self.assertEqual(text(36, 64), self.camera["Adress"])
        self.assertEqual(struct.unpack_from("<i", e, 100)[0], self.port + 1)
        self.assertEqual(text(104, 32), self.camera["UserName"])
        self.assertEqual(text(136, 32), self.camera["PassWord"])
        self.assertEqual(struct.unpack_from("<i", e, 172)[0], 1)
        settings = bytes.fromhex("".join(inst.command("quorlib decoder 1 settings").split()[1:]))
        self.assertEqual(struct.unpack_from("<i", settings, 0)[0], 1)

        # Recording: the backup program recorded camera channel 0 from the
        # alarm until 3 s after its end, and indexed the file.
        def recorded():
            return self.sql(self.index, "SELECT startTime,endTime,filePath FROM TimeRecord WHERE devID=1 AND "
                                        "channelNo=0 AND recordType=2")
        row = wait_until(recorded, 30, 0.5)
        self.assertTrue(row, "no alarm recording indexed")
        begin, end, path = row.split("\n")[0].split("|", 2)
        self.assertLessEqual(int(begin), started + 1)
        self.assertGreaterEqual(int(end), int(ended) + 3 - 1)
        self.assertTrue(os.path.basename(path).startswith("00_"), path)
        raw = os.path.join(inst.root, "recording.h264")
        r = subprocess.run([sys.executable, STRIP_FRAMES, path, raw], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "csv=p=0", raw],
                               capture_output=True, text=True, timeout=30)
        codec, frames = probe.stdout.strip().split(",")
        self.assertEqual(codec, "h264", probe.stderr)
        self.assertGreaterEqual(int(frames), 25 * 2)

        # Still exactly one row: the end of the alarm is not logged.
        self.assertEqual(self.alarm_rows(), rows)

        # The information dialog, opened from the notice bar's caption, lists
        # the alarm in red on its first page until the row is clicked.
        inst.screen.click(window[0] + NOTICE_CAPTION[0], window[1] + NOTICE_CAPTION[1])
        def notices():
            for rect in inst.screen.windows_of(p.pid):
                if rect[2:] == NOTICE_DIALOG_SIZE:
                    return rect
            return None
        box = wait_until(notices, 10, 0.2)
        self.assertTrue(box, f"the information dialog did not open: {inst.screen.windows_of(p.pid)}")
        table = (box[0], box[1] + 40, box[2], box[3] - 40)  # below the title and the page buttons
        red = wait_until(lambda: red_pixels(inst.screen.frame(), table), 5, 0.2)
        self.assertTrue(red, "no red row in the information dialog")
        ys = sorted(y for _, y in red)
        xs = sorted(x for x, _ in red)
        self.assertLess(ys[-1] - ys[0], 20, "more than one red row")
        inst.screen.click(xs[len(xs) // 2], ys[len(ys) // 2])
        self.assertTrue(wait_until(lambda: not red_pixels(inst.screen.frame(), table), 5, 0.2),
                        "the clicked row is still red")
        inst.close_window(box)
        inst.close_window(window)
        self.assertEqual(p.wait(30 * pr.TIME_SCALE), 0)


class AlarmRefusals(AlarmTest):
    def test_unlinked_alarm_is_dropped_and_out_of_range_policies_open_nothing(self):
        inst = self.inst
        hostile = [policy(1, 10, decoder=DECODER_ID, output=40), policy(2, 10, decoder=DECODER_ID, output=-7),
                   policy(12, 10), policy(3, 10, prepoint=300), policy(4, 10, dev=99)]
        # Channel 0 plays in the live layout, so the snapshot is taken from
        # its running session.
        self.prepare([motion_rule(*hostile, policy(0, 10, prepoint=5))], panes=(0, 1, 2, 3))
        p, window = self.start_program()
        outputs = {c: self.entry(c) for c in (0, 1, 31)}

        # Channel 2 has no rule: with AcceptAll off its alarm is neither
        # listed nor logged; the linked alarm raised after it is.
        self.assertEqual(inst.command(f"quorlib alarm 2 {MOTION} 1"), "ok")
        rows = self.raise_until_logged(0)
        self.assertRegex(rows, r"^1\|0\|1\|")
        self.assertEqual(self.sql(self.db, "SELECT count(*) FROM velumalarm WHERE channelNo<>0"), "0")

        dialog = self.alarm_dialog(p.pid, window)
        self.assertTrue(dialog, "the alarm pop-up did not show")
        # Window 1, the first policy's, shows channel 0 from the session that
        # already plays it in a live pane.
        pane = self.alarm_panes(dialog)[1]
        self.assertTrue(wait_until(lambda: self.pane_has_video(inst.screen.frame(), pane), 8, 0.3),
                        "alarm window 1 on the shared session stays blank")
        self.assertTrue(wait_until(lambda: os.path.exists(self.sound_log), 10), "no sound")
        # The sane policies run: the sound plays and the snapshot of channel 0,
        # taken from its running session, lies in PicturePath and is indexed.
        self.check_snapshots([0])

        # Out of range: no preset 300 call (the sane preset 5 goes out), no
        # decoder output written, and the program goes on.
        def presets():
            return [c.split(",")[2] for c in inst.command("quorlib ptz").split()[1:]]
        self.assertTrue(wait_until(lambda: "5" in presets(), 10), presets())
        self.assertNotIn("300", presets())
        self.assertEqual({c: self.entry(c) for c in (0, 1, 31)}, outputs)
        self.assertIsNone(p.poll(), "the program ended")
        inst.close_window(window)
        self.assertEqual(p.wait(30 * pr.TIME_SCALE), 0)


if __name__ == "__main__":
    sys.exit(pr.main(__name__))
