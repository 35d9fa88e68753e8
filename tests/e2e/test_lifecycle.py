#!/usr/bin/env python3
"""Start and stop of the service: starts that must fail (one test per case),
a stop request while it is idle, and a stop request in the middle of an
upload cycle."""

import os
import signal

import harness
from harness import E2ETestCase

START_WAIT = 30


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
        server = self.start_refserver()
        install = self.new_install([("serverurl", server.url("/"))], server)
        names = ["stop_a.wav", "stop_b.wav", "stop_c.wav"]
        for name in names:
            install.put_wav(name)
        server.script({"delay": 5, "body": "OK\r\nslow\r\n", "times": len(names)})
        self.start_service(install)
        first = self.wait(lambda: server.records("upload"), "the first upload to arrive")[0]
        install.send_signal(signal.SIGTERM)
        self.assertEqual(0, install.wait_exit(60), install.describe())

        (uploaded,) = harness.peers.uploaded_names(first)

        def upload_in_progress_finished():
            self.assertEqual([first["seq"]], [r["seq"] for r in server.records("upload")])
            self.assertTrue(os.path.exists(install.sent_path(uploaded + ".sent")))
            done = install.log_index(f"Uploading {uploaded}: OK")
            self.assertGreaterEqual(done, 0, install.describe())
            requested = install.log_index("Service termination requested", done)
            self.assertGreater(requested, done, install.describe())

        def other_files_left_alone():
            for name in names:
                if name != uploaded:
                    self.assertTrue(os.path.exists(install.outbox_path(name)), name)
                    self.assertFalse(os.path.exists(install.outbox_path(name + ".sent")), name)
                    self.assertEqual(-1, install.log_index(f"Uploading {name}:"), name)

        def session_ended():
            log = install.log_lines()
            self.assertIn("[SESSION END", [line for line in log if line][-1])

        self.check_cases([("the upload in progress finished", upload_in_progress_finished),
                          ("the other files were left alone", other_files_left_alone),
                          ("the session ended", session_ended)])


if __name__ == "__main__":
    harness.main()
