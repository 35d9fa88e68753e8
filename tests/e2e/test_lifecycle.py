#!/usr/bin/env python3
"""Start and stop of the service: starts that must fail (one test per case),
a stop request while it is idle, and stop requests while an upload or the
heartbeat waits for a server that does not answer."""

import os
import signal
import sys
import time

import harness
from harness import E2ETestCase

START_WAIT = 30
# A stop ends every wait within seconds; the limit of a wait for the server
# is 90 s, so a stop that had to wait for it would miss this bound by far,
# and the unit's stop time limit is well above it.
STOP_WAIT = 10


def setUpModule():
    harness.require_service()


EX_CONFIG = 78

# A start whose configuration cannot be used must fail with EX_CONFIG (so
# systemd does not restart it): (test name, settings or None for no
# configuration file, raw file text or None, a text its failure names). A
# setting "BLOCKER/..." names a path through a regular file in the install
# folder. Each is a test of its own.
START_FAILURES = [
    ("empty_serverurl", [("serverurl", ""), ("debug", "F")], None, "Invalid server address"),
    ("no_serverurl_element", [("priority", "3")], None, "Invalid server address"),
    ("no_configuration_file", None, None, "Invalid server address"),
    ("malformed_configuration_file", None, "<configuration><serverurl>",
     "class: ELorvaConfigException"),
    ("unusable_outbox", [("serverurl", "http://127.0.0.1:9/"), ("outbox", "BLOCKER/out")], None,
     "KLDUploader::OriginFolder (outbox)"),
    ("unusable_sentfiles", [("serverurl", "http://127.0.0.1:9/"), ("sentfiles", "BLOCKER/sent")],
     None, "KLDUploader::TargetFolder (sentfiles)"),
]


class StartFailureTest(E2ETestCase):

    def check_start_fails(self, case):
        settings, raw, named = case
        install = self.new_install(None)
        blocker = os.path.join(install.folder, "blocker")
        with open(blocker, "w") as f:
            f.write("a regular file")
        if settings is not None:
            install.write_config([(name, install.native_path(value.replace("BLOCKER", blocker))
                                   if "BLOCKER" in value else value)
                                  for name, value in settings])
        if raw is not None:
            with open(install.config_path, "w") as f:
                f.write(raw)
        self.start_service(install)
        code = install.wait_exit(START_WAIT)
        self.assertEqual(EX_CONFIG, code, install.describe())
        self.assertGreaterEqual(install.log_index("Service start result=0"), 0,
                                install.describe())
        self.assertGreaterEqual(install.log_index(named), 0, install.describe())
        self.assertEqual(-1, install.log_index("Service start result=1"))


harness.add_case_tests(StartFailureTest,
                       [("start_fails_" + name, (settings, raw, named))
                        for name, settings, raw, named in START_FAILURES],
                       StartFailureTest.check_start_fails)


class LifecycleTest(E2ETestCase):

    def test_idle_stop_and_folders(self):
        server = self.start_refserver()
        install = self.new_install([("serverurl", server.url("/"))], server)
        self.start_service(install)
        install.wait_log("Service start result=1", START_WAIT)
        self.wait(lambda: server.records("heartbeat"), "the first heartbeat")
        with self.subTest("folders"):
            outbox = install.native_folder(os.path.realpath(install.outbox))
            sentfiles = install.native_folder(os.path.realpath(install.sentfiles))
            self.assertGreaterEqual(install.log_index("Origin folder is : " + outbox), 0)
            self.assertGreaterEqual(install.log_index("Target folder is : " + sentfiles), 0)
            self.assertTrue(os.path.isdir(install.outbox) and os.path.isdir(install.sentfiles))

        self.assertEqual(0, install.stop(signal.SIGINT), install.describe())
        log = install.log_bytes()
        self.assertIn(b"[SESSION END", log)
        self.assertTrue(log.endswith(b"\r\n"))
        self.assertNotIn(b"\n", log.replace(b"\r\n", b""), "every line ends in CR LF")
        self.assertEqual(-1, install.log_index("Service termination requested"))

    def test_stop_during_cycle(self):
        """A stop while an upload waits for the server's answer ends the
        upload at once: the file stays in the outbox, without receipt or
        error mark, the log says why, and the next start delivers it."""
        server = self.start_refserver()
        install = self.new_install([("serverurl", server.url("/"))], server)
        names = ["stop_a.wav", "stop_b.wav", "stop_c.wav"]
        audio = {name: install.put_wav(name)[1] for name in names}
        # Far longer than the read limit: only the stop can end the wait.
        server.script({"delay": 600, "body": "OK\r\nslow\r\n", "times": len(names)})
        self.start_service(install)
        first = self.wait(lambda: server.records("upload"), "the first upload to arrive")[0]
        self.assertEqual(0, self.stop_timed(install), install.describe())

        (uploaded,) = harness.peers.uploaded_names(first)

        def upload_in_progress_interrupted():
            self.assertEqual([first["seq"]], [r["seq"] for r in server.records("upload")])
            stem = uploaded[: -len(".wav")]
            self.assertTrue(os.path.exists(install.outbox_path(uploaded)))
            self.assertFalse(os.path.exists(install.outbox_path(uploaded + ".sent")))
            self.assertFalse(os.path.exists(install.outbox_path(stem + ".err")))
            self.assertEqual([], install.files_under(install.sentfiles))
            interrupted = install.log_index(f"Uploading {uploaded}: interrupted by the service stop")
            self.assertGreaterEqual(interrupted, 0, install.describe())
            requested = install.log_index("Service termination requested", interrupted)
            self.assertEqual(interrupted + 1, requested, install.describe())
            self.assertEqual(-1, install.log_index(f"Uploading {uploaded}: OK"))

        def no_failure_reported():
            self.assertEqual(-1, install.log_index("An error ocurred in"), install.describe())
            self.assertEqual([], install.pending_reports())

        def other_files_left_alone():
            for name in names:
                if name != uploaded:
                    self.assertTrue(os.path.exists(install.outbox_path(name)), name)
                    self.assertFalse(os.path.exists(install.outbox_path(name + ".sent")), name)
                    self.assertEqual(-1, install.log_index(f"Uploading {name}:"), name)

        self.check_cases([("the upload in progress interrupted", upload_in_progress_interrupted),
                          ("no failure reported", no_failure_reported),
                          ("the other files were left alone", other_files_left_alone),
                          ("the session ended", lambda: self.check_session_ended(install))])

        # The first server still sleeps on the interrupted upload (PHP's
        # built-in server answers one request at a time): the next start
        # goes to a second one that answers at once.
        answering = self.start_refserver(name="answering")
        install.write_config([("serverurl", answering.url("/"))])
        self.start_service(install)
        self.wait(lambda: all(os.path.exists(install.sent_path(n + ".sent")) for n in names),
                  "every dictation delivered after the next start")
        self.assertEqual(0, install.stop(), install.describe())
        for name in names:
            with self.subTest("delivered at the next start", name=name):
                (record,) = answering.uploads_of(name)
                self.assertEqual(audio[name], answering.stored(record["files"][0]["stored"]))
                self.assertEqual([], [p for p in install.files_under(install.outbox) if name in p])

    def test_stop_while_the_heartbeat_waits_for_a_silent_server(self):
        """The heartbeat of the first pass waits for a server that takes the
        connection and never answers; a stop ends that wait at once."""
        server = self.start_silent_server()
        install = self.new_install([("serverurl", server.url("/")), ("debug", "T")])
        self.start_service(install)
        self.wait(lambda: any(b"heartbeat.php" in data for data in server.received()),
                  "the heartbeat to reach the silent server")
        self.assertEqual(0, self.stop_timed(install), install.describe())
        self.check_cases([
            # The heartbeat's failures are only traced: the trace names the stop.
            ("ended by the stop",
             lambda: self.assertGreaterEqual(install.log_index("[TCPDBG] Error EConnectionStopped:"), 0,
                                             install.describe())),
            ("no failure reported",
             lambda: self.assertEqual(-1, install.log_index("An error ocurred in"), install.describe())),
            ("the session ended", lambda: self.check_session_ended(install)),
        ])

    def stop_timed(self, install):
        """SIGTERM, then the exit code; the time to the exit is printed, and
        more than STOP_WAIT seconds fail the test."""
        started = time.monotonic()
        install.send_signal(signal.SIGTERM)
        code = install.wait_exit(STOP_WAIT)
        sys.stderr.write(f"\n{self._testMethodName}: exited {time.monotonic() - started:.2f} s after SIGTERM\n")
        return code

    def check_session_ended(self, install):
        log = install.log_lines()
        self.assertIn("[SESSION END", [line for line in log if line][-1])


if __name__ == "__main__":
    harness.main()
