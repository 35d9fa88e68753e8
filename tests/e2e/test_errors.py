#!/usr/bin/env python3
"""Failed uploads in one run of the service: each file gets one failing
answer, must leave its .err mark, and must go through on a later cycle with
the mark moved along. The failures also produce error reports, which reach
the error-report endpoint. The files share the run (each failure and retry
takes two cycles); each is checked as a case of its own."""

import functools
import os

import harness
from harness import (E2ETestCase, basic_authorization, error_mark, header,
                     receipt_lines)

USER, PASSWORD = "typist", "pa ss"
HTTP_ERROR = "EIdHTTPProtocolException"
AUDIO_ERROR = "EAudioUploadError"


def failures(server):
    """(file, scripted answer, expected class or None, message start or text
    contained, expected start of the recorded response or None)."""
    return [
        ("err_text.wav", {"body": "ERROR\r\nquota exceeded\r\n"},
         AUDIO_ERROR, ("equals", "quota exceeded"), "ERROR\r\nquota exceeded"),
        ("err_bare.wav", {"body": "ERROR"},
         AUDIO_ERROR, ("equals", "Unspecified server side ERROR ocurred"), "ERROR"),
        ("err_lower.wav", {"body": "ok\r\n"},
         AUDIO_ERROR, ("starts", "Unrecognized response from server:\rok"), "ok"),
        ("err_empty.wav", {"body": ""},
         AUDIO_ERROR, ("equals", "Empty response from server"), None),
        ("err_500.wav", {"status": 500, "body": "oops"},
         HTTP_ERROR, ("contains", "500"), None),
        ("err_302.wav", {"status": 302, "headers": [["Location", server.url("/elsewhere")]],
                         "body": "moved"},
         HTTP_ERROR, ("contains", "302"), None),
        ("err_loc200.wav", {"status": 200, "headers": [["Location", server.url("/elsewhere")]],
                            "body": "OK"},
         HTTP_ERROR, ("contains", "200"), None),
        # A 401 is an error status even with a user name and password
        # configured, also when its page reads like an acceptance.
        ("err_401.wav", {"status": 401, "body": "OK\r\nlogin required\r\n"},
         HTTP_ERROR, ("contains", "401"), None),
        # Over plain HTTP a connection closed without an answer is not tolerated.
        ("err_close.wav", {"close": True}, None, None, None),
    ]


def setUpModule():
    harness.require_service()


class ErrorRunTest(E2ETestCase):

    def test_failures_leave_marks_and_are_retried(self):
        server = self.start_refserver()
        install = self.new_install([
            ("serverurl", server.url("/")),
            ("credentials", harness.encode_credentials(USER, PASSWORD)),
        ], server)
        cases = failures(server)
        for name, answer, *_ in cases:
            install.put_wav(name)
            server.script(dict(answer, file=name))
        self.start_service(install)

        self.wait_quietly(lambda: all(os.path.exists(install.sent_path(c[0] + ".sent"))
                                      for c in cases),
                          "every file to go through after its failure")
        self.wait_quietly(lambda: server.records("errorreport"), "an error report at the server")
        code = install.stop()

        checks = [
            ("stopped", lambda: self.assertEqual(0, code, install.describe())),
            ("every scripted failure served",
             lambda: self.assertEqual([], server.pending_answers(), server.describe())),
            ("server started again after the closed connection",
             lambda: self.assertGreaterEqual(server.restarts, 1)),
        ]
        for name, _answer, *expected in cases:
            checks.append((name, functools.partial(self.check_retried, server, install, name,
                                                   *expected)))
        checks += [
            ("error reports", lambda: self.check_error_reports(server, install)),
            ("no closed-connection exception over plain HTTP",
             lambda: self.assertEqual(-1, install.log_index("EIdConnClosedGracefully detected"))),
        ]
        self.check_cases(checks)

    def check_retried(self, server, install, name, class_name, message, response):
        stem = name[: -len(".wav")]
        self.assertEqual([], [p for p in install.files_under(install.outbox) if p.startswith(stem)])
        self.assertTrue(receipt_lines(install.sent_path(name + ".sent")))
        self.assertGreaterEqual(len(server.uploads_of(name)), 2, server.describe())
        # The mark of the failure travels with the file into the sent folder.
        got_class, got_message, got_response = error_mark(install.sent_path(stem + ".err"))
        if class_name is not None:
            self.assertEqual(class_name, got_class)
        else:
            self.assertTrue(got_class.startswith("E"), got_class)
        if message is not None:
            how, text = message
            check = {"equals": got_message == text, "starts": got_message.startswith(text),
                     "contains": text in got_message}[how]
            self.assertTrue(check, f"message {got_message!r} does not {how} {text!r}")
        if response is not None:
            self.assertTrue(got_response.startswith(response), repr(got_response))
        for record in server.uploads_of(name):
            self.assertEqual(basic_authorization(USER, PASSWORD), header(record, "Authorization"))
        path = install.native_path(os.path.realpath(install.outbox_path(name)))
        failed = install.log_index("Uploading:" + path)
        self.assertGreaterEqual(failed, 0, f"no exception block for {path}")
        # The cycle's closing line follows a failed upload all the same.
        self.assertGreater(install.log_index(f"Uploading {name}: OK", failed), failed)

    def check_error_reports(self, server, install):
        """Every failed upload wrote one report. The reports written while an
        uploader was running wait in logs/ for the next start; every other
        one reached the server and left logs/."""
        records = server.records("errorreport")
        self.assertTrue(records, server.describe())
        sent = []
        for record in records:
            (report,) = record["files"]
            report_id = dict(record["get"])["id"]
            self.assertEqual("ERRORFILE", report["field"])
            self.assertEqual(report_id + ".qberror", report["name"])
            self.assertEqual("Mozilla/4.0 (compatible; Synapse)", header(record, "User-Agent"))
            self.assertIn(b"Uploading:", server.stored(report["stored"]))
            sent.append(report["name"])
        pending = install.pending_reports()
        self.assertEqual(len(sent), len(set(sent)), sent)
        self.assertEqual(set(), set(sent) & set(pending))
        failed = sum(line.startswith("An error ocurred in: Uploading:") for line in install.log_lines())
        self.assertEqual(failed, len(sent) + len(pending), (sent, pending))


if __name__ == "__main__":
    harness.main()
