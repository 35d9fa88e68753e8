#!/usr/bin/env python3
"""Uploads over plain HTTP, in two runs of the service. One run has a
dictation with all its companions in a subfolder, other dictations, files
that must not be taken, name collisions in the sent folder and a left-over
heartbeat file; each of these is checked as a case of its own. The other run
has a file that is still growing across several cycles."""

import os
import re
import threading
import time

import harness
from harness import (E2ETestCase, basic_authorization, expected_pcname, header,
                     post_fields, product_version, read_bytes, receipt_lines)

USER, PASSWORD = "author1", "s3cret"
SIDECAR = ('<?xml version="1.0" encoding="utf-8"?>\n'
           "<job><worktype>letter</worktype><urgent/><priority>2</priority>"
           "<meta><dept>cardio</dept><room>12</room></meta>"
           "<author>A &amp; B</author></job>\n")
STAMP14 = re.compile(r"^20\d{12}$")
GROW_STEPS = 8
GROW_PAUSE = 3
NOT_TAKEN = ("notes.doc", "x.wav.tmp")
# An audio file whose receipt exists was sent before (its move failed): it is
# moved to the sent folder with its receipt and never uploaded again.
SENT_PREVIOUSLY = ("presend.wav", "presend.wav.sent")


def setUpModule():
    harness.require_service()


class Grower(threading.Thread):
    """Appends to a file every few seconds, across more than two cycles."""

    def __init__(self, path, initial):
        super().__init__(daemon=True)
        self.path = path
        self.initial = initial
        self.last_append = None
        self.stop_event = threading.Event()

    def run(self):
        for step in range(GROW_STEPS):
            if self.stop_event.wait(GROW_PAUSE):
                return
            with open(self.path, "ab") as f:
                f.write(bytes([step]) * 2000)
            self.last_append = time.time()

    def expected_content(self):
        return self.initial + b"".join(bytes([step]) * 2000 for step in range(GROW_STEPS))


class UploadTest(E2ETestCase):

    def new_run(self):
        """The reference server and an install that logs in, with a configured
        priority and debug output."""
        server = self.start_refserver()
        install = self.new_install([
            ("serverurl", server.url("/")),
            ("credentials", harness.encode_credentials(USER, PASSWORD)),
            ("priority", "5"),
            ("debug", "T"),
        ], server)
        return server, install

    def test_outbox(self):
        server, install = self.new_run()
        self.dictation = self.lay_out_dictation(install)
        self.others = self.lay_out_others(install)
        self.collisions = self.lay_out_collisions(install)
        install.put("old_pc.hbeat", "version=0.9&exe=old\r\nsecond line\r\n")
        server.script({"file": "dict001.wav", "body": "OK\r\nJOB 777\r\nqueue=fast\r\n"},
                      {"file": "plain.wav", "body": "OK"})

        self.start_service(install)
        self.wait_quietly(lambda: server.records("heartbeat") and all(
            os.path.exists(install.sent_path(p))
            for p in ("2008/ann/dict001.wav", "plain.wav", "LOUD.wav", "presend.wav.sent")),
            "a heartbeat and the dictations in the sent folder")
        self.wait_quietly(lambda: self.collided(install, r"dup_\d{14}\.wav\.sent")
                          and self.collided(install, r"coll2_\d{14}_1\.wav\.sent"),
                          "the colliding files under new names in the sent folder")
        code = install.stop()

        self.check_cases([
            ("stopped", lambda: self.check_stopped(install, code)),
            ("heartbeat", lambda: self.check_heartbeat(server, install)),
            ("dictation with companions", lambda: self.check_dictation(server, install)),
            ("plain dictations", lambda: self.check_plain(server, install)),
            ("files not taken", lambda: self.check_not_taken(server, install)),
            ("a file sent before only moved", lambda: self.check_sent_previously(server, install)),
            ("name collisions", lambda: self.check_collisions(install)),
            ("nothing else left behind", lambda: self.check_folders(
                install, list(NOT_TAKEN), self.expected_sent(install))),
            ("authorization", lambda: self.check_authorization(server)),
        ])

    def test_growing_file(self):
        server, install = self.new_run()
        grower = Grower(*install.put_wav("growing.wav"))
        self.addCleanup(grower.stop_event.set)

        self.start_service(install)
        grower.start()
        self.wait_quietly(lambda: os.path.exists(install.sent_path("growing.wav.sent")),
                          "the growing file in the sent folder")
        grower.join()
        code = install.stop()

        self.check_cases([
            ("stopped", lambda: self.check_stopped(install, code)),
            ("taken once it stopped growing", lambda: self.check_growing(server, install, grower)),
            ("nothing else left behind", lambda: self.check_folders(
                install, [], ["growing.wav", "growing.wav.sent"])),
            ("authorization", lambda: self.check_authorization(server)),
        ])

    @staticmethod
    def collided(install, pattern):
        return [p for p in install.files_under(install.sentfiles) if re.fullmatch(pattern, p)]

    # --- the outbox -------------------------------------------------------

    def lay_out_dictation(self, install):
        path, data = install.put_wav("2008/ann/dict001.wav", frames=6000)
        install.put("2008/ann/dict001.wav.meta", SIDECAR)
        install.put("2008/ann/dict001.txt", "line one\nline two\n")
        install.put("2008/ann/dict001.dat", b"\x00\x01data")
        install.put("2008/ann/dict001.meta", "<stem/>")
        return {"path": path, "data": data}

    def lay_out_others(self, install):
        others = {"plain.wav": install.put_wav("plain.wav")[1],
                  "LOUD.WAV": install.put_wav("LOUD.WAV")[1]}
        # Never taken: files that are not audio.
        for name in NOT_TAKEN:
            install.put(name, name + " stays")
        for name in SENT_PREVIOUSLY:
            install.put(name, name + " was sent")
        return others

    def lay_out_collisions(self, install):
        """dup.wav meets a file of the same name in the sent folder;
        coll2.wav meets its name and also every time-stamped name it could get."""
        dup = install.put_wav("dup.wav")[1]
        coll2 = install.put_wav("coll2.wav")[1]
        install.put("dup.wav", "old dup", install.sentfiles)
        install.put("coll2.wav", "old coll2", install.sentfiles)
        now = time.time()
        for second in range(-5, 150):
            stamp = time.strftime("%Y%m%d%H%M%S", time.localtime(now + second))
            install.put(f"coll2_{stamp}.wav", "taken " + stamp, install.sentfiles)
        before = {p: read_bytes(install.sent_path(p)) for p in install.files_under(install.sentfiles)}
        return {"dup": dup, "coll2": coll2, "before": before}

    # --- checks -----------------------------------------------------------

    def check_stopped(self, install, code):
        self.assertEqual(0, code, install.describe())
        self.assertIn("[SESSION END", install.log_text())

    def check_folders(self, install, outbox, sent):
        self.assertEqual(sorted(outbox), install.files_under(install.outbox))
        self.assertEqual(sorted(sent), install.files_under(install.sentfiles))

    def check_authorization(self, server):
        self.assertTrue(server.records("upload"), server.describe())
        for record in server.records("upload"):
            self.assertEqual(basic_authorization(USER, PASSWORD), header(record, "Authorization"))

    def check_heartbeat(self, server, install):
        self.assertTrue(server.records("heartbeat"), server.describe())
        record = server.records("heartbeat")[0]
        self.assertEqual([], [p for p in install.files_under(install.outbox) if p.endswith(".hbeat")])
        fields = post_fields(record)
        own = (f"version={product_version()}&exe={install.exe_name}"
               f"&pcname={expected_pcname(install.windows)}")
        self.assertEqual("2", fields["hc"])
        self.assertEqual("x", fields["dummy"])
        self.assertEqual({own, "version=0.9&exe=old"}, {fields["h0"], fields["h1"]})
        self.assertEqual("Mozilla/3.0 (compatible; Indy Library)", header(record, "User-Agent"))
        self.assertEqual("/heartbeat.php", record["path"])

    def check_dictation(self, server, install):
        records = server.uploads_of("dict001.wav")
        self.assertEqual(1, len(records), server.describe())
        record = records[0]
        self.assertEqual("/svc.php/upload/audio", record["path"])
        data = self.dictation["data"]
        expected = [
            ("MAX_FILE_SIZE", str(len(data) + 1000000)),
            ("dummy", "x"),
            ("pcname", expected_pcname(install.windows)),
            ("worktype", "letter"),
            ("urgent", ""),
            ("priority", "2"),
            ("meta[dept]", "cardio"),
            ("meta[room]", "12"),
            ("author", "A & B"),
            ("origfolder", "2008\\ann"),
            ("obs", "line one\r\nline two\r\n"),
        ]
        fields = [tuple(f) for f in record["post"]]
        self.assertRegex(dict(fields).pop("_sendingpcdate", ""), STAMP14)
        self.assertEqual(expected, [f for f in fields if f[0] != "_sendingpcdate"])
        (upload,) = record["files"]
        self.assertEqual("file", upload["field"])
        self.assertEqual(install.native_path(os.path.realpath(self.dictation["path"])), upload["full_path"])
        self.assertEqual("application/octet-stream", upload["type"])
        self.assertEqual(data, server.stored(upload["stored"]))

        sent = install.sent_path("2008/ann/")
        self.assertEqual(
            ["dict001.dat", "dict001.meta", "dict001.txt", "dict001.wav", "dict001.wav.meta",
             "dict001.wav.sent"],
            install.files_under(sent))
        self.assertEqual([], [p for p in install.files_under(install.outbox) if "dict001" in p])
        self.assertEqual(data, read_bytes(sent + "dict001.wav"))
        lines = receipt_lines(sent + "dict001.wav.sent")
        self.assertRegex(lines[0], STAMP14)
        self.assertEqual(["JOB 777", "queue=fast"], lines[1:])
        self.assertGreaterEqual(install.log_index("Uploading dict001.wav: OK"),
                                install.log_index("Uploading dict001.wav:..."))

    def check_plain(self, server, install):
        plain = server.uploads_of("plain.wav")
        self.assertEqual(1, len(plain), server.describe())
        fields = post_fields(plain[0])
        self.assertEqual("5", fields["priority"])  # the configured priority
        self.assertNotIn("origfolder", fields)
        self.assertNotIn("obs", fields)
        lines = receipt_lines(install.sent_path("plain.wav.sent"))
        self.assertEqual(1, len(lines))
        self.assertRegex(lines[0], STAMP14)
        # The extension arrives in lower case.
        self.assertEqual(self.others["LOUD.WAV"], read_bytes(install.sent_path("LOUD.wav")))
        self.assertTrue(os.path.exists(install.sent_path("LOUD.wav.sent")))

    def check_not_taken(self, server, install):
        for name in NOT_TAKEN:
            self.assertEqual((name + " stays").encode(), read_bytes(install.outbox_path(name)))
            self.assertEqual([], server.uploads_of(name), name)

    def check_sent_previously(self, server, install):
        for name in SENT_PREVIOUSLY:
            self.assertEqual((name + " was sent").encode(), read_bytes(install.sent_path(name)))
            self.assertEqual([], server.uploads_of(name), name)
        moving = install.log_index("Moving presend.wav (sent previously):...")
        self.assertGreaterEqual(moving, 0, install.describe())
        self.assertGreater(install.log_index("Moving presend.wav: OK", moving), moving)
        self.assertEqual(-1, install.log_index("Uploading presend.wav"))

    def check_growing(self, server, install, grower):
        records = server.uploads_of("growing.wav")
        self.assertEqual(1, len(records), server.describe())
        self.assertIsNotNone(grower.last_append)
        # Taken only after it had stopped growing, and whole.
        self.assertGreater(records[0]["time"], grower.last_append)
        final = read_bytes(install.sent_path("growing.wav"))
        self.assertEqual(grower.expected_content(), final)
        self.assertEqual(final, server.stored(records[0]["files"][0]["stored"]))

    def expected_sent(self, install):
        sent = ["2008/ann/dict001." + ext for ext in ("dat", "meta", "txt", "wav", "wav.meta", "wav.sent")]
        for name in ("plain.wav", "LOUD.wav", "presend.wav"):
            sent += [name, name + ".sent"]
        for pattern in (r"dup_\d{14}\.wav", r"coll2_\d{14}_1\.wav"):
            for found in self.collided(install, pattern):
                sent += [found, found + ".sent"]
        return sent + list(self.collisions["before"])

    def check_collisions(self, install):
        for path, content in self.collisions["before"].items():
            self.assertEqual(content, read_bytes(install.sent_path(path)), path)
        new = [p for p in install.files_under(install.sentfiles) if p not in self.collisions["before"]]
        dup = [p for p in new if re.fullmatch(r"dup_\d{14}\.wav", p)]
        coll2 = [p for p in new if re.fullmatch(r"coll2_\d{14}_1\.wav", p)]
        self.assertEqual(1, len(dup), new)
        self.assertEqual(1, len(coll2), new)
        self.assertEqual(self.collisions["dup"], read_bytes(install.sent_path(dup[0])))
        self.assertEqual(self.collisions["coll2"], read_bytes(install.sent_path(coll2[0])))
        self.assertIn(dup[0] + ".sent", new)
        self.assertIn(coll2[0] + ".sent", new)


if __name__ == "__main__":
    harness.main()
