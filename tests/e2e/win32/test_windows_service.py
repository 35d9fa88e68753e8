#!/usr/bin/env python3
"""The Windows executable as a service of Wine's service control manager:
INSTALL registers it (name, display name, command line, automatic start,
own process, normal error severity, the local system account), "sc start"
runs it as the service (it uploads a dictation to the reference server and
reports running), "sc stop" stops it (stopped, the session log closed),
UNINSTALL removes it; SILENT keeps both quiet; a second INSTALL fails with
the manager's reason.

Wine's service manager starts a service with the environment it built when
it started (the registry's system environment), not with the test's: the
test writes the server overrides (KLD_UPDATE_URL, KLD_ERRORREPORT_URL)
there and restarts the Wine session, and takes them out again at the end.
So the tests of this file run alone (RUN_SERIAL): nothing else may use the
session meanwhile."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
from harness import E2ETestCase  # noqa: E402

SERVICE = "KLDUploader"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE
ENVIRONMENT_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
OVERRIDES = ("KLD_UPDATE_URL", "KLD_ERRORREPORT_URL")
# Status waits of the service manager; limits for a slow machine, not speeds.
STATE_WAIT = 60


def setUpModule():
    if not harness.windows():
        raise unittest.SkipTest("the service manager of Windows: Windows executable only")
    harness.require_service()


def run(argv, timeout=120):
    """Runs a program to its end; (exit status, output). The output goes
    through a file: a Wine program may leave processes behind that would
    hold a pipe open."""
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                              timeout=timeout).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace")


def wine(*args):
    return run(["wine", *args])


def restart_wine_session():
    """Stops the Wine session and starts it again as scripts/run-windows-tests
    does, every process on /dev/null (one holding the test's streams would
    keep CTest waiting): the wineserver, the boot, and the desktop's process,
    which Wine would otherwise start with the streams of the first program
    that needs it."""
    run(["wineserver", "-k"])
    run(["wineserver", "-w"])
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], **quiet, check=True)
    subprocess.run(["wine", "wineboot"], **quiet, check=True)
    subprocess.Popen(["wine", "explorer.exe", "/desktop"], **quiet, start_new_session=True)


def registry_values(key):
    """The values of a registry key as {name: text}; None when it is missing."""
    code, output = wine("reg", "query", key)
    if code != 0:
        return None
    values = {}
    for line in output.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def service_query(name=SERVICE):
    """The lines of "sc query" as {field: value}, "STATE": "4  RUNNING"; None
    when the service does not exist."""
    code, output = wine("sc", "query", name)
    if code != 0:
        return None
    fields = {}
    for line in output.splitlines():
        field, colon, value = line.partition(":")
        if colon:
            fields[field.strip()] = value.strip()
    return fields


def service_state(name=SERVICE):
    """The state's word (RUNNING, STOPPED, ...); None when the service does
    not exist."""
    fields = service_query(name)
    return fields.get("STATE", "").split()[-1] if fields and fields.get("STATE") else None


class WindowsServiceTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.addCleanup(self.remove_service)

    def remove_service(self):
        if service_state() is not None:
            wine("sc", "stop", SERVICE)
            wine("sc", "delete", SERVICE)

    def set_overrides(self, server):
        """The servers of the service, in the environment the service manager
        gives its services."""
        urls = {"KLD_UPDATE_URL": server.url("/webupdate.php3?"),
                "KLD_ERRORREPORT_URL": server.url("/errorreport.php?id=")}
        for name, value in urls.items():
            code, output = wine("reg", "add", ENVIRONMENT_KEY, "/v", name, "/t", "REG_SZ",
                                "/d", value, "/f")
            self.assertEqual(0, code, output)
        self.addCleanup(self.clear_overrides)
        restart_wine_session()

    def clear_overrides(self):
        for name in OVERRIDES:
            wine("reg", "delete", ENVIRONMENT_KEY, "/v", name, "/f")
        restart_wine_session()

    def wait_state(self, state):
        return self.wait(lambda: service_state() == state, f"the service to be {state}", STATE_WAIT)

    def test_installed_started_stopped_and_removed(self):
        server = self.start_refserver()
        install = self.new_install([("serverurl", server.url("/"))], server)
        path, data = install.put_wav("svc.wav")
        self.set_overrides(server)

        code, output = run(install.command(["/INSTALL"]))
        self.assertEqual(0, code, output)
        self.assertEqual(f"Service {SERVICE} installed "
                         f"(HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\{SERVICE})",
                         output.strip())

        def registration():
            values = registry_values(SERVICE_KEY)
            self.assertIsNotNone(values, "no registration")
            self.assertEqual(install.native_path(install.exe), values.get("ImagePath"))
            self.assertEqual(SERVICE, values.get("DisplayName"))
            self.assertEqual("0x2", values.get("Start"), "automatic start")
            self.assertEqual("0x10", values.get("Type"), "own process, not interactive")
            self.assertEqual("0x1", values.get("ErrorControl"), "normal error severity")
            self.assertEqual("LocalSystem", values.get("ObjectName"))

        def second_install_refused():
            code, output = run(install.command(["-install", "/silent"]))
            self.assertEqual(1, code, output)
            self.assertIn(f"Service {SERVICE} could not be installed: cannot create the service: ",
                          output)

        self.check_cases([("registration", registration),
                          ("a second INSTALL is refused", second_install_refused)])

        code, output = wine("sc", "start", SERVICE)
        self.assertEqual(0, code, output)
        self.wait_state("RUNNING")
        install.wait_log("Service start result=1", STATE_WAIT)
        self.wait(lambda: os.path.exists(install.sent_path("svc.wav.sent")), "the upload")

        code, output = wine("sc", "stop", SERVICE)
        self.assertEqual(0, code, output)
        self.wait_state("STOPPED")
        self.wait(lambda: b"[SESSION END" in install.log_bytes(), "the session's end")

        def uploaded():
            (record,) = server.uploads_of("svc.wav")
            (upload,) = record["files"]
            self.assertEqual(data, server.stored(upload["stored"]))
            self.assertEqual(install.native_path(os.path.realpath(path)), upload["full_path"])

        def ran_as_the_service():
            log = install.log_lines()
            self.assertGreaterEqual(install.log_index("EXE starting, version " +
                                                      harness.product_version()), 0)
            self.assertIn("[SESSION END", [line for line in log if line][-1])

        def no_report():
            self.assertEqual([], server.records("errorreport"))

        self.check_cases([("the dictation went up", uploaded),
                          ("it ran as the service and ended its session", ran_as_the_service),
                          ("nothing failed", no_report)])

        code, output = run(install.command(["/UNINSTALL", "/SILENT"]))
        self.assertEqual(0, code, output)
        self.assertEqual("", output.strip())
        self.assertIsNone(service_state())
        self.assertIsNone(registry_values(SERVICE_KEY))

        code, output = run(install.command(["/UNINSTALL"]))
        self.assertEqual(1, code, output)
        self.assertIn(f"Service {SERVICE} could not be uninstalled: cannot open the service: ", output)

    def test_a_start_that_fails_for_its_configuration_stops_with_its_exit_code(self):
        """The service manager shows why: a service-specific exit code, 78
        (EX_CONFIG) for a configuration that cannot be used."""
        server = self.start_refserver()
        install = self.new_install([("serverurl", "")], server)
        self.set_overrides(server)
        code, output = run(install.command(["/INSTALL", "/SILENT"]))
        self.assertEqual((0, ""), (code, output.strip()))

        code, output = wine("sc", "start", SERVICE)
        self.wait_state("STOPPED")
        fields = service_query()
        self.check_cases([
            ("service-specific exit code 78", lambda: self.assertEqual(
                ("1066", "78"), (fields["WIN32_EXIT_CODE"].split()[0],
                                 fields["SERVICE_EXIT_CODE"].split()[0]), fields)),
            ("the start failed in the log", lambda: self.assertGreaterEqual(
                install.log_index("Service start result=0"), 0, install.describe())),
        ])


if __name__ == "__main__":
    harness.main()
