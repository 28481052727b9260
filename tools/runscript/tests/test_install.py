"""scripts/install.py on temporary roots: what the first run writes (in the
formats and places the program reads), modes, the printed administrator
password against its stored forms, and that nothing existing is ever
changed."""

import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.dom.minidom

import harness


def run_install(*args, env_password=None, env_port=None):
    env = dict(os.environ)
    env.pop("HALVEX_ADMIN_PASSWORD", None)
    env.pop("HALVEX_DEVICE_PORT", None)
    if env_password is not None:
        env["HALVEX_ADMIN_PASSWORD"] = env_password
    if env_port is not None:
        env["HALVEX_DEVICE_PORT"] = env_port
    return subprocess.run([sys.executable, harness.INSTALL, *args], env=env, capture_output=True,
                          text=True, timeout=60)


def read_ini(path):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_string(f.read())
    return parser


def unquote(value):
    if len(value) >= 2 and value[0] == value[-1] == '"':
        return re.sub(r'\\(.)', r'\1', value[1:-1])
    return value


def snapshot(top):
    """Mode, change time and bytes of everything below `top`."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            data = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            out[os.path.relpath(path, top)] = (st.st_mode, st.st_mtime_ns, st.st_ctime_ns, data)
    return out


def zinsdk_key():
    with open(os.path.join(harness.SOURCE_DIR, "halvex3", "SDK", "SDKInfo.xml"), encoding="utf-8") as f:
        return re.search(r'fac="(\d+)"[^>]*Info="ZINSDK"', f.read()).group(1)


class Install(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.tmp.name)
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(os.path.join(self.bin, "SDK"))
        shutil.copy(os.path.join(harness.SOURCE_DIR, "halvex3", "SDK", "SDKInfo.xml"),
                    os.path.join(self.bin, "SDK", "SDKInfo.xml"))
        self.user = os.path.join(self.root, "User")
        self.velum = os.path.join(self.user, "velum")

    def tearDown(self):
        self.tmp.cleanup()

    def install(self, env_password=None, env_port=None):
        return run_install(self.bin, self.root, env_password=env_password, env_port=env_port)

    def test_first_run_writes_what_the_program_reads(self):
        harness.need_program(self, "xmllint")
        harness.blowfish(self)
        r = self.install()
        self.assertEqual(r.returncode, 0, r.stderr)
        m = re.search(r"user velum, password (\S+)", r.stdout)
        self.assertIsNotNone(m, r.stdout)
        password = m.group(1)
        self.assertRegex(password, r"^[A-Za-z0-9]{16}$")
        self.assertEqual(r.stdout.count(password), 1, "the password is printed once")
        self.assertEqual([n for n in os.listdir(self.root) if n.startswith(".")], [], "no staging folder left")

        # Every XML file parses; folders 0700, files 0600.
        xml_files = []
        for dirpath, dirnames, filenames in os.walk(self.user):
            self.assertEqual(os.stat(dirpath).st_mode & 0o777, 0o700, dirpath)
            for name in filenames:
                path = os.path.join(dirpath, name)
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o600, path)
                if name.endswith(".xml"):
                    xml_files.append(path)
        self.assertEqual(sorted(os.path.basename(p) for p in xml_files),
                         ["data.xml", "preview.xml", "userinfo.xml", "userlist.xml"])
        for path in xml_files:
            lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
            self.assertEqual(lint.returncode, 0, lint.stderr)
            with open(path, encoding="utf-8") as f:
                self.assertTrue(f.read().startswith('<?xml version="1.0" encoding="UTF-8"?>\n'), path)

        def attributes(element):
            return [(a, element.getAttribute(a)) for a in element.attributes.keys()]

        # The administrator's record and the account list.
        info = xml.dom.minidom.parse(os.path.join(self.velum, "userinfo.xml")).documentElement
        self.assertEqual(info.tagName, "Userinfo")
        got = attributes(info)
        self.assertEqual([a for a, _ in got],
                         ["UserName", "PicturePath", "UserPhone", "UserPassword", "UserID", "UserType", "UserPower"])
        self.assertEqual(dict(got)["UserName"], "velum")
        self.assertEqual(dict(got)["UserType"], "1")
        self.assertEqual(dict(got)["UserID"], "1")
        self.assertEqual(harness.decode_stored(self, dict(got)["UserPassword"]), password)
        self.assertNotIn(password, open(os.path.join(self.velum, "userinfo.xml"), encoding="utf-8").read())
        users = xml.dom.minidom.parse(os.path.join(self.velum, "userlist.xml")).documentElement
        self.assertEqual(users.tagName, "Userinfo")
        children = [c for c in users.childNodes if c.nodeType == c.ELEMENT_NODE]
        self.assertEqual([(c.tagName, attributes(c)) for c in children],
                         [("GlobalID", [("ID", "2")]), ("User", [("UserID", "1"), ("UserName", "velum")])])

        # The login dialog's settings: remembered password and automatic login.
        glob = read_ini(os.path.join(self.user, "Config.ini"))
        self.assertEqual(glob["Login"]["User"], "velum")
        self.assertEqual(glob["Login"]["RemeberPW"], "true")
        self.assertEqual(glob["Login"]["AutoLogin"], "true")
        self.assertEqual(harness.decode_stored(self, glob["Login"]["PW"]), password)
        self.assertFalse(glob.has_option("Security", "PasswordKey"), "the key stays at its default")
        shipped = read_ini(os.path.join(harness.SOURCE_DIR, "halvex3", "resources", "Language", "English.ini"))
        self.assertEqual(glob["Basic"]["Language"], shipped["Info"]["Language"])

        # The administrator's settings: restore the layout, storage in his folder.
        own = read_ini(os.path.join(self.velum, "Config.ini"))
        self.assertEqual(own["Basic"]["RecoverPreview"], "true")
        for key in ("PicturePath", "HandleRecordPath", "RemoteRecordPath", "BackupRecordPath"):
            folder = unquote(own["Storage"][key])
            self.assertEqual(os.path.dirname(folder), self.velum, key)
            self.assertTrue(os.path.isdir(folder), folder)

        # The simulated device.
        devices = xml.dom.minidom.parse(os.path.join(self.velum, "data.xml")).documentElement
        self.assertEqual(devices.tagName, "DeviceInfo")
        children = [c for c in devices.childNodes if c.nodeType == c.ELEMENT_NODE]
        self.assertEqual([c.tagName for c in children], ["GlobalID", "Device"])
        device = dict(attributes(children[1]))
        self.assertEqual(list(device), ["ID", "bIp", "MAC", "DevName", "Adress", "Port", "UserName", "PassWord",
                                        "TotalChannel", "DigitChannel", "AlarmChannel", "DevFac", "DevType", "OrgID"])
        self.assertGreater(int(children[0].getAttribute("ID")), int(device["ID"]))
        self.assertEqual((device["Adress"], device["Port"], device["TotalChannel"], device["DevFac"]),
                         ("127.0.0.1", "34567", "4", zinsdk_key()))
        self.assertRegex(device["PassWord"], r"^[A-Za-z0-9]{8,15}$")
        account = run_install("--device-account", self.root)
        self.assertEqual(account.returncode, 0, account.stderr)
        self.assertEqual(account.stdout, f"{device['UserName']}\n{device['PassWord']}\n")

        # The saved layout: channels 1-4 of the device in panes 0-3.
        preview = xml.dom.minidom.parse(os.path.join(self.velum, "preview.xml")).documentElement
        self.assertEqual(preview.tagName, "preview")
        monitors = preview.getElementsByTagName("monitor")
        self.assertEqual(len(monitors), 1)
        self.assertEqual(attributes(monitors[0]), [("ScreenNumber", "4"), ("bProj", "0"), ("ProjName", "")])
        windows = monitors[0].getElementsByTagName("Wnd")
        self.assertEqual(len(windows), 4)
        for pane, wnd in enumerate(windows):
            got = attributes(wnd)
            self.assertEqual([a for a, _ in got], ["WndNo", "RealPlayType", "DevID", "ChannelNo", "PlayStatus",
                                                   "ShowType", "supportSVAC", "ROI", "DECPW"])
            values = dict(got)
            self.assertEqual((values["WndNo"], values["ChannelNo"], values["DevID"], values["PlayStatus"]),
                             (str(pane), str(pane), device["ID"], "1"))
            self.assertEqual(harness.decode_stored(self, values["DECPW"]), "", "DECPW in its stored form")

    def test_device_port_from_the_environment(self):
        def listed_port():
            doc = xml.dom.minidom.parse(os.path.join(self.velum, "data.xml")).documentElement
            return doc.getElementsByTagName("Device")[0].getAttribute("Port")

        cases = [  # HALVEX_DEVICE_PORT, port listed (None: refused)
            (None, "34567"),
            ("", "34567"),
            ("1", "1"),
            ("40001", "40001"),
            ("08080", "8080"),
            ("65535", "65535"),
            ("0", None),
            ("65536", None),
            ("123456", None),
            ("-5", None),
            ("4x", None),
            ("40001 ", None),
        ]
        for env_port, listed in cases:
            with self.subTest(port=env_port):
                shutil.rmtree(self.user, ignore_errors=True)
                r = self.install(env_port=env_port)
                if listed is None:
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn("HALVEX_DEVICE_PORT", r.stderr)
                    self.assertFalse(os.path.exists(self.user))
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(listed_port(), listed)
                # The device's account is found at the port it was listed at
                # and at no other.
                account = run_install("--device-account", self.root, env_port=env_port)
                self.assertEqual(account.returncode, 0, account.stderr)
                other = str(int(listed) % 65535 + 1)
                account = run_install("--device-account", self.root, env_port=other)
                self.assertEqual(account.returncode, 1, account.stdout)
                self.assertIn(f"lists no device at 127.0.0.1:{other}", account.stderr)

    def test_a_second_run_changes_nothing(self):
        self.assertEqual(self.install().returncode, 0)
        before = snapshot(self.user)
        for env_password in (None, "Other1"):
            r = self.install(env_password)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn("password", r.stdout)
            self.assertIn("left unchanged", r.stderr)
            self.assertEqual(snapshot(self.user), before)

    def test_administrator_password_from_the_environment(self):
        harness.blowfish(self)
        cases = [  # password, accepted
            ('pä ss,wörd;"x"\\', True),
            ("x" * 95, True),
            ("x" * 96, False),     # beyond what the stored form holds
            ("", False),
            ("two\nlines", False),
        ]
        for password, accepted in cases:
            with self.subTest(password=password):
                shutil.rmtree(self.user, ignore_errors=True)
                r = self.install(env_password=password)
                if not accepted:
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertFalse(os.path.exists(self.user))
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                stored = xml.dom.minidom.parse(os.path.join(self.velum, "userinfo.xml")) \
                    .documentElement.getAttribute("UserPassword")
                self.assertEqual(harness.decode_stored(self, stored), password)
                pw = read_ini(os.path.join(self.user, "Config.ini"))["Login"]["PW"]
                self.assertEqual(harness.decode_stored(self, pw), password)

    def test_existing_pieces_are_never_touched(self):
        def empty_user_folder():
            os.mkdir(self.user, 0o700)

        def global_settings():
            os.mkdir(self.user, 0o700)
            with open(os.path.join(self.user, "Config.ini"), "w") as f:
                f.write("[Basic]\nLanguage=Chinese\n")

        def half_account():
            os.makedirs(self.velum, 0o700)
            with open(os.path.join(self.velum, "data.xml"), "w") as f:
                f.write("<DeviceInfo/>\n")

        def foreign_program_folder():
            self.bin = os.path.join(self.root, "elsewhere", "bin")
            shutil.copytree(os.path.join(self.root, "bin"), self.bin)

        def no_plugin():
            with open(os.path.join(self.bin, "SDK", "SDKInfo.xml"), "w") as f:
                f.write('<NetSDK><Total Number="0"/></NetSDK>\n')

        cases = [  # set-up, installs
            (empty_user_folder, True),   # as the login dialog leaves it on a start without installation
            (global_settings, False),
            (half_account, False),
            (foreign_program_folder, False),
            (no_plugin, False),
        ]
        for prepare, installs in cases:
            with self.subTest(case=prepare.__name__):
                self.tearDown()
                self.setUp()
                prepare()
                before = snapshot(self.root)
                r = self.install()
                if installs:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(os.path.isfile(os.path.join(self.velum, "userinfo.xml")))
                    continue
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertTrue(r.stderr.startswith("install: "), r.stderr)
                self.assertEqual(snapshot(self.root), before)


class AlarmTones(unittest.TestCase):
    def test_four_distinct_tones_of_about_a_second(self):
        harness.need_program(self, "ffprobe")
        folder = os.path.join(harness.BUILD_DIR, "Resources", "sound")
        seen = set()
        for name in ("outAlarm", "motion", "cover", "lost"):
            path = os.path.join(folder, name + ".wav")
            self.assertTrue(os.path.isfile(path), f"{path} is made by the halvex3_resources target")
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                    "stream=codec_name,channels,duration", "-of", "csv=p=0", path],
                                   capture_output=True, text=True)
            self.assertEqual(probe.returncode, 0, probe.stderr)
            codec, channels, duration = probe.stdout.strip().split(",")
            self.assertEqual((codec, channels), ("pcm_s16le", "1"))
            self.assertAlmostEqual(float(duration), 1.0, delta=0.2)
            with open(path, "rb") as f:
                seen.add(f.read())
        self.assertEqual(len(seen), 4)


if __name__ == "__main__":
    sys.exit(harness.main(__name__))
