"""The Windows installer under Wine: a silent install with the server and
account as switches, the service registered and running, the entry in
"Programs and Features", a dictation uploaded to the reference server
(php -S on 127.0.0.1), an upgrade that keeps the configuration, a silent
uninstall that keeps configuration, logs and dictations, and one with /PURGE
that leaves nothing.

Environment:
  KLD_WINDOWS_INSTALLER  the installer to run (make test-windows-installer
                         passes the one it built); without it the test is
                         skipped (exit status 77)
  KLD_E2E_REQUIRE=1      a skip is a failure (make test-windows-installer
                         sets it: the installer it built must be tested)

Each run makes a Wine prefix of its own and stops its wineserver and every
process left on that prefix at the end.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import basic_authorization, header, product_version  # noqa: E402
from peers import RefServer  # noqa: E402
from service import wav_bytes  # noqa: E402

SKIP_EXIT_CODE = 77
USER = "ann"
PASSWORD = "p&ss<w>rd"
INSTALL_FOLDER = "C:\\Program Files\\KLDUploader"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KLDUploader"


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.25)
    raise AssertionError(f"waited {timeout} s for {what}")


class WindowsInstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.installer = os.environ.get("KLD_WINDOWS_INSTALLER", "")
        if not os.path.isfile(cls.installer):
            raise unittest.SkipTest("KLD_WINDOWS_INSTALLER names no installer")
        if not shutil.which("wine"):
            raise unittest.SkipTest("Wine is not installed (scripts/install-windows-deps)")
        cls.work = tempfile.mkdtemp(prefix="kld-windows-installer-")
        cls.prefix = os.path.join(cls.work, "wineprefix")
        os.makedirs(cls.prefix)
        cls.environment = dict(os.environ, WINEPREFIX=cls.prefix, WINEDEBUG="-all",
                               WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            cls.environment.pop(name, None)
        # A new prefix's first session loses the services created in it:
        # make the prefix, stop, and start again.
        cls.start_wine("-i")
        cls.stop_wine()
        cls.start_wine()
        cls.server = RefServer(cls.work).start()

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "server"):
            cls.server.stop()
        if hasattr(cls, "prefix"):
            cls.stop_wine()
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def start_wine(cls, *arguments):
        subprocess.run(["wineserver", "-p"], env=cls.environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "wineboot", *arguments], env=cls.environment,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    @classmethod
    def stop_wine(cls):
        for flag in ("-k", "-w"):
            subprocess.run(["wineserver", flag], env=cls.environment, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Now and then a Wine process outlives its wineserver: each one on
        # this prefix is ended by its id.
        marker = f"WINEPREFIX={cls.prefix}".encode()
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        os.kill(int(pid), 9)
            except (OSError, ProcessLookupError):
                pass

    def wine(self, *arguments):
        return subprocess.run(["wine", *arguments], env=self.environment, capture_output=True,
                              text=True, errors="replace", stdin=subprocess.DEVNULL, timeout=180)

    def host_path(self, windows_path=INSTALL_FOLDER, *names):
        relative = windows_path[3:].replace("\\", "/")
        return os.path.join(self.prefix, "drive_c", relative, *names)

    def service_state(self):
        """The STATE word of "sc query", or None when not registered."""
        result = self.wine("sc", "query", "KLDUploader")
        for line in result.stdout.splitlines():
            if line.strip().startswith("STATE"):
                return line.split()[-1]
        return None

    def uninstall_entry(self):
        result = self.wine("reg", "query", UNINSTALL_KEY)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def install(self, server_url):
        result = self.wine(self.installer, "/S", f"/SERVERURL={server_url}", f"/USERNAME={USER}",
                           f"/PASSWORD={PASSWORD}")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        try:
            wait_until(lambda: self.service_state() == "RUNNING", 60, "the service to run")
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.describe()}") from None

    def uninstall(self, *switches):
        result = self.wine(self.host_path(INSTALL_FOLDER, "uninstall.exe"), "/S", *switches)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The uninstaller runs on from a copy of itself in the temporary
        # folder; it is done once its own file is gone.
        wait_until(lambda: not os.path.exists(self.host_path(INSTALL_FOLDER, "uninstall.exe")),
                   60, "the uninstaller")

    def describe(self):
        """The service's state and the end of its log, for a failure."""
        log = self.host_path(INSTALL_FOLDER, "logs", "klduploader.exe.qlog")
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                tail = f.read()[-3000:]
        except OSError as e:
            tail = f"(no log: {e})"
        query = self.wine("sc", "query", "KLDUploader")
        return f"sc query: {query.stdout.strip()}\nfolder: {os.listdir(self.host_path())}\nlog: {tail}"

    def config_text(self):
        with open(self.host_path(INSTALL_FOLDER, "klduploader.exe.config"), encoding="utf-8") as f:
            return f.read()

    def test_install_upload_upgrade_uninstall_purge(self):
        url = self.server.url("/")
        self.install(url)
        for name in ("klduploader.exe", "uninstall.exe", "klduploader.exe.config"):
            self.assertTrue(os.path.isfile(self.host_path(INSTALL_FOLDER, name)), name)
        for name in ("OutBox", "SentFiles", "logs"):
            self.assertTrue(os.path.isdir(self.host_path(INSTALL_FOLDER, name)), name)
        config = self.config_text()
        self.assertIn(f"<serverurl>{url}</serverurl>", config)
        self.assertIn(f"<username>{USER}</username>", config)
        self.assertIn("<password>p&amp;ss&lt;w&gt;rd</password>", config)
        for placeholder in ("@SERVERURL@", "@USERNAME@", "@PASSWORD@"):
            self.assertNotIn(placeholder, config)

        entry = self.uninstall_entry()
        self.assertIsNotNone(entry, "no entry in Programs and Features")
        self.assertEqual(entry["DisplayName"], "KLDUploader")
        self.assertEqual(entry["DisplayVersion"], product_version())
        self.assertEqual(entry["UninstallString"], f'"{INSTALL_FOLDER}\\uninstall.exe"')
        self.assertIn("KLDUploader", self.wine("uninstaller", "--list").stdout)

        # The running service uploads a dictation with the account given.
        with open(self.host_path(INSTALL_FOLDER, "OutBox", "a.wav"), "wb") as f:
            f.write(wav_bytes(4000, "a.wav"))
        sent = self.host_path(INSTALL_FOLDER, "SentFiles", "a.wav")
        wait_until(lambda: os.path.exists(sent), 90, "a.wav in the sent folder")
        uploads = self.server.uploads_of("a.wav")
        self.assertEqual(len(uploads), 1)
        self.assertEqual(header(uploads[0], "Authorization"), basic_authorization(USER, PASSWORD))

        # An upgrade keeps the configuration, even when given other values.
        self.install("http://127.0.0.1:9/")
        self.assertEqual(self.config_text(), config)

        # Uninstalled: the service and the program go; configuration, logs
        # and dictations stay.
        self.uninstall()
        self.assertIsNone(self.service_state())
        self.assertIsNone(self.uninstall_entry())
        self.assertFalse(os.path.exists(self.host_path(INSTALL_FOLDER, "klduploader.exe")))
        self.assertEqual(self.config_text(), config)
        self.assertTrue(os.path.exists(sent))
        self.assertTrue(os.listdir(self.host_path(INSTALL_FOLDER, "logs")))

        # Installed again over what was kept, then removed with /PURGE.
        self.install("http://127.0.0.1:9/")
        self.assertEqual(self.config_text(), config)
        self.uninstall("/PURGE")
        self.assertIsNone(self.service_state())
        self.assertFalse(os.path.exists(self.host_path()))


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if result.testsRun and len(result.skipped) == result.testsRun:
        if os.environ.get("KLD_E2E_REQUIRE") == "1":
            print("the installer test was skipped, and KLD_E2E_REQUIRE=1 asks for it", file=sys.stderr)
            sys.exit(1)
        sys.exit(SKIP_EXIT_CODE)
    sys.exit(0 if result.wasSuccessful() else 1)
