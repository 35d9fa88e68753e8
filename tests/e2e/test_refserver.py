#!/usr/bin/env python3
"""The reference server and the harness's peers on their own, without the
service: what a request record holds, scripted answers, raw capture, and
the TLS and proxy routes the service tests rely on."""

import base64
import socket
import ssl

import harness
from harness import E2ETestCase, certificate, post_fields
from multipart import split_parts

BOUNDARY = "--------121226153000123"


def form(fields):
    """A multipart body: fields are (name, value) or (name, filename, bytes)."""
    body = b""
    for field in fields:
        body += f"--{BOUNDARY}\r\n".encode()
        if len(field) == 3:
            name, filename, data = field
            body += (f'Content-Disposition: form-data; name="{name}"; filename="{filename}"\r\n'
                     "Content-Type: application/octet-stream\r\n\r\n").encode() + data + b"\r\n"
        else:
            name, value = field
            body += f'Content-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode()
    return body + f"--{BOUNDARY}--\r\n".encode()


def exchange(port, path, body, extra=(), wrap=None, host="127.0.0.1"):
    """Sends one HTTP/1.0 POST and returns (status line, headers, body)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    if wrap is not None:
        sock = wrap(sock)
    head = [f"POST {path} HTTP/1.0", f"Host: {host}:{port}",
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}",
            f"Content-Length: {len(body)}", *extra]
    sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)
    return read_answer(sock)


def read_answer(sock):
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ssl.SSLError, ConnectionResetError):
        pass
    sock.close()
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    return lines[0], [line.split(": ", 1) for line in lines[1:] if line], body


def answer_header(headers, name):
    return [v for k, v in headers if k.lower() == name.lower()]


class RefServerTest(E2ETestCase):

    def test_record_of_an_upload(self):
        server = self.start_refserver()
        data = bytes(range(256)) * 10
        body = form([("MAX_FILE_SIZE", "1002560"), ("file", "/out/sub\\a.wav", data),
                     ("meta[dept]", "cardio"), ("priority", ""), ("priority", "5"),
                     ("origfolder", "sub\\x")])
        status, _headers, answer = exchange(server.port, "/app/svc.php/upload/audio", body,
                                            ["Cookie: sid=42"])
        self.assertEqual("HTTP/1.0 200 OK", status)
        (record,) = server.records()
        self.assertEqual("upload", record["endpoint"])
        self.assertEqual(f"OK\r\nJOB {record['seq']}\r\n".encode(), answer)
        self.assertEqual([["MAX_FILE_SIZE", "1002560"], ["meta[dept]", "cardio"],
                          ["priority", "5"], ["origfolder", "sub\\x"]], record["post"])
        (upload,) = record["files"]
        self.assertEqual(("file", "a.wav", "/out/sub\\a.wav", len(data)),
                         (upload["field"], upload["name"], upload["full_path"], upload["size"]))
        self.assertEqual(data, server.stored(upload["stored"]))
        self.assertEqual({"sid": "42"}, record["cookies"])
        self.assertEqual("HTTP/1.0", record["protocol"])
        self.assertEqual(["Host", "Content-Type", "Content-Length", "Cookie"],
                         [name for name, _ in record["headers"]])

    def test_scripted_answers(self):
        server = self.start_refserver()
        server.script(
            {"file": "b.wav", "body": "ERROR\r\nquota exceeded\r\n"},
            {"status": 200, "headers": [["Location", "http://127.0.0.1/x"],
                                        ["Set-Cookie", "a=1"], ["Set-Cookie", "b=2"]]},
            {"status": 500, "reason": "Internal Server Error", "body": "oops", "chunked": True},
            {"endpoint": "heartbeat", "status": 401, "body": "denied", "times": 2,
             "content_length": True})
        upload = "/svc.php/upload/audio"
        cases = [
            # (path, file name or None, status line, body, answer headers expected)
            (upload, "a.wav", "HTTP/1.0 200 OK", b"", {"Location": ["http://127.0.0.1/x"],
                                                      "Set-Cookie": ["a=1", "b=2"]}),
            (upload, "b.wav", "HTTP/1.0 200 OK", b"ERROR\r\nquota exceeded\r\n", {}),
            (upload, "c.wav", "HTTP/1.0 500 Internal Server Error",
             b"4\r\noops\r\n0\r\n\r\n", {"Transfer-Encoding": ["chunked"]}),
            ("/heartbeat.php", None, "HTTP/1.0 401 Unauthorized", b"denied",
             {"Content-Length": ["6"]}),
            ("/heartbeat.php", None, "HTTP/1.0 401 Unauthorized", b"denied", {}),
            ("/heartbeat.php", None, "HTTP/1.0 200 OK", b"OK\r\n", {}),
            (upload, "d.wav", "HTTP/1.0 200 OK", None, {}),
        ]
        for path, name, status, body, headers in cases:
            with self.subTest(path=path, name=name, status=status):
                fields = [("file", name, b"RIFF")] if name else [("h0", "x")]
                got_status, got_headers, got_body = exchange(server.port, path, form(fields))
                self.assertEqual(status, got_status)
                if body is not None:
                    self.assertEqual(body, got_body)
                for key, values in headers.items():
                    self.assertEqual(values, answer_header(got_headers, key))
        self.assertEqual([], server.pending_answers())

    def test_closed_without_answer_and_restarted(self):
        server = self.start_refserver()
        server.script({"delay": 0.5, "close": True})
        status, _headers, body = exchange(server.port, "/svc.php/upload/audio", form([("x", "1")]))
        self.assertEqual(("", b""), (status, body))
        self.wait(lambda: server.restarts >= 1 and harness.peers.port_answers(server.port),
                  "the server to be started again", timeout=15)
        status, _headers, _body = exchange(server.port, "/heartbeat.php", form([("h0", "x")]))
        self.assertEqual("HTTP/1.0 200 OK", status)

    def test_other_endpoints(self):
        server = self.start_refserver()
        report = b"<?xml version=\"1.0\"?>\r\n<quorbelineErrorReport/>\r\n"
        cases = [
            ("/webupdate.php3?ck=1&sys=Linux", b"", "webupdate", b"version=1.0.0.0\r\nblocked=0\r\n"),
            ("/errorreport.php?id=err_x", form([("ERRORFILE", "err_x.qberror", report)]),
             "errorreport", b"OK\r\n"),
            ("/app/svc.php/core", b"<soap/>", "core", None),
            ("/nothing.php", b"", "unknown", b"no such endpoint\r\n"),
        ]
        for path, body, endpoint, answer in cases:
            with self.subTest(path):
                _status, _headers, got = exchange(server.port, path, body)
                record = server.records()[-1]
                self.assertEqual(endpoint, record["endpoint"])
                if answer is not None:
                    self.assertEqual(answer, got)
        self.assertEqual(report, server.stored("errorreports/err_x.qberror"))
        self.assertEqual({"ck": "1", "sys": "Linux"}, dict(server.records("webupdate")[0]["get"]))

    def test_raw_capture(self):
        server = self.start_refserver(raw=True)
        body = form([("priority", ""), ("file", "C:\\out\\w.wav", b"\x00\r\n--x"), ("priority", "7")])
        exchange(server.port, "/svc.php/upload/audio", body)
        (record,) = server.records()
        self.assertEqual(body, server.raw_body(record))
        self.assertEqual(["C:\\out\\w.wav"], record["raw"]["filenames"])
        self.assertEqual([], record["post"])
        parts = split_parts(server.raw_body(record), BOUNDARY)
        self.assertEqual(["priority", "file", "priority"], [p.name for p in parts])
        self.assertEqual(b"\x00\r\n--x", parts[1].data)

    def test_tls_and_proxy_routes(self):
        server = self.start_refserver()
        tunnel = self.start_stunnel(server.port)
        proxy = self.start_tinyproxy("pu", "pp", [tunnel.port])
        context = ssl.create_default_context(cafile=certificate()[0])
        wrap = lambda sock: context.wrap_socket(sock, server_hostname="127.0.0.1")  # noqa: E731
        status, _h, body = exchange(tunnel.port, "/heartbeat.php", form([("h0", "tls")]), wrap=wrap)
        self.assertEqual(("HTTP/1.0 200 OK", b"OK\r\n"), (status, body))

        auth = "Proxy-Authorization: Basic " + base64.b64encode(b"pu:pp").decode()
        for credentials, expected in ((None, " 407 "), (auth, " 200 ")):
            with self.subTest(credentials=credentials):
                sock = socket.create_connection(("127.0.0.1", proxy.port), timeout=30)
                request = f"CONNECT 127.0.0.1:{tunnel.port} HTTP/1.0\r\n"
                if credentials:
                    request += credentials + "\r\n"
                sock.sendall((request + "\r\n").encode())
                answer = sock.recv(4096).decode("latin-1")
                self.assertIn(expected, answer.split("\r\n")[0])
                if credentials:
                    tls = context.wrap_socket(sock, server_hostname="127.0.0.1")
                    tls.sendall(b"POST /heartbeat.php HTTP/1.0\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                    self.assertTrue(read_answer(tls)[0].endswith(" 200 OK"))
                sock.close()
        fields = [post_fields(r).get("h0") for r in server.records("heartbeat")]
        self.assertEqual("tls", fields[0])


if __name__ == "__main__":
    harness.main()
