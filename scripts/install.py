#!/usr/bin/env python3
"""First-run installation of the operator program Halvex3.

    install.py PROGRAM_DIR ROOT       create ROOT/User when there is no installation
    install.py --device-account ROOT  print the simulated device's user and password

The program reads its accounts from "../User" beside its own folder, so ROOT
must be the folder above PROGRAM_DIR. A new installation holds the built-in
administrator "velum" with a random password (or HALVEX_ADMIN_PASSWORD),
remembered for the automatic login, one simulated device on
127.0.0.1:34567 (or the port HALVEX_DEVICE_PORT names) with a random device
password, and a saved live layout that
shows its four channels at once. Only the stored form of the administrator's
password is written; the password itself is printed once, on creation.

An existing installation is never changed: when ROOT/User/velum/userinfo.xml
exists the script says so and ends with 0; when other files of an
installation are in the way it refuses and ends with 1.
Folders are created 0700, files 0600.
"""

import os
import re
import secrets
import shutil
import string
import sys
import warnings
import xml.etree.ElementTree as ET

ADMIN = "velum"
DEVICE_ADDRESS = "127.0.0.1"
DEFAULT_DEVICE_PORT = 34567
DEVICE_USER = "admin"
DEVICE_NAME = "Simulated device"
DEVICE_CHANNELS = 4
DEVICE_ALARM_INPUTS = 4
DEVICE_PLUGIN = "ZINSDK"
# What the device plug-in reports as the device's kind is learnt at login;
# until then the device is listed as a recorder, whose channels the tree shows.
DEVICE_TYPE = 1
ALPHABET = string.ascii_letters + string.digits
# The stored form holds at most 95 password bytes; the device's login field 16.
MAX_ADMIN_PASSWORD_BYTES = 95
DEVICE_PASSWORD_LENGTH = 15
ADMIN_PASSWORD_LENGTH = 16

HERE = os.path.dirname(os.path.abspath(__file__))
CIPHER_HEADER = os.path.join(HERE, "..", "halvex3", "base", "cipher.h")


class InstallError(Exception):
    pass


def default_password_key():
    """The default of the "Security/PasswordKey" setting, from the program's own source."""
    try:
        with open(CIPHER_HEADER, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise InstallError(f"cannot read the password key default: {e}")
    m = re.search(r'kDefaultPasswordKeyHex\[\]\s*=\s*"([0-9A-Fa-f]+)"', text)
    if not m:
        raise InstallError(f"no kDefaultPasswordKeyHex in {CIPHER_HEADER}")
    return bytes.fromhex(m.group(1))


def blowfish():
    warnings.simplefilter("ignore")
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:
        try:
            from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
        except ImportError:
            raise InstallError("python3-cryptography with Blowfish is needed (scripts/setup.sh installs it)")
    return Blowfish


def stored_password(plain, key):
    """The stored form: Blowfish-ECB of the UTF-8 bytes, zero-padded to whole
    8-byte blocks with at least one zero byte, in upper-case hexadecimal."""
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    data = plain.encode("utf-8")
    if b"\0" in data or len(data) > MAX_ADMIN_PASSWORD_BYTES:
        raise InstallError(f"the password must be 1 to {MAX_ADMIN_PASSWORD_BYTES} bytes without zero bytes")
    data += b"\0" * (len(data) // 8 * 8 + 8 - len(data))
    enc = Cipher(blowfish()(key), modes.ECB()).encryptor()
    return (enc.update(data) + enc.finalize()).hex().upper()


def plugin_key(program_dir, name):
    path = os.path.join(program_dir, "SDK", "SDKInfo.xml")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # The file holds two top-level elements (the plug-ins, the players).
        text = re.sub(r"^\s*<\?xml[^>]*\?>", "", text)
        root = ET.fromstring("<SDKInfo>" + text + "</SDKInfo>")
    except (OSError, ET.ParseError) as e:
        raise InstallError(f"{path}: {e}")
    for entry in root.iter("NetSDKName"):
        if entry.get("Info") == name and (entry.get("fac") or "").isdigit():
            return int(entry.get("fac"))
    raise InstallError(f"{path} names no plug-in {name}")


def attr(value):
    text = str(value)
    for a, b in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ('"', "&quot;"), ("'", "&apos;")):
        text = text.replace(a, b)
    return '"' + text + '"'


def element(name, attributes, indent=0, children=None):
    """One element in the layout the program's own XML writer gives."""
    pad = " " * (4 * indent)
    head = pad + "<" + name + "".join(f" {k}={attr(v)}" for k, v in attributes)
    if not children:
        return head + "/>\n"
    return head + ">\n" + "".join(children) + pad + "</" + name + ">\n"


def xml_document(root):
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + root


def ini_text(value):
    # Quoted, so commas, semicolons and leading spaces stay part of the text.
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def ini_document(sections):
    out = []
    for section, pairs in sections:
        out.append(f"[{section}]\n")
        out.extend(f"{k}={v}\n" for k, v in pairs)
        out.append("\n")
    return "".join(out)


def make_dir(path):
    os.mkdir(path, 0o700)
    # Past the umask, on the folder just made: a link put in its place since
    # is refused, never followed.
    os.chmod(path, 0o700, follow_symlinks=False)


def write_new(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
        os.fchmod(f.fileno(), 0o600)
        f.write(text)
        f.flush()
        os.fsync(f.fileno())


def device_port():
    """The simulated device's port: HALVEX_DEVICE_PORT when set, else 34567."""
    given = os.environ.get("HALVEX_DEVICE_PORT") or ""
    if not given:
        return DEFAULT_DEVICE_PORT
    if not re.fullmatch(r"[0-9]{1,5}", given) or not 1 <= int(given) <= 65535:
        raise InstallError(f"HALVEX_DEVICE_PORT must be a port number from 1 to 65535, not {given!r}")
    return int(given)


def admin_password():
    given = os.environ.get("HALVEX_ADMIN_PASSWORD")
    if given is not None:
        if not given or "\n" in given or "\r" in given:
            raise InstallError("HALVEX_ADMIN_PASSWORD must be one non-empty line")
        return given
    return "".join(secrets.choice(ALPHABET) for _ in range(ADMIN_PASSWORD_LENGTH))


def build(stage, user_dir_final, fac, key, password, port):
    """Writes the installation into `stage` (the future User folder)."""
    velum = os.path.join(stage, ADMIN)
    final_velum = os.path.join(user_dir_final, ADMIN)
    make_dir(velum)
    storage = {}
    for setting, folder in (("PicturePath", "Picture"), ("HandleRecordPath", "ManuRecord"),
                            ("RemoteRecordPath", "RemoteRecord"), ("BackupRecordPath", "BackRecord")):
        make_dir(os.path.join(velum, folder))
        storage[setting] = os.path.join(final_velum, folder)
    stored = stored_password(password, key)
    device_password = "".join(secrets.choice(ALPHABET) for _ in range(DEVICE_PASSWORD_LENGTH))

    write_new(os.path.join(stage, "Config.ini"), ini_document([
        ("Basic", [("Language", "English")]),
        ("Login", [("AutoLogin", "true"), ("PW", stored), ("RemeberPW", "true"), ("User", ADMIN)]),
    ]))
    write_new(os.path.join(velum, "Config.ini"), ini_document([
        ("Basic", [("RecoverPreview", "true")]),
        ("Storage", [(k, ini_text(storage[k])) for k in sorted(storage)] + [("TimePackInterval", "15")]),
    ]))
    write_new(os.path.join(velum, "userlist.xml"), xml_document(element("Userinfo", [], 0, [
        element("GlobalID", [("ID", 2)], 1),
        element("User", [("UserID", 1), ("UserName", ADMIN)], 1),
    ])))
    write_new(os.path.join(velum, "data.xml"), xml_document(element("DeviceInfo", [], 0, [
        element("GlobalID", [("ID", 2)], 1),
        element("Device", [
            ("ID", 1), ("bIp", 0), ("MAC", ""), ("DevName", DEVICE_NAME), ("Adress", DEVICE_ADDRESS),
            ("Port", port), ("UserName", DEVICE_USER), ("PassWord", device_password),
            ("TotalChannel", DEVICE_CHANNELS), ("DigitChannel", 0), ("AlarmChannel", DEVICE_ALARM_INPUTS),
            ("DevFac", fac), ("DevType", DEVICE_TYPE), ("OrgID", 0)], 1),
    ])))
    no_password = stored_password("", key)
    windows = [element("Wnd", [
        ("WndNo", pane), ("RealPlayType", 0), ("DevID", 1), ("ChannelNo", pane), ("PlayStatus", 1),
        ("ShowType", 0), ("supportSVAC", 0), ("ROI", 0), ("DECPW", no_password)], 2)
        for pane in range(DEVICE_CHANNELS)]
    write_new(os.path.join(velum, "preview.xml"), xml_document(element("preview", [], 0, [
        element("monitor", [("ScreenNumber", DEVICE_CHANNELS), ("bProj", 0), ("ProjName", "")], 1, windows),
    ])))
    # Written last: its presence marks a complete installation.
    write_new(os.path.join(velum, "userinfo.xml"), xml_document(element("Userinfo", [
        ("UserName", ADMIN), ("PicturePath", ""), ("UserPhone", ""), ("UserPassword", stored),
        ("UserID", 1), ("UserType", 1), ("UserPower", 255)])))


def install(program_dir, root):
    program_dir = os.path.realpath(program_dir)
    root = os.path.realpath(root)
    if not os.path.isdir(program_dir):
        raise InstallError(f"no program folder {program_dir}")
    if os.path.dirname(program_dir) != root:
        raise InstallError(f"the program reads its accounts from {os.path.dirname(program_dir)}/User, "
                           f"not from {root}/User")
    if any(ord(c) < 32 for c in root):
        raise InstallError("the installation root holds control characters")
    user_dir = os.path.join(root, "User")
    if os.path.isfile(os.path.join(user_dir, ADMIN, "userinfo.xml")):
        print(f"Halvex: installation found in {user_dir}, left unchanged", file=sys.stderr)
        return 0
    # A ../User that the login dialog created on an earlier start may be
    # there, empty; anything of an installation in it is not touched.
    for part in ("Config.ini", ADMIN):
        if os.path.lexists(os.path.join(user_dir, part)):
            raise InstallError(f"{os.path.join(user_dir, part)} exists but the installation is "
                               "incomplete; not touching it")
    fac = plugin_key(program_dir, DEVICE_PLUGIN)
    port = device_port()
    key = default_password_key()
    blowfish()
    password = admin_password()
    stored_password(password, key)

    stage = os.path.join(root, ".User.install-" + secrets.token_hex(6))
    make_dir(stage)
    try:
        build(stage, user_dir, fac, key, password, port)
        if not os.path.exists(user_dir):
            os.rename(stage, user_dir)
        else:
            os.link(os.path.join(stage, "Config.ini"), os.path.join(user_dir, "Config.ini"))
            os.rename(os.path.join(stage, ADMIN), os.path.join(user_dir, ADMIN))
    finally:
        if os.path.exists(stage):
            shutil.rmtree(stage)
    print(f"Halvex installation created in {user_dir}")
    print(f"Administrator account: user {ADMIN}, password {password}")
    print("(shown only now; it is remembered for the automatic login)")
    return 0


def device_account(root):
    """User and password of the simulated device in the administrator's list."""
    port = device_port()
    path = os.path.join(root, "User", ADMIN, "data.xml")
    try:
        doc = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        raise InstallError(f"{path}: {e}")
    for dev in doc.iter("Device"):
        if dev.get("Adress") == DEVICE_ADDRESS and dev.get("Port") == str(port):
            user, password = dev.get("UserName") or "", dev.get("PassWord") or ""
            if not user or "\n" in user + password:
                break
            print(user)
            print(password)
            return 0
    raise InstallError(f"{path} lists no device at {DEVICE_ADDRESS}:{port}")


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "--device-account":
            return device_account(argv[2])
        if len(argv) == 3 and not argv[1].startswith("-"):
            os.umask(0o077)
            return install(argv[1], argv[2])
    except (InstallError, OSError) as e:
        print(f"install: {e}", file=sys.stderr)
        return 1
    print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
