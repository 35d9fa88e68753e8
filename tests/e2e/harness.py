"""End-to-end test harness: runs the real klduploader binary from a fresh
install folder against the reference server, stunnel4 and tinyproxy.

Environment:
  KLD_BINARY        the built klduploader (CTest passes it)
  KLD_SOURCE_DIR    the source tree (default: two folders above this file)
  KLD_E2E_CERT_DIR  folder with cert.pem/key.pem made once per run (CTest fixture)
  KLD_E2E_KEEP      keep the temporary folders of passing tests too
  KLD_E2E_REQUIRE   a binary that does not run as a service yet fails the
                    tests instead of skipping them (and so does a missing
                    libfaketime, for the tests that need it)

Run a file directly (python3 tests/e2e/test_upload.py), one test of it
(python3 tests/e2e/test_upload.py UploadTest.test_growing_file) or through
CTest (label "e2e"), which runs every test method as a test of its own. A run
whose tests were all skipped exits with 77, which CTest reports as skipped.

  python3 -B harness.py list-tests FILE     Class.method of each test in FILE
  python3 harness.py make-certificate DIR   the certificate for stunnel
"""

import base64
import glob
import importlib.util
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import peers  # noqa: E402
from peers import RefServer, SilentServer, Stunnel, Tinyproxy, certificate  # noqa: E402,F401
from service import (Install, encode_credentials, expected_pcname,  # noqa: E402,F401
                     is_windows_binary, windows_path)
from waiting import CYCLE_WAIT, WaitTimeout, wait_until  # noqa: E402,F401

SKIP_EXIT_CODE = 77


def binary():
    path = os.environ.get("KLD_BINARY")
    if path:
        return path
    for build in sorted(os.listdir(peers.SOURCE_DIR)):
        candidate = os.path.join(peers.SOURCE_DIR, build, "klduploader")
        if build.startswith("build") and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("set KLD_BINARY to the built klduploader")


def windows():
    """True when the binary is the Windows executable, run under Wine."""
    return is_windows_binary(binary())


def native_path(path):
    """A path as the binary names it: unchanged for the Linux one, Wine's
    name of it (Z:\\...) for the Windows one."""
    return windows_path(path) if windows() else path


def native_folder(path):
    """A folder as the binary names it, with its trailing delimiter."""
    return native_path(path) + ("\\" if windows() else "/")


def product_version():
    """The project version that the executable's version block carries."""
    with open(os.path.join(peers.SOURCE_DIR, "CMakeLists.txt")) as f:
        for line in f:
            if line.strip().startswith("project(") and " VERSION " in line:
                return line.split(" VERSION ")[1].split()[0]
    raise RuntimeError("no project version in CMakeLists.txt")


_service_state = None


def require_service():
    """Skips the calling module while the binary does not yet run as the
    service: started with a configuration, it must begin its session log
    within a few seconds. Once it does, every test runs for real."""
    global _service_state
    if _service_state is None:
        _service_state = _probe_service()
    if _service_state is not True:
        if os.environ.get("KLD_E2E_REQUIRE"):
            raise AssertionError(_service_state)
        raise unittest.SkipTest(_service_state)


def _probe_service():
    root = tempfile.mkdtemp(prefix="kld-e2e-probe-")
    try:
        install = Install(root, binary())
        install.write_config([("serverurl", f"http://{peers.HOST}:{peers.free_port()}/")])
        install.start()
        try:
            wait_until(lambda: b"[SESSION BEGIN" in install.log_bytes() or not install.running(),
                       10, "the session log")
        except AssertionError:
            pass
        began = b"[SESSION BEGIN" in install.log_bytes()
        install.kill()
        if began:
            return True
        return ("waiting for the service: klduploader does not run as a service yet "
                f"(no session log begun); output: {install.output().strip()[:300]!r}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


# Where Debian's faketime package puts the library for programs with threads.
FAKETIME_LIBRARIES = ["/usr/lib/*/faketime/libfaketimeMT.so.1", "/usr/lib/faketime/libfaketimeMT.so.1"]


def faketime_environment(speed):
    """The environment that runs a program under libfaketime with its wall
    clock `speed` times faster than the real one, starting now; its sleeps
    are shortened by the same factor. The monotonic clock stays real:
    libfaketime 0.9.10 hangs a thread that waits on a condition variable when
    it fakes that one too, and real time-outs on the monotonic clock keep the
    network waits as they are. The service measures its timers on the boot
    clock, which the test library KLD_E2E_BOOT_CLOCK speeds up by the same
    factor: a test need not wait five minutes for the first update check."""
    if windows():
        # Under Wine the wineserver keeps the tick count and times the
        # waits; a library preloaded into the program changes neither.
        raise unittest.SkipTest("libfaketime cannot speed up the clocks of a program under Wine")
    found = [path for pattern in FAKETIME_LIBRARIES for path in sorted(glob.glob(pattern))]
    if not found:
        message = "libfaketime is not installed (scripts/install-deps installs faketime)"
        if os.environ.get("KLD_E2E_REQUIRE"):
            raise AssertionError(message)
        raise unittest.SkipTest(message)
    # Absolute: the service runs in its install folder.
    boot_clock = os.path.abspath(os.environ.get("KLD_E2E_BOOT_CLOCK", ""))
    if not os.path.isfile(boot_clock):
        raise AssertionError("KLD_E2E_BOOT_CLOCK names no library (CTest passes it)")
    return {"LD_PRELOAD": boot_clock + " " + found[0], "FAKETIME": f"+0 x{speed}",
            "FAKETIME_DONT_FAKE_MONOTONIC": "1", "KLD_E2E_BOOT_CLOCK_SPEED": str(speed)}


def faster_clock(speed):
    """faketime_environment(speed) for a test that only saves time with it:
    the Windows executable, whose clocks libfaketime cannot reach under
    Wine, runs on the real clock (its waits are long enough for either)."""
    return {} if windows() else faketime_environment(speed)


def post_fields(record):
    """The form fields of a recorded request as a dict (PHP keeps the last
    of two fields with one name)."""
    return dict(record["post"])


def header(record, name):
    for key, value in record["headers"]:
        if key.lower() == name.lower():
            return value
    return None


def basic_authorization(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def receipt_lines(path):
    """The lines of a .sent receipt; every line must end in CR LF."""
    data = read_bytes(path)
    if not data.endswith(b"\r\n"):
        raise AssertionError(f"{path} does not end with CR LF: {data!r}")
    return data[:-2].decode("utf-8", "replace").split("\r\n")


def error_mark(path):
    """A .err mark as (class line, message, response): the message may hold
    line breaks of its own, so it runs up to the "----" line."""
    text = read_bytes(path).decode("utf-8", "replace")
    class_name, _, rest = text.partition("\r\n")
    message, separator, response = rest.partition("\r\n----\r\n")
    if not separator:
        raise AssertionError(f"{path} has no ---- line: {text!r}")
    return class_name, message, response


class E2ETestCase(unittest.TestCase):
    """Gives each test a temporary folder and starts peers and services in
    it; everything started is stopped when the test ends, also on failure.
    The folder is removed after a passing test and kept (its path and the
    service logs printed) after a failing one."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix=f"kld-e2e-{self._testMethodName}-")
        self.installs = []
        self.servers = []
        self.gave_up = []
        self.addCleanup(self._remove_root)

    def _remove_root(self):
        if self._failed():
            sys.stderr.write(f"\nkept {self.root} for inspection\n" + self.describe() + "\n")
        elif not os.environ.get("KLD_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    def _failed(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        return any(getattr(test, "test_case", test) is self
                   for test, _ in result.failures + result.errors)

    def describe(self):
        parts = [f"--- gave up waiting for {what}" for what in self.gave_up]
        parts += [s.describe() for s in self.servers]
        parts += [i.describe() for i in self.installs]
        return "\n".join(parts)

    # --- peers ------------------------------------------------------------

    def start_refserver(self, raw=False, name="refserver", env=None, port=None):
        server = RefServer(self.root, raw=raw, name=name, env=env, port=port)
        self.servers.append(server)
        server.start()
        self.addCleanup(server.stop)
        return server

    def start_silent_server(self):
        server = SilentServer()
        self.addCleanup(server.stop)
        return server

    def start_stunnel(self, backend_port, port=None, cert=None, name="stunnel"):
        tunnel = Stunnel(self.root, backend_port, cert or certificate(), port, name).start()
        self.addCleanup(tunnel.stop)
        return tunnel

    def start_tinyproxy(self, user, password, connect_ports, port=None, name="tinyproxy"):
        proxy = Tinyproxy(self.root, user, password, connect_ports, port, name).start()
        self.addCleanup(proxy.stop)
        return proxy

    # --- the service --------------------------------------------------------

    def new_install(self, settings, server=None, name="install", reports=None, env=None):
        """An install folder with its configuration written (none when
        settings is None); update checks go to `server` (the reference
        server) and error reports to `reports`, else to `server` too. Without
        either they go to a port of 127.0.0.1 where nothing listens, so the
        built-in servers are never looked up. env adds to the service's
        environment."""
        nowhere = f"http://{peers.HOST}:{peers.free_port()}"
        update_base = server.url() if server is not None else nowhere
        report_server = reports if reports is not None else server
        report_base = report_server.url() if report_server is not None else nowhere
        env = dict(env or {},
                   KLD_UPDATE_URL=update_base + "/webupdate.php3?",
                   KLD_ERRORREPORT_URL=report_base + "/errorreport.php?id=")
        install = Install(self.root, binary(), name=name, env=env)
        if settings is not None:
            install.write_config(settings)
        self.installs.append(install)
        return install

    def start_service(self, install):
        install.start()
        self.addCleanup(install.kill)
        return install

    def wait(self, check, what, timeout=CYCLE_WAIT):
        return wait_until(check, timeout, what, self.describe)

    def wait_quietly(self, check, what, timeout=CYCLE_WAIT):
        """Like wait(), but at the deadline it returns None instead of failing
        (and describe() names what never came). For a run whose checks follow
        as separate cases: each asserts its own part of what was waited for,
        so one missing result fails its case and leaves the others to report."""
        try:
            return wait_until(check, timeout, what)
        except WaitTimeout:
            self.gave_up.append(what)
            return None

    def check_cases(self, cases):
        """Runs each (name, check) as a subtest of its own: a failing check is
        reported under its name and the checks after it still run."""
        for name, check in cases:
            with self.subTest(name):
                check()


def add_case_tests(cls, cases, check):
    """Turns a table of cases into test methods of cls, one per case, so that
    CTest lists and runs each case on its own: for each (name, argument) in
    cases, cls.test_<name> calls check(self, argument)."""
    for name, argument in cases:
        def test(self, argument=argument):
            check(self, argument)
        test.__name__ = test.__qualname__ = "test_" + name
        setattr(cls, test.__name__, test)


def main():
    """Runs the calling test file; exit 77 when every test was skipped."""
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    # A skipped part of a test (a subtest) leaves the rest of it counted.
    whole = [test for test, _reason in result.skipped if not hasattr(test, "test_case")]
    if whole and len(whole) >= result.testsRun:
        sys.exit(SKIP_EXIT_CODE)
    sys.exit(0)


def test_names(path):
    """Class.method of every test that unittest finds in a test file, in the
    order it would run them. Importing the file runs none of them."""
    name = os.path.splitext(os.path.basename(path))[0]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    loader = unittest.TestLoader()
    suite = loader.loadTestsFromModule(module)
    if loader.errors:
        raise RuntimeError("\n".join(loader.errors))
    names = []

    def walk(tests):
        for test in tests:
            if isinstance(test, unittest.TestSuite):
                walk(test)
            else:
                names.append(test.id().split(".", 1)[1])
    walk(suite)
    return names


if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "make-certificate":
    peers.make_certificate(sys.argv[2])

if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "list-tests":
    print("\n".join(test_names(sys.argv[2])))
