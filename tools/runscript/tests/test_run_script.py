"""scripts/run.sh --start on a temporary root with a stand-in program: the
installation on the first run, the simulated device on 127.0.0.1 at the port
HALVEX_DEVICE_PORT names (a free one the test picks) while the program runs
(and, after the restart code, while the restarted "-Auto" instance runs),
stopped afterwards, and a taken port or one that is no port number that stops
the script before any program start. The real program's end-to-end run comes
with the main window."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import harness
from ports import free_port, port_free

# Notes in ../marker what it saw: the device port reachable or not, its
# folder and arguments. "restart" starts the "-Auto" instance detached and
# ends with the restart code once it runs; that instance checks the device
# after a pause.
STAND_IN = r"""#!/usr/bin/env bash
self="$(readlink -f "$0")"
marker="$(dirname "$self")/../marker"
reach() { if (exec 3<>/dev/tcp/127.0.0.1/$HALVEX_DEVICE_PORT) 2>/dev/null; then echo reached; else echo unreachable; fi; }
if [[ "${1:-}" == "-Auto" ]]; then
  sleep 1
  echo "auto $(reach)" >>"$marker"
  exit 0
fi
echo "main $(reach) cwd=$PWD args=$*" >>"$marker"
if [[ "${1:-}" == "restart" ]]; then
  setsid "$self" -Auto </dev/null >/dev/null 2>&1 &
  # Like the program's detached start, return only once the new instance
  # runs with its argument (until then it cannot be told from this one).
  for _ in $(seq 250); do
    grep -qa -- -Auto "/proc/$!/cmdline" 2>/dev/null && break
    sleep 0.02
  done
  exit 773
fi
exit 0
"""


class RunScript(unittest.TestCase):
    def setUp(self):
        harness.need_program(self, "bash")
        self.devsim = os.path.join(harness.BUILD_DIR, "bin", "devsim")
        self.assertTrue(os.access(self.devsim, os.X_OK), f"{self.devsim} is built by the devsim_program target")
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.tmp.name)
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(os.path.join(self.bin, "SDK"))
        shutil.copy(os.path.join(harness.SOURCE_DIR, "halvex3", "SDK", "SDKInfo.xml"),
                    os.path.join(self.bin, "SDK", "SDKInfo.xml"))
        program = os.path.join(self.bin, "Halvex3")
        with open(program, "w") as f:
            f.write(STAND_IN)
        os.chmod(program, 0o755, follow_symlinks=False)
        self.marker = os.path.join(self.root, "marker")
        self.tmpdir = os.path.join(self.root, "tmp")
        os.mkdir(self.tmpdir)
        self.port = free_port()

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self, *args, port=None):
        env = dict(os.environ, HALVEX_DEVSIM=self.devsim, TMPDIR=self.tmpdir,
                   HALVEX_DEVICE_PORT=str(self.port) if port is None else port)
        env.pop("HALVEX_ADMIN_PASSWORD", None)
        return subprocess.run(["bash", harness.RUN, "--start", self.bin, self.root, *args], env=env,
                              capture_output=True, text=True, timeout=90)

    def marker_lines(self):
        if not os.path.exists(self.marker):
            return []
        with open(self.marker) as f:
            return f.read().splitlines()

    def test_device_runs_beside_the_program_and_stops_after_it(self):
        first = self.run_script("one", "two")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertRegex(first.stdout, r"user velum, password [A-Za-z0-9]+")
        self.assertIn(f"devsim listening on 127.0.0.1:{self.port}\n", first.stdout)
        self.assertIn("devsim rtsp listening on 127.0.0.1:", first.stdout)
        self.assertEqual(self.marker_lines(), [f"main reached cwd={self.root} args=one two"])
        self.assertTrue(port_free(self.port), "the device was not stopped")
        self.assertEqual(os.listdir(self.tmpdir), [], "the script's private folder stays behind")
        installed = {}
        for dirpath, _, filenames in os.walk(os.path.join(self.root, "User")):
            for name in filenames:
                with open(os.path.join(dirpath, name), "rb") as f:
                    installed[os.path.join(dirpath, name)] = f.read()

        # Second run, the program asks for a restart: the device stays up for
        # the restarted instance and the script ends after it.
        os.remove(self.marker)
        second = self.run_script("restart")
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertNotIn("password", second.stdout)
        self.assertEqual(self.marker_lines(), [f"main reached cwd={self.root} args=restart", "auto reached"])
        self.assertTrue(port_free(self.port), "the device was not stopped")
        for path, data in installed.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, path)

    def test_a_taken_port_stops_the_script_before_the_program(self):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", self.port))
        blocker.listen(1)
        try:
            r = self.run_script()
        finally:
            blocker.close()
        self.assertNotEqual(r.returncode, 0)
        self.assertRegex(r.stderr, rf"port 127\.0\.0\.1:{self.port} is taken.*Halvex3 was not started")
        self.assertEqual(self.marker_lines(), [], "the program was started")
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_a_port_that_is_no_port_number_stops_the_script_before_anything(self):
        for port in ("0", "65536", "1234567", "-1", "12ab", " 80"):
            with self.subTest(port=port):
                r = self.run_script(port=port)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn("HALVEX_DEVICE_PORT must be a port number", r.stderr)
                self.assertEqual(self.marker_lines(), [], "the program was started")
                self.assertFalse(os.path.exists(os.path.join(self.root, "User")), "an installation was made")
                self.assertEqual(os.listdir(self.tmpdir), [])


if __name__ == "__main__":
    sys.exit(harness.main(__name__))
