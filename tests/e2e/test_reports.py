#!/usr/bin/env python3
"""Error reports of the running service: a dictation that the server
refuses produces a report file, the uploader posts it to the error report
server (captured byte for byte) and the file leaves logs/ whatever the
answer's status; a report that cannot be sent stays for the next start; a
stop while the report and the update check wait for a silent server ends
the process cleanly and keeps the report.

The service runs under libfaketime with its wall clock sped up, so upload
cycles (and the first update check) come quickly."""

import os
import pwd
import re

import harness
import service
from harness import E2ETestCase, product_version

SPEED = 60
PASSWORD, PROXY_PASSWORD = "pw-Secret-4711", "proxy-Secret-0815"
REFUSED = "refused.wav"
REFUSAL = {"file": REFUSED, "body": "ERROR\r\nquota exceeded\r\n"}
REPORT_ID = re.compile(r"^err_vodizedazadad2_(?P<version>[^_]+)_\d{8}\.\d{6}\.(?P<suffix>\d{4})$")
BOUNDARY = re.compile(r"^(?P<number>[0-9A-F]{8})_Synapse_boundary$")
BUILDER_SETTINGS = "MG, Asrt, DbgInf, ImpDat, LngStr, IoChk, LocSym, Opt, OpenStr, VarStrChk, ExtSyn"


def setUpModule():
    harness.require_service()


def settings(server):
    return [("serverurl", server.url("/")), ("username", "typist"), ("password", PASSWORD),
            ("proxyport", "3128"), ("proxypass", PROXY_PASSWORD), ("priority", "2")]


def logs_entries(install):
    logs = os.path.dirname(install.log_path)
    return sorted(os.listdir(logs)) if os.path.isdir(logs) else []


def computer_name():
    return service.computer_name(harness.windows())


class Nowhere:
    """A port of 127.0.0.1 where nothing listens, as a server address."""

    def __init__(self):
        self.port = harness.peers.free_port()

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}{path}"


def element(depth, name, content):
    """One line of the report as the document rules write it."""
    indent = "  " * depth
    return f"{indent}<{name}/>" if content == "" else f"{indent}<{name}>{content}</{name}>"


class ErrorReportTest(E2ETestCase):

    def start_refusing_service(self, reports, answer=None):
        """A service whose one dictation the server refuses; reports go to
        `reports`."""
        server = self.start_refserver()
        server.script(REFUSAL)
        if answer is not None:
            reports.script(answer)
        self.settings = settings(server)
        install = self.new_install(self.settings, server, reports=reports,
                                   env=harness.faster_clock(SPEED))
        install.put_wav(REFUSED)
        self.start_service(install)
        return server, install

    def test_refused_dictation_reaches_the_report_server(self):
        """One run: the report of the refused upload, captured raw, answered
        with an error status, and what is left in logs/ afterwards."""
        reports = self.start_refserver(raw=True, name="reports")
        _server, install = self.start_refusing_service(
            reports, {"endpoint": "errorreport", "status": 500, "body": "failed"})
        records = self.wait_quietly(lambda: reports.records("errorreport"), "the error report")
        self.wait_quietly(lambda: os.path.exists(install.sent_path(REFUSED + ".sent")),
                          "the refused dictation to go through later")
        self.wait_quietly(lambda: not install.pending_reports(), "the report to leave logs/")
        code = install.stop()
        record = records[0] if records else None
        body = reports.raw_body(record) if record else b""
        path = install.native_path(os.path.realpath(install.outbox_path(REFUSED)))

        self.check_cases([
            ("stopped", lambda: self.assertEqual(0, code, install.describe())),
            ("one report, answered 500", lambda: self.assertEqual(
                [500], [r["answer"]["status"] for r in reports.records("errorreport")])),
            ("request line", lambda: self.check_request_line(record)),
            ("head order and values", lambda: self.check_head(record, reports, body)),
            ("the one part", lambda: self.check_part(record, body)),
            ("the document", lambda: self.check_document(record, body, path)),
            ("the file left logs/ despite the error status",
             lambda: self.assertEqual([], install.pending_reports(), logs_entries(install))),
            ("nothing half-written left in logs/",
             lambda: self.assertEqual([], [n for n in logs_entries(install) if n.endswith(".tmp")])),
        ])

    def report_id(self, record):
        self.assertIsNotNone(record, "no report arrived")
        path, _, report_id = record["uri"].partition("?id=")
        self.assertEqual("/errorreport.php", path)
        return report_id

    def check_request_line(self, record):
        report_id = self.report_id(record)
        self.assertEqual(("POST", "HTTP/1.0"), (record["method"], record["protocol"]))
        match = REPORT_ID.match(report_id)
        self.assertIsNotNone(match, report_id)
        self.assertEqual(product_version(), match["version"])
        self.assertTrue(1024 <= int(match["suffix"]) <= 2047, report_id)

    def boundary(self, record):
        self.assertIsNotNone(record, "no report arrived")
        content_type = dict(record["headers"]).get("Content-Type", "")
        prefix = "multipart/form-data; boundary="
        self.assertTrue(content_type.startswith(prefix), content_type)
        return content_type[len(prefix):]

    def check_head(self, record, reports, body):
        boundary = self.boundary(record)
        self.assertEqual([["Host", f"127.0.0.1:{reports.port}"],
                          ["User-Agent", "Mozilla/4.0 (compatible; Synapse)"],
                          ["Content-Type", "multipart/form-data; boundary=" + boundary],
                          ["Content-Length", str(len(body))]], record["headers"])
        match = BOUNDARY.match(boundary)
        self.assertIsNotNone(match, boundary)
        self.assertLess(int(match["number"], 16), 2147483647)

    def check_part(self, record, body):
        report_id, boundary = self.report_id(record), self.boundary(record)
        head = ("--" + boundary + "\r\n"
                f'content-disposition: form-data; name="ERRORFILE"; filename="{report_id}.qberror"\r\n'
                "Content-Type: Application/octet-string\r\n\r\n").encode()
        tail = ("\r\n--" + boundary + "--\r\n").encode()
        self.assertTrue(body.startswith(head), body[:200])
        self.assertTrue(body.endswith(tail), body[-80:])
        self.assertTrue(body[len(head):-len(tail)].startswith(b"<?xml "))

    def check_document(self, record, body, path):
        report_id = self.report_id(record)
        document = body[body.index(b"<?xml "):body.rindex(b"\r\n--")]
        self.assertTrue(all(byte < 0x80 for byte in document), "only 7-bit bytes")
        self.assertTrue(document.endswith(b"\r\n"))
        self.assertNotIn(b"\n", document.replace(b"\r\n", b""), "every line ends in CR LF")
        for secret in (PASSWORD, PROXY_PASSWORD):
            self.assertNotIn(secret.encode(), body)
        lines = document.decode("ascii").split("\r\n")[:-1]
        expected = [
            '<?xml version="1.0" encoding="iso-8859-1"?>',
            "<quorbelineErrorReport>",
            element(1, "message", "quota exceeded"),
            element(1, "class", "EAudioUploadError"),
            element(1, "comment", "Uploading:" + path),
            element(1, "error-uniqueid", report_id),
            "  <appid>",
            element(2, "appid", "???"),
            element(2, "apprel", ""),
            element(2, "version", product_version()),
            element(2, "exename", "klduploader.exe" if harness.windows() else "klduploader"),
            element(2, "serial", ""),
            element(2, "areq", ""),
            element(2, "ws1id", "vodizedazadad2"),
            "  </appid>",
            "  <misc>",
            element(2, "builderversion", "17.0"),
            element(2, "builderplatform", "WIN32/x86"),
            element(2, "buildersettings", BUILDER_SETTINGS),
        ]
        # Every setting but the two passwords, in the file's order.
        expected += [element(2, "config-" + name, value) for name, value in self.settings
                     if name not in ("password", "proxypass")]
        self.assertEqual(expected, lines[:len(expected)])
        rest = lines[len(expected):]
        self.assertEqual("  </misc>", rest[0], rest)
        self.assertEqual("  <windows>", rest[1], rest)
        windows = rest[2:8]
        names = [re.match(r"^    <([a-z]+)(?:/>|>.*</\1>)$", line) for line in windows]
        self.assertTrue(all(names), windows)
        self.assertEqual(["version", "rcompany", "ruser", "pc", "un", "biosname"],
                         [m[1] for m in names])
        self.assertEqual(element(2, "pc", computer_name()), windows[3])
        self.assertEqual(element(2, "un", pwd.getpwuid(os.geteuid()).pw_name), windows[4])
        self.assertEqual(["  </windows>", "</quorbelineErrorReport>"], rest[8:])

    def test_unreachable_server_keeps_the_report_for_the_next_start(self):
        """Two runs of one install: the first cannot reach the report server
        and keeps the report; the second sends it as it starts."""
        _server, install = self.start_refusing_service(Nowhere())
        self.wait(lambda: install.pending_reports(), "a report in logs/")
        kept = install.pending_reports()
        self.wait(lambda: os.path.exists(install.sent_path(REFUSED + ".sent")),
                  "the refused dictation to go through later")
        first_code = install.stop()

        reports = self.start_refserver(raw=True, name="reports")
        install.env["KLD_ERRORREPORT_URL"] = reports.url("/errorreport.php?id=")
        self.start_service(install)
        self.wait_quietly(lambda: not install.pending_reports(), "the kept report to be sent")
        second_code = install.stop()
        sent = [record["uri"].partition("?id=")[2] + ".qberror" for record in reports.records("errorreport")]

        self.check_cases([
            ("first run kept one report", lambda: self.assertEqual(1, len(kept), kept)),
            ("first run stopped cleanly", lambda: self.assertEqual(0, first_code)),
            ("second start sent it", lambda: self.assertEqual(kept, sent, reports.describe())),
            ("and it left logs/", lambda: self.assertEqual([], install.pending_reports())),
            ("second run stopped cleanly", lambda: self.assertEqual(0, second_code)),
        ])

    def test_stop_while_waiting_for_silent_servers(self):
        """The report and the update check both wait for a server that never
        answers; a stop ends the process all the same, and the report whose
        upload was cut short stays."""
        silent = self.start_silent_server()
        server = self.start_refserver()
        server.script(REFUSAL)
        install = self.new_install(settings(server), silent,
                                   env=harness.faketime_environment(600))
        install.put_wav(REFUSED)
        self.start_service(install)

        def both_waiting():
            received = silent.received()
            return (any(data.startswith(b"POST /errorreport.php?id=") for data in received)
                    and any(data.startswith(b"POST /webupdate.php3?") for data in received))
        self.wait(both_waiting, "the report and the update check at the silent server")
        kept = install.pending_reports()
        # A stop that waited for the silent server would run into the 90 s
        # read limit; the guard below is far shorter than that.
        code = install.stop(timeout=30)
        log = install.log_lines()

        self.check_cases([
            ("exit status 0", lambda: self.assertEqual(0, code, install.describe())),
            ("end marker", lambda: self.assertIn("[SESSION END", [line for line in log if line][-1])),
            ("no crash", lambda: self.assertEqual("", install.output().strip())),
            ("the cut-short report stayed",
             lambda: self.assertTrue(kept and set(kept) <= set(install.pending_reports()),
                                     (kept, logs_entries(install)))),
        ])


if __name__ == "__main__":
    harness.main()
