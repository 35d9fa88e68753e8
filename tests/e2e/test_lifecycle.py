#!/usr/bin/env python3
"""Start and stop of the service: a start that must fail, a stop request
while it is idle, and a stop request in the middle of an upload cycle."""

import os
import signal

import harness
from harness import E2ETestCase

START_WAIT = 30


def setUpModule():
    harness.require_service()


class LifecycleTest(E2ETestCase):

    def test_start_fails_without_server_address(self):
        cases = [
            ("empty serverurl", [("serverurl", ""), ("debug", "F")]),
            ("no serverurl element", [("priority", "3")]),
            ("no configuration file", None),
        ]
        for label, settings in cases:
            with self.subTest(label):
                install = self.new_install(settings, name=label.replace(" ", "_"))
                self.start_service(install)
                code = install.wait_exit(START_WAIT)
                self.assertNotEqual(0, code, install.describe())
                self.assertGreaterEqual(install.log_index("Service start result=0"), 0,
                                        install.describe())
                self.assertGreaterEqual(install.log_index("Invalid server address"), 0)
                self.assertEqual(-1, install.log_index("Service start result=1"))

    def test_idle_stop_and_folders(self):
        server = self.start_refserver()
        install = self.new_install([("serverurl", server.url("/"))], server)
        self.start_service(install)
        install.wait_log("Service start result=1", START_WAIT)
        self.wait(lambda: server.records("heartbeat"), "the first heartbeat")
        outbox = os.path.realpath(install.outbox) + "/"
        sentfiles = os.path.realpath(install.sentfiles) + "/"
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
        self.assertEqual([first["seq"]], [r["seq"] for r in server.records("upload")])
        self.assertTrue(os.path.exists(install.sent_path(uploaded + ".sent")))
        done = install.log_index(f"Uploading {uploaded}: OK")
        self.assertGreaterEqual(done, 0, install.describe())
        requested = install.log_index("Service termination requested", done)
        self.assertGreater(requested, done, install.describe())
        for name in names:
            if name != uploaded:
                self.assertTrue(os.path.exists(install.outbox_path(name)), name)
                self.assertFalse(os.path.exists(install.outbox_path(name + ".sent")), name)
                self.assertEqual(-1, install.log_index(f"Uploading {name}:"), name)
        log = install.log_lines()
        self.assertIn("[SESSION END", [line for line in log if line][-1])


if __name__ == "__main__":
    harness.main()
