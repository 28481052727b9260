"""The settings page's Restart button on the real Halvex3 under Xvfb: the
program ends with the restart code and leaves exactly one new instance,
started detached with the single argument "-Auto", that logs in by itself."""

import sys

import programrun as pr
from programrun import ProgramTest, wait_until

# A parent sees the restart code 773 modulo 256.
RESTART_EXIT = 773 % 256
EXIT_WAIT = 30 * pr.TIME_SCALE

# In the main window (1022x700): the settings tab, the last of the six tab
# buttons, and the Restart button at the right end of the settings page's
# bottom bar.
SETTINGS_TAB = (732, 52)
RESTART_BUTTON = (961, 652)


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return None


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


class SettingsRestart(ProgramTest):
    def test_restart_button_ends_with_773_and_one_auto_instance_logs_in(self):
        inst = self.inst
        inst.install()
        inst.start_device()
        first = inst.start()
        window = inst.main_window(first.pid)
        self.assertEqual(window[2:], pr.MAIN_WINDOW_SIZE)
        inst.wait_status("rtsp_playing", 4)

        # The settings tab, then Restart once the page is up (its bar is
        # drawn where the live page shows video).
        before = inst.screen.frame()
        inst.screen.click(window[0] + SETTINGS_TAB[0], window[1] + SETTINGS_TAB[1])
        button = (window[0] + RESTART_BUTTON[0], window[1] + RESTART_BUTTON[1])
        self.assertTrue(wait_until(lambda: pr.pixel(inst.screen.frame(), *button) != pr.pixel(before, *button), 10),
                        "the settings page did not open")
        inst.screen.click(*button)
        self.assertEqual(first.wait(EXIT_WAIT), RESTART_EXIT)

        # Exactly one new instance: the program with the single argument
        # "-Auto", not a child of the ended one.
        def restarted():
            pids = [pid for pid in pr.processes_of(inst.program) if pid != first.pid]
            return pids if pids else None
        pids = wait_until(restarted, 20)
        self.assertTrue(pids, "no restarted instance")
        self.assertEqual(len(pids), 1, [cmdline(pid) for pid in pids])
        auto = pids[0]
        self.assertEqual(cmdline(auto), [inst.program, "-Auto"])
        self.assertNotEqual(parent_of(auto), first.pid)

        # It logs in by itself: no login dialog waits, its main window comes
        # up and plays the saved layout from the device again.
        window = inst.main_window(auto)
        self.assertEqual(window[2:], pr.MAIN_WINDOW_SIZE)
        inst.wait_status("rtsp_playing", 4)
        self.assertEqual(pr.processes_of(inst.program), [auto], "more than one instance runs")

        # The restarted instance closes normally.
        inst.close_window(window)
        self.assertTrue(wait_until(lambda: not pr.processes_of(inst.program), EXIT_WAIT),
                        "the restarted instance did not end")
        inst.wait_status("rtsp_playing", 0, 10)


if __name__ == "__main__":
    sys.exit(pr.main(__name__))
