"""The e-map on the real Halvex3 under Xvfb: hot points placed by dragging
with the pointer in the editor, saved and listed by the viewer; and an alarm
of a simulated camera shown on the map, its label blinking in the screen
captures."""

import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import programrun as pr
from programrun import ProgramTest, wait_until

# In the main window (1022x700).
BUSINESS_TAB = (599, 52)
LIVE_TAB = (67, 52)
EMAP_OPTION = (55, 169)          # the business page's "Electronic map"
FLOOR_PICTURE = (287, 557)       # first picture of the editor's list
ANNEX_PICTURE = (430, 557)       # second picture
ENCODERS_ARROW = (851, 96)       # the editor's device tree
DEVICE_ARROW = (871, 114)
CHANNEL2_ROW = (955, 150)        # camera channel 2 of the first device
ALARM_INPUT3_ROW = (967, 240)    # its alarm input 3
SAVE_BUTTON = (749, 655)
TOOLS_HEADER = (120, 662)        # the live page's tools panel, closed
TOOLS_HEADER_OPEN = (120, 532)   # and open
TOOLS_MORE = (203, 552)
EMAP_BUTTON = (187, 598)
SIDE_PANEL = (30, 75)            # the live page's first header; the business page's list
# In the viewer window: the first map's arrow and the rows below it.
VIEWER_ARROW = (5, 73)
VIEWER_ROW_HEIGHT = 18
VIEWER_ICON_X = (42, 60)

GRAY = (128, 128, 128)
HEADER = (31, 66, 121)           # the live page's panel headers
LIST = (243, 243, 243)           # the business page's option list
YELLOW = (255, 255, 0)
GREEN = (0, 255, 0)
WHITE = (255, 255, 255)


def picture(path, colour):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", f"color={colour}:s=800x600",
                    "-frames:v", "1", path], check=True, timeout=30)


def write_maps(inst, scene_1, scene_2=None):
    """Floor (10001, gray) and Annex (10002, dark blue), each 800x600."""
    maps = os.path.join(inst.user, "maps")
    os.makedirs(maps)
    picture(os.path.join(maps, "floor.png"), "gray")
    picture(os.path.join(maps, "annex.png"), "0x303080")
    scenes = f'<SCENE id="10001">{scene_1}</SCENE>'
    if scene_2 is not None:
        scenes += f'<SCENE id="10002">{scene_2}</SCENE>'
    with open(os.path.join(maps, "map.info"), "w") as f:
        f.write('<EMAPDATA><GlobalID id="10002"/><IMGINFO>'
                '<IMG id="10001" name="Floor" image="floor.png" desc=""/>'
                '<IMG id="10002" name="Annex" image="annex.png" desc=""/>'
                f'</IMGINFO><MAPINFO>{scenes}</MAPINFO></EMAPDATA>')
    return os.path.join(maps, "map.info")


def colour_counts(pixels):
    """Pixels of the label colours in an rgb24 grab."""
    counts = {YELLOW: 0, GREEN: 0, WHITE: 0}
    for i in range(0, len(pixels), 3):
        p = (pixels[i], pixels[i + 1], pixels[i + 2])
        if p in counts:
            counts[p] += 1
    return counts


class EMapTest(ProgramTest):
    seen = None  # the pixel the last look found
    def at(self, window, point):
        return window[0] + point[0], window[1] + point[1]

    def click_until(self, point, effect, what, double=False, again=False):
        """Clicks at `point` and waits for the click's effect: the next step
        never lands on a page the program has not shown yet. A click that
        only shows something (`again`) is repeated while nothing shows."""
        self.inst.screen.click(*point, double=double)
        if again:
            def shown():
                if wait_until(effect, 2, 0.2):
                    return True
                self.inst.screen.click(*point, double=double)
                return False
            self.assertTrue(wait_until(shown, 10, 0) or effect(), f"{what} (seen {self.seen})")
        else:
            self.assertTrue(wait_until(effect, 10, 0.2), f"{what} (seen {self.seen})")

    def pixel_is(self, point, test):
        def look():
            self.seen = pr.pixel(self.inst.screen.frame(), *point)
            return test(self.seen)
        return look

    def label_at(self, point):
        """A hot point's label lies right of and just above where it was
        dropped: the map's gray is covered there."""
        frame = self.inst.screen.frame()
        x0, y0 = point
        probes = [pr.pixel(frame, x, y) for y in range(y0 - 14, y0 - 5, 2) for x in range(x0 + 20, x0 + 61, 4)]
        covered = sum(1 for p in probes if max(abs(a - b) for a, b in zip(p, GRAY)) > 20)
        return covered >= 0.8 * len(probes)

    def close_viewer(self, pid, main):
        """Closes the viewer and waits until it is gone: it covers the main
        window's close button, and the X server sends a click to the window
        it shows there when the click is made, not when it is handled."""
        viewer = self.viewer(pid, main)
        self.assertTrue(viewer, "no viewer to close")
        self.inst.close_window(viewer)
        self.assertTrue(wait_until(lambda: not self.viewer_now(pid, main), 10), "the viewer did not hide")

    def viewer_now(self, pid, main):
        """The viewer window if it shows: the program's visible window that
        is not the main window."""
        others = [w for w in self.inst.screen.windows_of(pid) if w != main and w[2] >= 600]
        return others[0] if others else None

    def viewer(self, pid, main, timeout=20):
        """The viewer window once two looks in a row find it at the same
        place and size: a window being shown may still be placed."""
        last = [None]

        def find():
            seen, last[0] = last[0], self.viewer_now(pid, main)
            return seen is not None and seen == last[0] and seen
        return wait_until(find, timeout, 0.2)


class EMapEditor(EMapTest):
    def test_dragged_camera_alarm_input_and_picture_are_saved_and_listed(self):
        inst = self.inst
        inst.install()
        path = write_maps(inst, "")
        inst.start_device()
        p = inst.start()
        window = inst.main_window(p.pid)
        self.assertEqual(window[2:], pr.MAIN_WINDOW_SIZE)
        inst.wait_status("logins", 1)
        screen = inst.screen

        # The editor with the first picture opened as a map.
        def shows(point, test):
            return self.pixel_is(self.at(window, point), test)
        self.click_until(self.at(window, BUSINESS_TAB), shows(SIDE_PANEL, lambda c: c == LIST),
                         "the business page did not open", again=True)
        self.click_until(self.at(window, EMAP_OPTION), shows(FLOOR_PICTURE, lambda c: c == GRAY),
                         "the editor did not open", again=True)
        self.click_until(self.at(window, FLOOR_PICTURE), shows((500, 300), lambda c: c == GRAY),
                         "the map did not open", double=True)
        self.click_until(self.at(window, ENCODERS_ARROW), shows(DEVICE_ARROW, lambda c: c != WHITE),
                         "the device is not listed")
        self.click_until(self.at(window, DEVICE_ARROW), shows((912, 240), lambda c: c[0] > 180 and c[1] < 100),
                         "the device's alarm inputs are not listed")

        # Each drag begins once the drop before it shows on the map.
        drops = [(400, 200), (600, 300), (500, 380)]
        for source, drop in zip((CHANNEL2_ROW, ALARM_INPUT3_ROW, ANNEX_PICTURE), drops):
            at = self.at(window, drop)
            self.assertTrue(screen.drag(p.pid, self.at(window, source), at, lambda: self.label_at(at)),
                            f"the drop at {drop} shows no hot point")
        before = os.stat(path).st_mtime_ns
        screen.click(*self.at(window, SAVE_BUTTON))
        self.assertTrue(wait_until(lambda: os.stat(path).st_mtime_ns != before, 10), "map.info was not saved")

        scene = ET.parse(path).getroot().find("MAPINFO/SCENE[@id='10001']")
        items = [(e.tag, list(e.attrib.items())) for e in scene]
        self.assertEqual([tag for tag, _ in items], ["IDEV", "IDEV", "IIMG"], items)
        # Device 1, camera channel 2 (number 1, type 1 camera) and alarm
        # input 3 (number 2, type 0); the link to picture 10002 by name.
        self.assertEqual([k for k, _ in items[0][1]], ["id", "channel", "channelType", "posx", "posy"])
        self.assertEqual([v for _, v in items[0][1]][:3], ["1", "1", "1"])
        self.assertEqual([v for _, v in items[1][1]][:3], ["1", "2", "0"])
        self.assertEqual([k for k, _ in items[2][1]], ["id", "posx", "posy", "name"])
        self.assertEqual(dict(items[2][1])["id"], "10002")
        self.assertEqual(dict(items[2][1])["name"], "Annex")
        # Each lies where it was dropped: one offset between the window and
        # the scene for all three.
        offsets = {(int(e.get("posx")) - x, int(e.get("posy")) - y) for e, (x, y) in zip(scene, drops)}
        self.assertEqual(len(offsets), 1, offsets)

        # The viewer (hidden since start-up, given the saved file) lists the
        # three hot points under the map.
        self.click_until(self.at(window, LIVE_TAB), shows(TOOLS_HEADER, lambda c: c == HEADER),
                         "the live page did not open", again=True)
        self.click_until(self.at(window, TOOLS_HEADER), shows(TOOLS_HEADER_OPEN, lambda c: c == HEADER),
                         "the tools did not open")
        self.click_until(self.at(window, TOOLS_MORE), shows(EMAP_BUTTON, lambda c: c[1] > c[0] + 30),
                         "the e-map button is not shown", again=True)
        screen.click(*self.at(window, EMAP_BUTTON))
        viewer = self.viewer(p.pid, window)
        self.assertTrue(viewer, "the viewer did not open")
        screen.click(viewer[0] + VIEWER_ARROW[0], viewer[1] + VIEWER_ARROW[1])

        def rows():
            frame = screen.frame()
            n = 0
            while n < 10:
                y = viewer[1] + VIEWER_ARROW[1] + VIEWER_ROW_HEIGHT * (n + 1)
                if not any(pr.pixel(frame, viewer[0] + x, y) != WHITE for x in range(*VIEWER_ICON_X)):
                    break
                n += 1
            return n
        self.assertTrue(wait_until(lambda: rows() == 3, 10), f"the viewer lists {rows()} hot points")

        self.close_viewer(p.pid, window)
        inst.close_window(window)
        self.assertEqual(p.wait(30 * pr.TIME_SCALE), 0)


class EMapAlarm(EMapTest):
    def test_motion_of_a_camera_blinks_its_hot_point_on_the_map_that_holds_it(self):
        inst = self.inst
        inst.install()
        # The installation's device becomes a camera of the Quorlib family
        # (plug-in key 0), which reports alarms; its motion rule of channel
        # 0 shows the map, and the map pops up on alarms.
        inst.start_quorlib_device()
        with open(os.path.join(inst.user, "alarmlink.xml"), "w") as f:
            f.write('<AlarmLink><AlarmDevice DevID="1" Channel="0" ChannelType="0">'
                    '<MotionDetecet AlarmRecord="0" TimeBefore="5" TimeAfter="30" Emap="1" Capture="0" Sound="0">'
                    '<Policy DevID="1" Channel="0" window="0" stayTime="20" Prepoint="0" Decoder="0" '
                    'DecoderChanner="-1"/></MotionDetecet></AlarmDevice></AlarmLink>')
        with open(os.path.join(inst.user, "Config.ini"), "a") as f:
            f.write("\n[Alarm]\nPopEmap=true\n")
        # The camera's hot point lies on the second map, at its centre.
        write_maps(inst, "", '<IDEV id="1" channel="0" channelType="1" posx="400" posy="300"/>')
        p = inst.start()
        window = inst.main_window(p.pid)
        self.assertIsNone(self.viewer_now(p.pid, window), "the viewer shows before any alarm")

        # The saved layout logs the camera in; until its alarms are
        # subscribed a raised alarm is lost, so it is raised until the
        # viewer shows.
        def raise_until_shown():
            self.assertEqual(inst.command("quorlib alarm 0 4 1"), "ok")
            return self.viewer(p.pid, window, 2)
        viewer = wait_until(raise_until_shown, 40, 0)
        self.assertTrue(viewer, "the alarm did not show the map")
        screen = inst.screen

        # The viewer shows the second map with the hot point in the middle
        # of its view: the label lies right of and above the point.
        vx, vy, vw, vh = viewer
        centre = (vx + 210 + (vw - 210) // 2, vy + 56 + (vh - 56) // 2)
        label = (centre[0] - 20, centre[1] - 40, 200, 60)
        def annex_shown():
            r, g, b = pr.pixel(screen.frame(), centre[0] - 60, centre[1] + 60)
            return b > 100 and max(r, g) < 70
        self.assertTrue(wait_until(annex_shown, 10, 0.2), "the second map is not shown")

        def colours(seconds):
            """The label's colour in captures 100 ms apart."""
            seen = []
            for frame in screen.grab(label, int(seconds * 10), 10):
                c = colour_counts(frame)
                seen.append("yellow" if c[YELLOW] > 8 else "green" if c[GREEN] > 8 else
                            "white" if c[WHITE] > 8 else "none")
            return seen
        # An alarm lasts the program's hold time from its start, which a busy
        # machine may spend before the map shows; a raise while it is on
        # changes nothing, a raise after its end starts it again. So each
        # look at the label raises the alarm first.
        seen = []

        def blinks_by_turns():
            self.assertEqual(inst.command("quorlib alarm 0 4 1"), "ok")
            seen[:] = colours(3)
            turns = [b for a, b in zip(seen, seen[1:]) if a != b]
            return {"yellow", "green"} <= set(turns)
        self.assertTrue(wait_until(blinks_by_turns, 10, 0), seen)

        # The alarm ends: the label is white again and stays so.
        self.assertEqual(inst.command("quorlib alarm 0 4 0"), "ok")
        self.assertTrue(wait_until(lambda: set(colours(1.2)) == {"white"}, 10),
                        "the label did not turn white")

        # Again, then the device's links drop: every hot point of the
        # device stops.
        self.assertEqual(inst.command("quorlib alarm 0 4 1"), "ok")
        self.assertTrue(wait_until(lambda: "yellow" in colours(1) or "green" in colours(1), 10), "no blinking")
        self.assertEqual(inst.command("quorlib drop"), "ok")
        self.assertTrue(wait_until(lambda: set(colours(1.2)) == {"white"}, 20),
                        "the label still blinks after the device dropped")


class EMapAlarmCases(EMapTest):
    def test_classes_counts_and_unmapped_channels_pick_the_right_map(self):
        """Blind and loss alarms address this device's camera (never the next
        device's), an alarm ending on one map leaves the counts so that the
        next alarm still switches, and an alarm of a channel without a hot
        point leaves the shown map."""
        inst = self.inst
        inst.install()
        inst.start_quorlib_device()
        policy = ('<Policy DevID="1" Channel="0" window="0" stayTime="20" Prepoint="0" Decoder="0" '
                  'DecoderChanner="-1"/>')
        def rule(tag):
            return (f'<{tag} AlarmRecord="0" TimeBefore="5" TimeAfter="30" Emap="1" Capture="0" Sound="0">'
                    f'{policy}</{tag}>')
        def channel(number, *tags):
            return (f'<AlarmDevice DevID="1" Channel="{number}" ChannelType="0">'
                    + "".join(rule(t) for t in tags) + '</AlarmDevice>')
        with open(os.path.join(inst.user, "alarmlink.xml"), "w") as f:
            f.write('<AlarmLink>' + channel(0, "MotionDetecet", "VideoShelter", "VideoLost")
                    + "".join(channel(n, "MotionDetecet") for n in (1, 2, 3)) + '</AlarmLink>')
        with open(os.path.join(inst.user, "Config.ini"), "a") as f:
            f.write("\n[Alarm]\nPopEmap=true\n")
        # Floor: camera 2 of this device, and camera 1 of the next device id
        # (what a class read as a channel type would find). Annex: cameras 1
        # and 4 of this device. Camera 3 has no hot point.
        write_maps(inst, '<IDEV id="1" channel="1" channelType="1" posx="400" posy="300"/>'
                         '<IDEV id="2" channel="0" channelType="1" posx="250" posy="200"/>',
                   '<IDEV id="1" channel="0" channelType="1" posx="300" posy="250"/>'
                   '<IDEV id="1" channel="3" channelType="1" posx="400" posy="380"/>')
        p = inst.start()
        window = inst.main_window(p.pid)
        screen = inst.screen
        MOTION, LOSS, BLIND = 4, 5, 6

        def alarm(number, kind, state):
            self.assertEqual(inst.command(f"quorlib alarm {number} {kind} {state}"), "ok")

        def raise_until_shown():
            alarm(1, MOTION, 1)
            return self.viewer(p.pid, window, 2)
        viewer = wait_until(raise_until_shown, 40, 0)
        self.assertTrue(viewer, "the alarm did not show the map")
        vx, vy, vw, vh = viewer
        area = (vx + 214, vy + 60, vw - 228, vh - 74)      # the map's view
        centre = (vx + 210 + (vw - 210) // 2, vy + 56 + (vh - 56) // 2)
        probe = (centre[0] - 60, centre[1] + 60)

        def map_of(rgb):
            r, g, b = rgb
            if b > 100 and max(r, g) < 70:
                return "annex"
            if abs(r - 128) < 8 and abs(g - 128) < 8 and abs(b - 128) < 8:
                return "floor"
            return "other"

        def shown():
            return map_of(pr.pixel(screen.frame(), *probe))

        def label_colours(frames):
            """Per frame: does a yellow or a green label show on the map."""
            seen = []
            for f in frames:
                rgb = zip(f[0::3], f[1::3], f[2::3])
                yellow = green = 0
                for px in rgb:
                    if px == YELLOW:
                        yellow += 1
                    elif px == GREEN:
                        green += 1
                seen.append("yellow" if yellow > 8 else "green" if green > 8 else "none")
            return seen

        def blinking():
            return {"yellow", "green"} <= set(label_colours(screen.grab(area, 12, 10)))

        def quiet():
            return set(label_colours(screen.grab(area, 6, 10))) == {"none"}

        def switches_to(name):
            return wait_until(lambda: shown() == name, 15, 0.2)

        def raise_until_blinking(number):
            """An alarm lasts the program's hold time from its start, which a
            busy machine may spend before the map shows; a raise while it is
            on changes nothing, a raise after its end starts it again. (The
            device reports all its channels with each alarm, so this is only
            done while no other channel's alarm is on.)"""
            def blinks():
                alarm(number, MOTION, 1)
                return blinking()
            return wait_until(blinks, 10, 0)

        self.assertTrue(switches_to("floor"), "camera 2's alarm did not show the floor")
        self.assertTrue(raise_until_blinking(1), "camera 2's hot point does not blink")

        # Two alarms on two maps: camera 1's motion does not take the view
        # away from the floor, whose alarm is on. A device's alarm ends when
        # its hold time has passed since it began: camera 2's alarm is
        # started anew once the first has ended, so that camera 1's comes
        # early within it however slow the steps before were.
        alarm(1, MOTION, 0)
        self.assertTrue(wait_until(quiet, 30, 0), "camera 2's first alarm did not end")
        self.assertTrue(raise_until_blinking(1), "camera 2's hot point does not blink again")
        alarm(0, MOTION, 1)
        alarm(1, MOTION, 0)
        self.assertTrue(wait_until(quiet, 30, 0), "camera 2's alarm did not end")
        self.assertEqual(shown(), "floor")
        # The floor's alarm ended: the next alarm switches to the annex, as
        # the counts stayed with their own maps.
        alarm(3, MOTION, 1)
        self.assertTrue(switches_to("annex"), f"camera 4's alarm shows {shown()}")
        self.assertTrue(wait_until(blinking, 10, 0), "camera 4's hot point does not blink")
        alarm(3, MOTION, 0)
        alarm(0, MOTION, 0)
        self.assertTrue(wait_until(quiet, 30, 0), "the annex's alarms did not end")

        # Blind (class 2) and then loss (class 3) of camera 1 with no alarm
        # left: the annex stays and camera 1 blinks; a class read as channel
        # type would find the next device's camera on the floor and go there.
        for kind, name in ((BLIND, "blind"), (LOSS, "loss")):
            alarm(0, kind, 1)
            self.assertTrue(wait_until(blinking, 10, 0), f"camera 1 does not blink on {name}")
            self.assertEqual(shown(), "annex", name)
            alarm(0, kind, 0)
            self.assertTrue(wait_until(quiet, 30, 0), f"the {name} alarm did not end")

        # Camera 3 has no hot point: its alarm leaves the annex shown. Camera
        # 2's alarm follows ten captured frames later and switches to the
        # floor, which also shows that camera 3's alarm was handled before
        # it. The capture runs until a second after the floor shows, however
        # late that comes on a busy machine (at most 30 s).
        seen = []
        for f in screen.watch((probe[0], probe[1], 1, 1), 10, 30):
            seen.append(map_of(tuple(f[0:3])))
            if len(seen) == 1:
                alarm(2, MOTION, 1)
            elif len(seen) == 11:
                alarm(1, MOTION, 1)
            elif "floor" in seen and len(seen) - seen.index("floor") >= 10:
                break
        self.assertIn("floor", seen, seen)
        first_floor = seen.index("floor")
        self.assertGreaterEqual(first_floor, 11, f"camera 3's alarm switched the map: {seen}")
        self.assertEqual(set(seen[:first_floor]), {"annex"}, seen)
        self.assertEqual(set(seen[first_floor:]), {"floor"}, seen)

        self.close_viewer(p.pid, window)
        inst.close_window(window)
        self.assertEqual(p.wait(30 * pr.TIME_SCALE), 0)

if __name__ == "__main__":
    sys.exit(pr.main(__name__))
