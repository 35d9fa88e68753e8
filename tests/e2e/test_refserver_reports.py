#!/usr/bin/env python3
"""The reference server's update and error-report endpoints on their own
(no service), with requests laid out byte for byte as the service sends
them: the bare update POST and its scripted answers, the error report
upload and an error status for it."""

import socket

import harness
from harness import E2ETestCase

USER_AGENT = "Mozilla/3.0 (compatible; webupdate1thread; vodizedazadad2/3.0.28.0; d9)"
BOUNDARY = "0000ABCD_Synapse_boundary"


def send(port, request):
    """Sends the request bytes and returns (status line, body) of the answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(request)
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode("latin-1"), body


def update_check(port, query):
    """The update check's request: a POST without a body or its headers."""
    return (f"POST /webupdate.php3?{query} HTTP/1.0\r\n"
            f"Host: 127.0.0.1:{port}\r\n"
            f"User-Agent: {USER_AGENT}\r\n\r\n").encode("latin-1")


def error_report(port, report_id, content):
    """The uploader's request for one report file."""
    body = (f"--{BOUNDARY}\r\n"
            f'content-disposition: form-data; name="ERRORFILE"; filename="{report_id}.qberror"\r\n'
            "Content-Type: Application/octet-string\r\n\r\n").encode() + content + \
        f"\r\n--{BOUNDARY}--\r\n".encode()
    head = (f"POST /errorreport.php?id={report_id} HTTP/1.0\r\n"
            f"Host: 127.0.0.1:{port}\r\n"
            "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n")
    return head.encode() + body


class RefServerReportsTest(E2ETestCase):

    def test_update_check_request_and_scripted_answers(self):
        server = self.start_refserver()
        server.script(
            {"endpoint": "webupdate", "version": "3.1.0.0"},
            {"endpoint": "webupdate", "version": "3.1.0.0", "blocked": "1"},
            {"endpoint": "webupdate", "blocked": 1},
            {"endpoint": "webupdate", "status": 500, "body": "<html>down</html>"})
        query = "ck=123456&sys=Windows-XP-SP2-Professional&company=Lee-&-Co&un=vodizedazadad2"
        cases = [
            ("HTTP/1.0 200 OK", b"version=3.1.0.0\r\n"),
            ("HTTP/1.0 200 OK", b"version=3.1.0.0\r\nblocked=1\r\n"),
            ("HTTP/1.0 200 OK", b"blocked=1\r\n"),
            ("HTTP/1.0 500 Internal Server Error", b"<html>down</html>"),
            ("HTTP/1.0 200 OK", b"version=1.0.0.0\r\nblocked=0\r\n"),
        ]
        for status, body in cases:
            with self.subTest(body=body):
                self.assertEqual((status, body), send(server.port, update_check(server.port, query)))
        records = server.records("webupdate")
        self.assertEqual(len(cases), len(records))
        self.assertEqual([], server.pending_answers())
        record = records[0]
        self.assertEqual(("POST", "HTTP/1.0", query), (record["method"], record["protocol"], record["query"]))
        self.assertEqual([["Host", f"127.0.0.1:{server.port}"], ["User-Agent", USER_AGENT]], record["headers"])
        # The "&" inside the organisation splits the query at the server.
        self.assertEqual(["ck", "sys", "company", "-Co", "un"], [name for name, _ in record["get"]])

    def test_error_reports_are_kept_whatever_the_answer(self):
        server = self.start_refserver()
        server.script({"endpoint": "errorreport", "status": 500, "body": "failed"})
        report = b'<?xml version="1.0" encoding="iso-8859-1"?>\r\n<quorbelineErrorReport>\r\n' \
                 b"  <message>caf&#xE9;</message>\r\n</quorbelineErrorReport>\r\n"
        ids = ["err_vodizedazadad2_3.0.28.0_20261208.041502.1536",
               "err_vodizedazadad2_3.0.28.0_20261208.041502.1537"]
        answers = [send(server.port, error_report(server.port, report_id, report)) for report_id in ids]
        self.assertEqual([("HTTP/1.0 500 Internal Server Error", b"failed"), ("HTTP/1.0 200 OK", b"OK\r\n")],
                         answers)
        for report_id, record in zip(ids, server.records("errorreport")):
            with self.subTest(report_id=report_id):
                self.assertEqual([["id", report_id]], record["get"])
                (upload,) = record["files"]
                self.assertEqual(("ERRORFILE", f"{report_id}.qberror", "Application/octet-string", len(report)),
                                 (upload["field"], upload["name"], upload["type"], upload["size"]))
                self.assertEqual(report, server.stored(f"errorreports/{report_id}.qberror"))


if __name__ == "__main__":
    harness.main()
