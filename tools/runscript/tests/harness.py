"""Shared pieces of the script tests: where the tree and the build are, peer
tools that must be there (a missing one fails under CI=true and skips
elsewhere), and running one named test case as one ctest entry (exit 77 when
it was skipped)."""

import os
import re
import shutil
import sys
import unittest
import warnings

SOURCE_DIR = os.environ.get("HALVEX_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD_DIR = os.environ.get("HALVEX_BUILD_DIR") or os.path.join(SOURCE_DIR, "build")
INSTALL = os.path.join(SOURCE_DIR, "scripts", "install.py")
RUN = os.path.join(SOURCE_DIR, "scripts", "run.sh")


def under_ci():
    return os.environ.get("CI") == "true"


def need(test, ok, what):
    if ok:
        return
    if under_ci():
        test.fail(f"{what} (missing under CI=true; scripts/setup.sh installs it)")
    test.skipTest(what)


def need_program(test, name):
    need(test, shutil.which(name) is not None, f"{name} not installed")


def blowfish(test):
    warnings.simplefilter("ignore")
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
        return Blowfish
    except ImportError:
        pass
    try:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
        return Blowfish
    except ImportError:
        need(test, False, "python3-cryptography missing")


def default_key():
    with open(os.path.join(SOURCE_DIR, "halvex3", "base", "cipher.h"), encoding="utf-8") as f:
        return bytes.fromhex(re.search(r'kDefaultPasswordKeyHex\[\]\s*=\s*"([0-9A-F]+)"', f.read()).group(1))


def decode_stored(test, stored):
    """The password of a stored form, or None when it is not one."""
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    if not re.fullmatch(r"(?:[0-9A-F]{16})+", stored):
        return None
    dec = Cipher(blowfish(test)(default_key()), modes.ECB()).decryptor()
    plain = dec.update(bytes.fromhex(stored)) + dec.finalize()
    if b"\0" not in plain:
        return None
    return plain[:plain.index(b"\0")].decode("utf-8")


def main(module_name):
    """python3 test_x.py Class.test_case: runs that one case."""
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} Class.test_case", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1], sys.modules[module_name])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return 77 if result.skipped and result.testsRun == len(result.skipped) else 0
