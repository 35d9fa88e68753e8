#!/usr/bin/env python3
"""The bytes of the upload and heartbeat requests, captured raw by the
reference server: request line, header order, every part of the body. One
run of the service sends both; each is checked as a case of its own."""

import os
import re

import harness
from harness import E2ETestCase, basic_authorization, expected_pcname, product_version
from multipart import split_parts

USER, PASSWORD = "wire", "p@ss:word"
SIDECAR = ("<job><worktype>memo</worktype><priority></priority>"
           "<meta><dept>x &lt;y&gt;</dept></meta></job>")
BOUNDARY = re.compile(r"^-{8}\d{15}$")
STAMP14 = re.compile(r"^20\d{12}$")
UPLOAD_AGENT = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; KLDUploader)"
HEARTBEAT_AGENT = "Mozilla/3.0 (compatible; Indy Library)"


def setUpModule():
    harness.require_service()


def text_part(name, value):
    return ([f'Content-Disposition: form-data; name="{name}"'], value.encode())


class WireLayoutTest(E2ETestCase):

    def test_request_bytes(self):
        server = self.start_refserver(raw=True)
        install = self.new_install([
            ("serverurl", server.url("/app")),
            ("credentials", harness.encode_credentials(USER, PASSWORD)),
            ("priority", "7"),
        ], server)
        path, data = install.put_wav("a/b/wire.wav", frames=3000)
        install.put("a/b/wire.wav.meta", SIDECAR)
        install.put("a/b/wire.txt", "note")
        # The heartbeat's answer sets a cookie that later requests carry.
        server.script({"endpoint": "heartbeat", "headers": [["Set-Cookie", "sid=42; path=/"]],
                       "body": "OK\r\n"})
        self.start_service(install)
        self.wait_quietly(lambda: os.path.exists(install.sent_path("a/b/wire.wav.sent")),
                          "the upload")
        code = install.stop()

        self.check_cases([
            ("stopped", lambda: self.assertEqual(0, code, install.describe())),
            ("heartbeat", lambda: self.check_heartbeat(server, self.only(server, "heartbeat"),
                                                       install)),
            ("upload", lambda: self.check_upload(server, self.only(server, "upload"),
                                                 install.native_path(os.path.realpath(path)), data,
                                                 install)),
        ])

    def only(self, server, endpoint):
        records = server.records(endpoint)
        self.assertEqual(1, len(records), server.describe())
        return records[0]

    def check_head(self, server, record, path, agent, extra_headers):
        """Request line and headers, in order; returns the boundary."""
        self.assertEqual(("POST", path, "HTTP/1.0"),
                         (record["method"], record["uri"], record["protocol"]))
        names = [name for name, _ in record["headers"]]
        self.assertEqual(["Connection", "Content-Type", "Content-Length", "Host", "Accept",
                          "Accept-Encoding", "User-Agent", "Authorization"] + list(extra_headers),
                         names)
        headers = dict(record["headers"])
        content_type = headers["Content-Type"]
        self.assertTrue(content_type.startswith("multipart/form-data; boundary="), content_type)
        boundary = content_type.split("boundary=", 1)[1]
        self.assertRegex(boundary, BOUNDARY)
        expected = {
            "Connection": "keep-alive",
            "Content-Length": str(record["raw"]["size"]),
            "Host": f"127.0.0.1:{server.port}",
            "Accept": "text/html, */*",
            "Accept-Encoding": "identity",
            "User-Agent": agent,
            "Authorization": basic_authorization(USER, PASSWORD),
        }
        expected.update(extra_headers)
        self.assertEqual(expected, {k: v for k, v in headers.items() if k != "Content-Type"})
        return boundary

    def check_heartbeat(self, server, record, install):
        boundary = self.check_head(server, record, "/app/heartbeat.php", HEARTBEAT_AGENT, {})
        parts = split_parts(server.raw_body(record), boundary)
        line = (f"version={product_version()}&exe={install.exe_name}"
                f"&pcname={expected_pcname(install.windows)}")
        self.assertEqual([text_part("h0", line), text_part("hc", "1"), text_part("dummy", "x")],
                         [(p.header_lines, p.data) for p in parts])

    def check_upload(self, server, record, path, data, install):
        boundary = self.check_head(server, record, "/app/svc.php/upload/audio", UPLOAD_AGENT,
                                   {"Cookie": "sid=42"})
        body = server.raw_body(record)
        self.assertEqual(len(body), record["raw"]["size"])
        parts = split_parts(body, boundary)
        got = [(p.header_lines, p.data) for p in parts]
        self.assertEqual(11, len(got), got)
        stamp = parts[3].data.decode()
        self.assertRegex(stamp, STAMP14)
        file_part = ([f'Content-Disposition: form-data; name="file"; filename="{path}"',
                      "Content-Type: application/octet-stream",
                      "Content-Transfer-Encoding: binary"], data)
        expected = [
            text_part("MAX_FILE_SIZE", str(len(data) + 1000000)),
            file_part,
            text_part("dummy", "x"),
            text_part("_sendingpcdate", stamp),
            text_part("pcname", expected_pcname(install.windows)),
            text_part("worktype", "memo"),
            # An empty priority in the sidecar lets the configured one follow.
            text_part("priority", ""),
            text_part("meta[dept]", "x <y>"),
            text_part("priority", "7"),
            text_part("origfolder", "a\\b"),
            text_part("obs", "note\r\n"),
        ]
        self.assertEqual(expected, got)


if __name__ == "__main__":
    harness.main()
