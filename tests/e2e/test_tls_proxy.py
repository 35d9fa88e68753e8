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
            "badproxy": (https + [("tlscafile", cert)] + via_proxy[:3]
                         + [("proxypass", "wrong"), ("proxyuseauth", "T")], ["bad_proxy.wav"]),
        }
        refused = {"untrusted": "tls_untrusted", "badproxy": "bad_proxy"}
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

        sent = [(installs[n], f) for n, (_s, files) in runs.items() if n not in refused
                for f in files]
        self.wait(lambda: all(os.path.exists(i.sent_path(f + ".sent")) for i, f in sent),
                  "the uploads over every route")
        self.wait(lambda: all(os.path.exists(installs[n].outbox_path(stem + ".err"))
                              for n, stem in refused.items()),
                  "the uploads to an untrusted server and through a refusing proxy to fail")
        for name, install in installs.items():
            self.assertEqual(0, install.stop(), f"{name}\n{install.describe()}")

        for install, file_name in sent:
            with self.subTest(file_name):
                self.assertTrue(receipt_lines(install.sent_path(file_name + ".sent")))
                self.assertTrue(server.uploads_of(file_name))
        self.check_tls_records(server, tunnel)
        self.check_proxy(server, proxy, tunnel)
        self.check_closed_connection(installs["noverify"])
        self.check_traces(installs, proxy, tunnel)
        # Verification is on by default: the self-signed server is refused;
        # and a proxy that refuses the password opens no tunnel.
        for name, stem in refused.items():
            install = installs[name]
            self.assertEqual([], server.uploads_of(stem + ".wav"))
            self.assertTrue(os.path.exists(install.outbox_path(stem + ".wav")))
            self.assertFalse(os.path.exists(install.outbox_path(stem + ".wav.sent")))
        class_name, message, _ = harness.error_mark(installs["badproxy"].outbox_path("bad_proxy.err"))
        self.assertEqual("EIdHTTPProtocolException", class_name)
        self.assertIn("401", message)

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

    def check_traces(self, installs, proxy, tunnel):
        svc = tunnel.url("/svc.php/")
        expected = {
            "cafile": f"[TCPDBG] new: {svc} (with SSL) ",
            "connect": (f"[TCPDBG] new: {svc} (with SSL)  (proxy: [{PROXY_USER}:{PROXY_PASSWORD}"
                        f"@127.0.0.1:{proxy.port}] with BasicAuth)"),
        }
        for name, line in expected.items():
            self.assertIn(line, installs[name].log_lines(), name)

    def check_closed_connection(self, install):
        at = install.log_index("EIdConnClosedGracefully detected:...")
        self.assertGreaterEqual(at, 0, install.describe())
        self.assertGreater(install.log_index("EIdConnClosedGracefully detected: OK", at), at)
        class_name, message, _response = harness.error_mark(install.sent_path("tls_close.err"))
        self.assertEqual("EAudioUploadError", class_name)
        self.assertEqual("Empty response from server", message)


if __name__ == "__main__":
    harness.main()
