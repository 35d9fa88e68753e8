#!/usr/bin/env python3
"""`klduploader --check` as an administrator runs it: the real binary from
an install folder against the reference server's core service (PHP's own
SOAP extension), stunnel4 and tinyproxy. Each case is a run of its own and
checks the exit status, the line that names the failure and the verdict,
and that the check left no session log and nothing in the folders. One test
checks the exact bytes of the SOAP request, captured raw."""

import os
import re
import xml.etree.ElementTree as ET

import harness
from harness import E2ETestCase, basic_authorization, certificate, encode_credentials, header

VERSION = "7.4.1.2 (reference)"
USER, PASSWORD = "checker", "p@ss:word"
PROXY_USER, PROXY_PASSWORD = "proxyuser", "proxypass"

OK, SERVER_UNAVAILABLE, CONFIG_UNUSABLE = 0, 69, 78
VERDICTS = {
    OK: "Verdict: OK, this installation can work (exit status 0)",
    SERVER_UNAVAILABLE: "Verdict: FAILED, the server cannot be reached or answers with an error "
                        "(exit status 69)",
    CONFIG_UNUSABLE: "Verdict: FAILED, the configuration is unusable (exit status 78)",
}

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP_ENC = "http://schemas.xmlsoap.org/soap/encoding/"
SERVICE_NS = "urn:lorvaServiceLib-coreService"
GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")


class CheckTest(E2ETestCase):

    # --- running the check --------------------------------------------------

    def check(self, settings, switch="--check", name="install"):
        """Runs the check of a fresh install; returns (install, exit status,
        output lines). settings None: no configuration file; a str: the
        file's text as it is."""
        install = self.new_install(settings if not isinstance(settings, str) else None, name=name)
        if isinstance(settings, str):
            with open(install.config_path, "w") as f:
                f.write(settings)
        install.start([switch])
        self.addCleanup(install.kill)
        code = install.wait_exit(60)
        return install, code, install.output().splitlines()

    def assert_outcome(self, install, code, lines, status, *failure):
        """The exit status, the verdict as the last line, a FAILED line that
        holds every phrase of failure, and no trace left behind."""
        text = "\n".join(lines)
        self.assertEqual(status, code, text)
        self.assertTrue(lines, "the check printed nothing")
        self.assertEqual(VERDICTS[status], lines[-1])
        if failure:
            failed = [line for line in lines if line.startswith("FAILED: ")]
            self.assertTrue(any(all(p in line for p in failure) for line in failed),
                            f"no FAILED line with {failure!r} in:\n{text}")
        else:
            self.assertFalse([line for line in lines if line.startswith("FAILED")], text)
        self.assertFalse(os.path.exists(os.path.join(install.folder, "logs")),
                         "the check must not write the session log")
        for folder in (install.outbox, install.sentfiles):
            if os.path.isdir(folder):
                self.assertEqual([], install.files_under(folder), folder)

    def core_server(self, raw=False):
        return self.start_refserver(raw=raw, env={"REFSERVER_CORE_VERSION": VERSION})

    def account(self, server, path="/app"):
        return [("serverurl", server.url(path)), ("credentials", encode_credentials(USER, PASSWORD))]

    def only_core_call(self, server):
        records = server.records("core")
        self.assertEqual(1, len(records), server.describe())
        return records[0]

    # --- a working installation ---------------------------------------------

    def test_working_server(self):
        """Settings printed with the secrets masked, both folders checked, the
        version printed; /CHECK in any case does the same."""
        server = self.core_server()
        settings = self.account(server) + [
            ("proxypass", "unused-proxy-secret"),
            ("db", encode_credentials("dbuser", "db-secret")),
            ("color", "red"),
        ]
        install, code, lines = self.check(settings)
        self.assert_outcome(install, code, lines, OK)
        self.assertIn(f"Server version: {VERSION}", lines)
        self.assertIn(f"  serverurl = {server.url('/app')}", lines)
        self.assertIn(f"  username = {USER}", lines)
        for secret in ("password", "proxypass", "adoconnection"):
            self.assertIn(f"  {secret} = ********", lines)
        self.assertIn("  color = red", lines)
        text = "\n".join(lines)
        for secret in (PASSWORD, "unused-proxy-secret", "db-secret"):
            self.assertNotIn(secret, text)
        self.assertIn(f"Outbox: {install.native_folder(install.outbox)} can be written", lines)
        self.assertIn(f"Sent files: {install.native_folder(install.sentfiles)} can be written", lines)
        self.assertIn(f"Core service: {server.url('/app/svc.php/core')}, direct", lines)
        record = self.only_core_call(server)
        self.assertEqual("getServerVersion", record["core"]["operation"])
        self.assertEqual(basic_authorization(USER, PASSWORD), header(record, "Authorization"))

        again, code, lines_again = self.check(settings, switch="/Check", name="again")
        self.assert_outcome(again, code, lines_again, OK)
        self.assertIn(f"Server version: {VERSION}", lines_again)

    def test_https_with_its_certificate_trusted(self):
        server = self.core_server()
        tunnel = self.start_stunnel(server.port)
        install, code, lines = self.check(
            [("serverurl", tunnel.url("/app")), ("tlscafile", harness.native_path(certificate()[0]))])
        self.assert_outcome(install, code, lines, OK)
        self.assertIn(f"Server version: {VERSION}", lines)
        self.assertIn(f"Core service: {tunnel.url('/app/svc.php/core')}, direct, certificate checked "
                      f"also against {harness.native_path(certificate()[0])}", lines)

    def test_through_the_proxy(self):
        """Plain HTTP through tinyproxy, with its password."""
        server = self.core_server()
        proxy = self.start_tinyproxy(PROXY_USER, PROXY_PASSWORD, [])
        install, code, lines = self.check(self.account(server) + self.via(proxy, PROXY_PASSWORD))
        self.assert_outcome(install, code, lines, OK)
        self.assertIn(f"Server version: {VERSION}", lines)
        self.assertIn(f"POST {server.url('/app/svc.php/core')}", proxy.log_text())

    def test_through_the_proxy_tunnel(self):
        """HTTPS through a CONNECT tunnel of tinyproxy, with its password."""
        server = self.core_server()
        tunnel = self.start_stunnel(server.port)
        proxy = self.start_tinyproxy(PROXY_USER, PROXY_PASSWORD, [tunnel.port])
        install, code, lines = self.check(
            [("serverurl", tunnel.url("/")), ("tlscafile", harness.native_path(certificate()[0]))]
            + self.via(proxy, PROXY_PASSWORD))
        self.assert_outcome(install, code, lines, OK)
        self.assertIn(f"Server version: {VERSION}", lines)
        self.assertIn(f"CONNECT 127.0.0.1:{tunnel.port}", proxy.log_text().replace("'", ""))

    def via(self, proxy, password, use_auth="T"):
        return [("proxyserver", "127.0.0.1"), ("proxyport", str(proxy.port)),
                ("proxyuser", PROXY_USER), ("proxypass", password), ("proxyuseauth", use_auth)]

    # --- the server's side fails (69) -----------------------------------------

    def test_stopped_server(self):
        port = harness.peers.free_port()
        install, code, lines = self.check([("serverurl", f"http://127.0.0.1:{port}/")])
        self.assert_outcome(install, code, lines, SERVER_UNAVAILABLE,
                            f"the server 127.0.0.1:{port} refused the connection", "serverurl",
                            "Connection refused")

    def test_self_signed_certificate_with_verification_on(self):
        server = self.core_server()
        tunnel = self.start_stunnel(server.port)
        install, code, lines = self.check([("serverurl", tunnel.url("/"))])
        self.assert_outcome(install, code, lines, SERVER_UNAVAILABLE,
                            "the server's certificate is not trusted: self-signed certificate",
                            "tlscafile", "EIdTLSError")
        self.assertEqual([], server.records("core"))

    def test_wrong_password(self):
        server = self.core_server()
        server.script({"endpoint": "core", "status": 401, "reason": "Unauthorized",
                       "headers": [["WWW-Authenticate", 'Basic realm="lorva"']], "body": "denied"})
        install, code, lines = self.check(self.account(server))
        self.assert_outcome(install, code, lines, SERVER_UNAVAILABLE,
                            "the server refused the account", "credentials", "401 Unauthorized")
        self.assertEqual(basic_authorization(USER, PASSWORD),
                         header(self.only_core_call(server), "Authorization"))

    def test_fault_of_the_core_service(self):
        server = self.core_server()
        server.script({"endpoint": "core", "fault": {"string": "database offline"}})
        install, code, lines = self.check(self.account(server))
        self.assert_outcome(install, code, lines, SERVER_UNAVAILABLE,
                            "the core service answered with a SOAP fault", "database offline")

    def test_proxy_refuses_the_password(self):
        """tinyproxy answers a wrong password with 401 (not 407) and resets the
        connection; the check names both parties that may have refused."""
        server = self.core_server()
        proxy = self.start_tinyproxy(PROXY_USER, PROXY_PASSWORD, [])
        install, code, lines = self.check(self.account(server) + self.via(proxy, "wrong"))
        self.assert_outcome(install, code, lines, SERVER_UNAVAILABLE,
                            "401 Unauthorized (answered by tinyproxy",
                            "the proxy refused proxyuser and proxypass")
        self.assertEqual([], server.records("core"))

    def test_proxy_refuses_the_tunnel_password(self):
        server = self.core_server()
        tunnel = self.start_stunnel(server.port)
        proxy = self.start_tinyproxy(PROXY_USER, PROXY_PASSWORD, [tunnel.port])
        install, code, lines = self.check(
            [("serverurl", tunnel.url("/")), ("tlscafile", harness.native_path(certificate()[0]))]
            + self.via(proxy, "wrong"))
        self.assert_outcome(install, code, lines, SERVER_UNAVAILABLE,
                            f"the proxy 127.0.0.1:{proxy.port} refused the proxy credentials",
                            "proxyuser and proxypass")

    def test_proxy_without_credentials(self):
        server = self.core_server()
        proxy = self.start_tinyproxy(PROXY_USER, PROXY_PASSWORD, [])
        install, code, lines = self.check(self.account(server) + self.via(proxy, "", use_auth="F"))
        self.assert_outcome(install, code, lines, SERVER_UNAVAILABLE,
                            f"the proxy 127.0.0.1:{proxy.port} wants credentials",
                            "proxyuseauth to T", "407")

    # --- the configuration is unusable (78) -----------------------------------

    def test_broken_configuration_file(self):
        install, code, lines = self.check(
            '<?xml version="1.0"?>\n<configuration>\n  <serverurl>http://127.0.0.1/\n'
            '</configuration>\n')
        self.assert_outcome(install, code, lines, CONFIG_UNUSABLE,
                            "the configuration file cannot be loaded",
                            f"Error loading config file {install.native_path(install.config_path)}")
        self.assertFalse(os.path.exists(install.outbox), "no folder is made for a broken file")

    def test_missing_configuration_file(self):
        install, code, lines = self.check(None)
        self.assert_outcome(install, code, lines, CONFIG_UNUSABLE,
                            f"the configuration file {install.native_path(install.config_path)} does not exist")

    def test_empty_server_url(self):
        install, code, lines = self.check([("serverurl", ""), ("debug", "T")])
        self.assert_outcome(install, code, lines, CONFIG_UNUSABLE,
                            "serverurl is empty or missing", "Invalid server address")

    def test_folder_that_cannot_be_written(self):
        """The tests run as root, so the outbox lies below a regular file. The
        other checks still run: the server is reached."""
        server = self.core_server()
        blocker = os.path.join(self.root, "plain-file")
        with open(blocker, "w") as f:
            f.write("not a folder")
        outbox = harness.native_path(os.path.join(blocker, "OutBox"))
        install, code, lines = self.check(self.account(server) + [("outbox", outbox)])
        self.assert_outcome(install, code, lines, CONFIG_UNUSABLE,
                            f"the outbox {harness.native_folder(os.path.join(blocker, 'OutBox'))} "
                            "cannot be written",
                            '"KLDUploader::OriginFolder (outbox)"')
        self.assertIn(f"Sent files: {install.native_folder(install.sentfiles)} can be written", lines)
        self.assertIn(f"Server version: {VERSION}", lines)

    # --- the request on the wire ----------------------------------------------

    def test_request_bytes(self):
        """Request line, headers in their order, and the envelope's elements,
        names, attributes and namespaces, as the server received them."""
        server = self.core_server(raw=True)
        install, code, lines = self.check(self.account(server))
        self.assert_outcome(install, code, lines, OK)
        record = self.only_core_call(server)
        body = server.raw_body(record)
        self.assertEqual(("POST", "/app/svc.php/core", "HTTP/1.1"),
                         (record["method"], record["uri"], record["protocol"]))
        self.assertEqual([
            ["Host", f"127.0.0.1:{server.port}"],
            ["Content-Type", "text/xml; charset=utf-8"],
            ["Content-Length", str(len(body))],
            ["SOAPAction", f'"{SERVICE_NS}#getServerVersion"'],
            ["User-Agent", "Duduvezor"],
            ["Connection", "keep-alive"],
            ["Authorization", basic_authorization(USER, PASSWORD)],
        ], record["headers"])
        self.check_envelope(body.decode("utf-8"), record["core"]["client_id"])

    def check_envelope(self, text, client_id_seen_by_server):
        self.assertTrue(text.startswith('<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:Envelope '),
                        text)
        # The prefixes as written, in document order.
        self.assertEqual(["SOAP-ENV:Envelope", "SOAP-ENV:Header", "HNS:ROClientID", "SOAP-ENV:Body",
                          "NS1:getServerVersion"], re.findall(r"<([A-Za-z][\w.:-]*)", text))
        for prefix, namespace in (("SOAP-ENV", SOAP_ENV), ("SOAP-ENC", SOAP_ENC),
                                  ("xsd", "http://www.w3.org/2001/XMLSchema"),
                                  ("xsi", "http://www.w3.org/2001/XMLSchema-instance"),
                                  ("NS1", SERVICE_NS)):
            self.assertIn(f'xmlns:{prefix}="{namespace}"', text)
        envelope = ET.fromstring(text.encode("utf-8"))
        self.assertEqual(f"{{{SOAP_ENV}}}Envelope", envelope.tag)
        header_element, body_element = list(envelope)
        self.assertEqual(f"{{{SOAP_ENV}}}Header", header_element.tag)
        (client_id,) = list(header_element)
        self.assertTrue(client_id.tag.endswith("}ROClientID"), client_id.tag)
        self.assertEqual({f"{{{SOAP_ENV}}}mustUnderstand": "0"}, client_id.attrib)
        self.assertRegex(client_id.text, GUID)
        self.assertEqual(client_id.text, client_id_seen_by_server)
        self.assertEqual(f"{{{SOAP_ENV}}}Body", body_element.tag)
        self.assertEqual({f"{{{SOAP_ENC}}}encodingStyle": SOAP_ENC}, body_element.attrib)
        (operation,) = list(body_element)
        self.assertEqual(f"{{{SERVICE_NS}}}getServerVersion", operation.tag)
        self.assertEqual({}, operation.attrib)
        self.assertEqual([], list(operation))


if __name__ == "__main__":
    harness.main()
