"""Live video after lost connections, on the real Halvex3 under Xvfb: the
simulated device cuts every connection (`drop` on its control port) five
times, and each new stream session numbers its packets from a start 10000
below the last one's, more than the reconnect wait lets a stream catch up on. The pane moves again after every drop,
within the device library's reconnect wait."""

import sys
import time

import programrun as pr
from programrun import ProgramTest, wait_until

# The first session starts here, and each later one 10000 lower.
FIRST_SEQUENCE = 50000
STEP_DOWN = 10000
DROPS = 5
RECONNECT_WAIT = 30


def differs(a, b):
    """True when two captures of the same rectangle are not the same picture."""
    changed = sum(1 for i in range(0, len(a), 97) if abs(a[i] - b[i]) > 24)
    return changed > len(a) // 97 // 200


class LiveReconnect(ProgramTest):
    def moves(self, screen, pane, timeout):
        """True as soon as the pane shows two different pictures within
        `timeout` seconds."""
        first = None
        timeout *= pr.TIME_SCALE
        deadline = time.monotonic() + timeout
        for frame in screen.watch(pane, rate=5, seconds=timeout):
            if first is None:
                first = frame
            elif differs(first, frame):
                return True
            if time.monotonic() > deadline:
                break
        return False

    def test_pane_moves_again_after_each_drop_with_a_lower_first_sequence(self):
        inst = self.inst
        inst.install()
        inst.write_preview(4, [0])
        inst.start_device()
        self.assertEqual(inst.command(f"rtsp first-seq {FIRST_SEQUENCE}"), "ok")
        p = inst.start()
        window = inst.main_window(p.pid)
        inst.wait_status("rtsp_playing", 1)
        want = ["pattern", "background", "background", "background"]
        self.assertEqual(inst.panes(window, want), want)
        area = pr.find_video_area(inst.screen.frame(), window)
        self.assertIsNotNone(area)
        pane = pr.quadrants(area)[0]
        # The positive control: the pattern moves while the stream runs.
        self.assertTrue(self.moves(inst.screen, pane, 10), "the pane does not move before any drop")
        for drop in range(1, DROPS + 1):
            first = FIRST_SEQUENCE - STEP_DOWN * drop
            self.assertEqual(inst.command(f"rtsp first-seq {first}"), "ok")
            plays = inst.status()["rtsp_plays"]
            self.assertEqual(inst.command("drop"), "ok")
            # A picture still in the program's buffers may be shown just
            # after a drop: movement is looked for once the device has seen
            # a new session play. The count of PLAY requests only grows, so
            # a reconnect quicker than a look at the status is not missed.
            self.assertTrue(wait_until(lambda: inst.status()["rtsp_plays"] > plays, RECONNECT_WAIT, 0.05),
                            f"no new session after drop {drop}: {inst.status()}")
            inst.wait_status("rtsp_playing", 1, RECONNECT_WAIT)
            self.assertTrue(self.moves(inst.screen, pane, RECONNECT_WAIT),
                            f"the pane stands still after drop {drop}: {inst.status()}")
        self.assertEqual(p.poll(), None, "the program ended")
        inst.close_window(window)
        self.assertEqual(p.wait(30 * pr.TIME_SCALE), 0)


if __name__ == "__main__":
    sys.exit(pr.main(__name__))
