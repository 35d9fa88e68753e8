#!/usr/bin/env python3
"""HTTPS through stunnel and uploads through tinyproxy. Several services run
side by side against the same peers, one per way of reaching the server."""

import os

import harness
from harness import E2ETestCase, certificate, header, receipt_lines

PROXY_USER, PROXY_PASSWORD = "proxyuser", "proxypass"


def setUpModule():
    harness.require_service()


class TlsAndProxyTest(E2ETestCase):

    def test_https_and_proxy(self):
        server = self.start_refserver()
        tunnel = self.start_stunnel(server.port)
        proxy = self.start_tinyproxy(PROXY_USER, PROXY_PASSWORD, [tunnel.port])
        cert = certificate()[0]
        via_proxy = [("proxyserver", "127.0.0.1"), ("proxyport", str(proxy.port)),
                     ("proxyuser", PROXY_USER), ("proxypass", PROXY_PASSWORD),
                     ("proxyuseauth", "T")]
        https = [("serverurl", tunnel.url("/")), ("debug", "T")]
        # name -> (settings, files to upload)
        runs = {
            "noverify": (https + [("tlsverify", "F")], ["tls_noverify.wav", "tls_close.wav"]),
            "cafile": (https + [("tlscafile", cert)], ["tls_cafile.wav"]),
            "connect": (https + [("tlscafile", cert)] + via_proxy, ["tls_proxy.wav"]),
            "plainproxy": ([("serverurl", server.url("/")), ("debug", "T")] + via_proxy,
                           ["plain_proxy.wav"]),
            "untrusted": (https, ["tls_untrusted.wav"]),
        }
        installs = {}
        for name, (settings, files) in runs.items():
            install = self.new_install(settings, server, name=name)
            for file_name in files:
                install.put_wav(file_name)
            installs[name] = install
        # Over HTTPS a connection closed without an answer is taken as an empty answer.
        server.script({"file": "tls_close.wav", "close": True})
        for install in installs.values():
            self.start_service(install)

        sent = [(i, f) for n, (_s, files) in runs.items() if n != "untrusted"
                for i, f in [(installs[n], f) for f in files]]
        self.wait(lambda: all(os.path.exists(i.sent_path(f + ".sent")) for i, f in sent),
                  "the uploads over every route")
        untrusted = installs["untrusted"]
        self.wait(lambda: os.path.exists(untrusted.outbox_path("tls_untrusted.err")),
                  "the upload to an untrusted server to fail")
        for name, install in installs.items():
            self.assertEqual(0, install.stop(), f"{name}\n{install.describe()}")

        for install, file_name in sent:
            with self.subTest(file_name):
                self.assertTrue(receipt_lines(install.sent_path(file_name + ".sent")))
                self.assertTrue(server.uploads_of(file_name))
        self.check_tls_records(server, tunnel)
        self.check_proxy(server, proxy, tunnel)
        self.check_closed_connection(installs["noverify"])
        # Verification is on by default: the self-signed server is refused.
        self.assertEqual([], server.uploads_of("tls_untrusted.wav"))
        self.assertTrue(os.path.exists(untrusted.outbox_path("tls_untrusted.wav")))
        self.assertFalse(os.path.exists(untrusted.outbox_path("tls_untrusted.wav.sent")))

    def check_tls_records(self, server, tunnel):
        for name in ("tls_noverify.wav", "tls_cafile.wav", "tls_proxy.wav"):
            record = server.uploads_of(name)[-1]
            # An https URL with its own port names that port in the Host line.
            self.assertEqual(f"127.0.0.1:{tunnel.port}", header(record, "Host"), name)
            self.assertIsNone(header(record, "Connection"), name)
            self.assertEqual("/svc.php/upload/audio", record["path"])

    def check_proxy(self, server, proxy, tunnel):
        log = proxy.log_text()
        self.assertIn(f"CONNECT 127.0.0.1:{tunnel.port}", log.replace("'", ""),
                      "the tunnel went through the proxy")
        (plain,) = server.uploads_of("plain_proxy.wav")
        self.assertIn("tinyproxy", header(plain, "Via") or "", "the plain upload went through the proxy")
        self.assertEqual(f"127.0.0.1:{server.port}", header(plain, "Host"))

    def check_closed_connection(self, install):
        at = install.log_index("EIdConnClosedGracefully detected:...")
        self.assertGreaterEqual(at, 0, install.describe())
        self.assertGreater(install.log_index("EIdConnClosedGracefully detected: OK", at), at)
        class_name, message, _response = harness.error_mark(install.sent_path("tls_close.err"))
        self.assertEqual("EAudioUploadError", class_name)
        self.assertEqual("Empty response from server", message)


if __name__ == "__main__":
    harness.main()
