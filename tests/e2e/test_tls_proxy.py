#!/usr/bin/env python3
"""HTTPS through stunnel and uploads through tinyproxy. Several services run
side by side against the same peers, one per way of reaching the server (a
route); each route is checked as a case of its own."""

import os

import harness
from harness import E2ETestCase, certificate, header, receipt_lines

# Passwords that no other text of a log or a report can hold by chance.
PROXY_USER, PROXY_PASSWORD = "proxyuser", "pr0xy-pa55"
WRONG_PROXY_PASSWORD = "wr0ng-pa55"


def setUpModule():
    harness.require_service()


class TlsAndProxyTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.server = self.start_refserver()
        self.tunnel = self.start_stunnel(self.server.port)
        self.proxy = self.start_tinyproxy(PROXY_USER, PROXY_PASSWORD, [self.tunnel.port])
        self.cert = harness.native_path(certificate()[0])
        self.via_proxy = [("proxyserver", "127.0.0.1"), ("proxyport", str(self.proxy.port)),
                          ("proxyuser", PROXY_USER), ("proxypass", PROXY_PASSWORD),
                          ("proxyuseauth", "T")]
        self.https = [("serverurl", self.tunnel.url("/")), ("debug", "T")]

    def test_routes(self):
        """HTTPS with verification off (and a connection closed without an
        answer), with an own CA file, and with the default verification that
        refuses the self-signed server; CONNECT through the proxy to the HTTPS
        server, plain HTTP through the proxy, and a proxy that refuses the
        password. The six services share one run: apart, each would take a
        run of its own."""
        self.run_routes({
            "noverify": (self.https + [("tlsverify", "F")], ["tls_noverify.wav", "tls_close.wav"]),
            "cafile": (self.https + [("tlscafile", self.cert)], ["tls_cafile.wav"]),
            "untrusted": (self.https, ["tls_untrusted.wav"]),
            "connect": (self.https + [("tlscafile", self.cert)] + self.via_proxy,
                        ["tls_proxy.wav"]),
            "plainproxy": ([("serverurl", self.server.url("/")), ("debug", "T")] + self.via_proxy,
                           ["plain_proxy.wav"]),
            "badproxy": (self.https + [("tlscafile", self.cert)] + self.via_proxy[:3]
                         + [("proxypass", WRONG_PROXY_PASSWORD), ("proxyuseauth", "T")], ["bad_proxy.wav"]),
        })

    # Routes whose one file must not reach the server: route -> file stem.
    REFUSED = {"untrusted": "tls_untrusted", "badproxy": "bad_proxy"}

    def run_routes(self, routes):
        """routes: name -> (settings, files to upload). One service per route,
        all running at once; then each route's checks as a subtest."""
        server = self.server
        installs = {}
        for name, (settings, files) in routes.items():
            install = self.new_install(settings, server, name=name)
            for file_name in files:
                install.put_wav(file_name)
            installs[name] = install
        # Over HTTPS a connection closed without an answer is taken as an empty answer.
        server.script({"file": "tls_close.wav", "close": True})
        for install in installs.values():
            self.start_service(install)

        sent = [(installs[n], f) for n, (_s, files) in routes.items() if n not in self.REFUSED
                for f in files]
        refused = self.REFUSED
        self.wait_quietly(lambda: all(os.path.exists(i.sent_path(f + ".sent")) for i, f in sent),
                          "the uploads over every route")
        self.wait_quietly(lambda: all(os.path.exists(installs[n].outbox_path(stem + ".err"))
                                      for n, stem in refused.items()),
                          "the refused uploads to fail")
        codes = {name: install.stop() for name, install in installs.items()}

        checks = []
        for name, (_settings, files) in routes.items():
            install = installs[name]
            checks.append((f"{name}: stopped",
                           lambda n=name, i=install: self.assertEqual(0, codes[n], i.describe())))
            if name in refused:
                checks.append((f"{name}: refused",
                               lambda i=install, stem=refused[name]: self.check_refused(i, stem)))
            else:
                for file_name in files:
                    checks.append((f"{name}: {file_name}",
                                   lambda i=install, f=file_name: self.check_sent(i, f)))
            checks += [(f"{name}: {label}", check)
                       for label, check in self.route_checks(name, install)]
        self.check_cases(checks)

    def route_checks(self, name, install):
        """The (label, check) pairs that a route has beyond its files."""
        server, tunnel, proxy = self.server, self.tunnel, self.proxy
        svc = tunnel.url("/svc.php/")
        return {
            "noverify": [
                ("request", lambda: self.check_tls_record("tls_noverify.wav")),
                ("closed connection", lambda: self.check_closed_connection(install)),
            ],
            "cafile": [
                ("request", lambda: self.check_tls_record("tls_cafile.wav")),
                ("trace", lambda: self.assertIn(f"[TCPDBG] new: {svc} (with SSL) ",
                                                install.log_lines())),
            ],
            "connect": [
                ("request", lambda: self.check_tls_record("tls_proxy.wav")),
                ("tunnel through the proxy", lambda: self.assertIn(
                    f"CONNECT 127.0.0.1:{tunnel.port}", proxy.log_text().replace("'", ""),
                    "the tunnel went through the proxy")),
                ("trace", lambda: self.assertIn(
                    f"[TCPDBG] new: {svc} (with SSL)  (proxy: [{PROXY_USER}:***"
                    f"@127.0.0.1:{proxy.port}] with BasicAuth)", install.log_lines())),
                ("password kept out", lambda: self.check_password_kept_out(install, PROXY_PASSWORD)),
            ],
            "plainproxy": [
                ("request", lambda: self.check_plain_proxy_record()),
                ("password kept out", lambda: self.check_password_kept_out(install, PROXY_PASSWORD)),
            ],
            "untrusted": [],
            "badproxy": [
                ("error mark", lambda: self.check_proxy_refusal(install)),
                ("password kept out",
                 lambda: self.check_password_kept_out(install, WRONG_PROXY_PASSWORD)),
            ],
        }[name]

    # --- checks -----------------------------------------------------------

    def check_sent(self, install, file_name):
        self.assertTrue(receipt_lines(install.sent_path(file_name + ".sent")))
        self.assertTrue(self.server.uploads_of(file_name), self.server.describe())

    def check_password_kept_out(self, install, password):
        """The proxy password is in no file of the logs folder (session log,
        error reports) and in no error report the server received."""
        secret = password.encode()
        logs = os.path.dirname(install.log_path)
        self.assertIn(b"[TCPDBG] new: ", install.log_bytes())
        self.assertEqual([], [name for name in os.listdir(logs)
                              if secret in harness.read_bytes(os.path.join(logs, name))])
        reports = [part["stored"] for record in self.server.records("errorreport")
                   for part in record["files"]]
        self.assertEqual([], [r for r in reports if secret in self.server.stored(r)])

    def check_refused(self, install, stem):
        # Verification is on by default: the self-signed server is refused;
        # and a proxy that refuses the password opens no tunnel.
        self.assertEqual([], self.server.uploads_of(stem + ".wav"))
        self.assertTrue(os.path.exists(install.outbox_path(stem + ".wav")))
        self.assertFalse(os.path.exists(install.outbox_path(stem + ".wav.sent")))
        self.assertTrue(os.path.exists(install.outbox_path(stem + ".err")), install.describe())

    def check_tls_record(self, name):
        records = self.server.uploads_of(name)
        self.assertTrue(records, self.server.describe())
        record = records[-1]
        # An https URL with its own port names that port in the Host line.
        self.assertEqual(f"127.0.0.1:{self.tunnel.port}", header(record, "Host"), name)
        self.assertIsNone(header(record, "Connection"), name)
        self.assertEqual("/svc.php/upload/audio", record["path"])

    def check_plain_proxy_record(self):
        (plain,) = self.server.uploads_of("plain_proxy.wav")
        self.assertIn("tinyproxy", header(plain, "Via") or "", "the plain upload went through the proxy")
        self.assertEqual(f"127.0.0.1:{self.server.port}", header(plain, "Host"))

    def check_closed_connection(self, install):
        at = install.log_index("EIdConnClosedGracefully detected:...")
        self.assertGreaterEqual(at, 0, install.describe())
        self.assertGreater(install.log_index("EIdConnClosedGracefully detected: OK", at), at)
        class_name, message, _response = harness.error_mark(install.sent_path("tls_close.err"))
        self.assertEqual("EAudioUploadError", class_name)
        self.assertEqual("Empty response from server", message)

    def check_proxy_refusal(self, install):
        class_name, message, _ = harness.error_mark(install.outbox_path("bad_proxy.err"))
        self.assertEqual("EIdHTTPProtocolException", class_name)
        self.assertIn("401", message)


if __name__ == "__main__":
    harness.main()
