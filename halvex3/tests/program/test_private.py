"""The real Halvex3 under Xvfb on the user folder of an earlier
installation, whose files are open to others (0644, folders 0755): a session
that records, takes a snapshot, downloads and saves the settings leaves every
file it wrote the user's alone (0600) and every folder it wrote into 0700."""

import os
import stat
import sys
import time

import programrun as pr
import test_program as tp
from programrun import ProgramTest, wait_until
from test_restart import SETTINGS_TAB

EXIT_WAIT = 30 * pr.TIME_SCALE

# In the main window (1022x700): the capture button of the pane toolbar, left
# of the record button; the settings page's OK button, left of Restart.
CAPTURE_BUTTON = (362, 76)
SETTINGS_OK = (855, 652)
# Written before the session, an hour ago: what the session writes is newer.
EARLIER = time.time() - 3600


def walk(top):
    """path -> (is folder, mode, mtime in ns, inode) of top and all below it."""
    out = {}
    for folder, dirs, files in os.walk(top):
        for p in [folder] + [os.path.join(folder, f) for f in files]:
            st = os.lstat(p)
            out[p] = (stat.S_ISDIR(st.st_mode), stat.S_IMODE(st.st_mode), st.st_mtime_ns, st.st_ino)
    return out


class EarlierInstallation(ProgramTest):
    def test_what_the_session_writes_becomes_the_users_alone(self):
        inst = self.inst
        inst.install()
        inst.start_quorlib_device()
        user_root = os.path.join(inst.root, "User")
        media = {name: os.path.join(inst.user, name) for name in ("Picture", "ManuRecord", "RemoteRecord")}
        # The earlier installation: its databases, its media folders, and
        # everything open to others, last written an hour ago.
        for name in ("StoryageInfo.db", "ProcessInfo.db"):
            open(os.path.join(user_root, name), "wb").close()
        for folder in media.values():
            os.makedirs(folder, exist_ok=True)
        for p, (folder, _, _, _) in sorted(walk(user_root).items(), reverse=True):
            os.chmod(p, 0o755 if folder else 0o644, follow_symlinks=False)
            os.utime(p, (EARLIER, EARLIER))
        before = walk(user_root)

        p = inst.start()
        window = inst.main_window(p.pid)
        self.assertEqual(window[2:], pr.MAIN_WINDOW_SIZE)
        x0, y0 = window[:2]

        def files_in(folder):
            return [f for f in os.listdir(folder) if os.path.getsize(os.path.join(folder, f)) > 0]
        self.assertEqual(inst.panes(window, ["pattern"] * 4, 60), ["pattern"] * 4)
        # A snapshot and a recording of the active pane 0; the recording runs
        # until the close.
        inst.screen.click(x0 + CAPTURE_BUTTON[0], y0 + CAPTURE_BUTTON[1])
        self.assertTrue(wait_until(lambda: files_in(media["Picture"]), 15), "no snapshot")
        inst.screen.click(x0 + tp.RECORD_BUTTON[0], y0 + tp.RECORD_BUTTON[1])
        self.assertTrue(wait_until(lambda: files_in(media["ManuRecord"]), 15), "no manual recording started")

        # A download of channel 0's first recording, to its end.
        at = tp.pointer(inst.screen, window)
        tp.search_channel_recordings(at, tp.CHANNEL_0_BOX)
        self.assertTrue(tp.click_until(at, tp.DOWNLOAD_LINK, lambda: files_in(media["RemoteRecord"])),
                        "no download started")
        self.assertTrue(wait_until(lambda: [f for f in files_in(media["RemoteRecord"]) if not f.endswith(".part")],
                                   60), f"no download finished: {os.listdir(media['RemoteRecord'])}")

        # The settings saved with OK on the settings page.
        tp.step(at, tp.MONITOR_TAB, tp.live_shown, "the live page", again=True)
        tp.step(at, SETTINGS_TAB, tp.settings_shown, "the settings page", again=True)
        config = os.path.join(inst.user, "Config.ini")
        at(SETTINGS_OK, "1")
        self.assertTrue(wait_until(lambda: os.stat(config).st_mtime_ns != before[config][2], 10),
                        "the settings were not saved")

        inst.close_window(inst.main_window(p.pid))
        self.assertEqual(p.wait(EXIT_WAIT), 0)

        after = walk(user_root)
        touched = {path: v for path, v in after.items() if before.get(path, (None,) * 4)[2:] != v[2:]}
        wrong = sorted(f"{os.path.relpath(path, inst.root)} {mode:04o}"
                       for path, (folder, mode, _, _) in touched.items() if mode != (0o700 if folder else 0o600))
        self.assertEqual(wrong, [], "written and still open to others")
        # The walk saw what the session wrote.
        names = {os.path.relpath(path, user_root) for path in touched}
        for name in (".", "Config.ini", "StoryageInfo.db", "ProcessInfo.db", "velum", "velum/Config.ini",
                     "velum/preview.xml", "velum/Picture", "velum/ManuRecord", "velum/RemoteRecord"):
            self.assertIn(name, names)
        for folder in media.values():
            self.assertTrue(any(os.path.dirname(path) == folder for path in touched), f"nothing new in {folder}")


if __name__ == "__main__":
    sys.exit(pr.main(__name__))
