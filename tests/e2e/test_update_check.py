#!/usr/bin/env python3
"""The update check of the running service against the reference server:
the request as the server saw it, the version check's log lines and the
updater's two runs (a stub script in the install folder records them);
"BLOCKED" and the running version start nothing; a hanging updater never
keeps the service from stopping.

The first check comes five minutes after the start and the next ones every
hour, so the service runs under libfaketime with its wall clock 600 times
faster: the first check about half a second after the start, then one every
six seconds."""

import datetime
import os
import re
import signal

import harness
from harness import E2ETestCase, product_version

SPEED = 600
UPDATER = "vi_razoderoderid"
USER_AGENT = "Mozilla/3.0 (compatible; webupdate1thread; vodizedazadad2/{}; d9)"
QUERY = re.compile(r"^ck=\d+(?:&sys=[^&]*)?(?:&cname=[^&]*)?(?:&own=[^&]*)?(?:&company=[^&]*)?"
                   r"&un=vodizedazadad2&hds=[0-9A-F]{8}&exe=klduploader&id=vodizedazadad2"
                   r"&appver=(?P<appver>[^&]*)$")
# "Tue 26/12/08 03:50:17.042  text"
STAMP = re.compile(r"^[A-Z][a-z]{2} (\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})  (.*)$")

# Records each run: its arguments, what it writes, its end.
RECORDING_STUB = """#!/bin/sh
echo "start $# $*" >> "$0.runs"
echo "output of the run with $# arguments"
echo "error output of the run with $# arguments" >&2
echo "end" >> "$0.runs"
"""
# Leaves its process id and then runs until it is killed.
HANGING_STUB = """#!/bin/sh
echo "start $# $*" >> "$0.runs"
echo $$ > "$0.pid"
exec sleep 100000
"""


def setUpModule():
    harness.require_service()


def put_updater(install, text):
    path = os.path.join(install.folder, UPDATER)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def stamped_lines(install):
    """(time, text) of every stamped log line."""
    lines = []
    for line in install.log_text().split("\r\n"):
        match = STAMP.match(line)
        if match:
            lines.append((datetime.datetime.strptime(match[1], "%y/%m/%d %H:%M:%S.%f"), match[2]))
    return lines


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class UpdateCheckTest(E2ETestCase):

    def start_checked_service(self, stub, *answers):
        server = self.start_refserver(raw=True)
        server.script(*({"endpoint": "webupdate", **answer} for answer in answers))
        install = self.new_install([("serverurl", server.url("/"))], server,
                                   env=harness.faketime_environment(SPEED))
        updater = put_updater(install, stub)
        self.start_service(install)
        return server, install, updater

    def test_checks_and_the_updater_runs(self):
        """One run with three checks: a newer version, "BLOCKED" (with a
        version line), the running version."""
        version = product_version()
        server, install, updater = self.start_checked_service(
            RECORDING_STUB, {"version": "9.9.9.9"}, {"version": "9.9.9.8", "blocked": "1"},
            {"version": version})

        def answers():
            return [t for _, t in stamped_lines(install) if "Newest version is" in t]
        self.wait_quietly(lambda: len(answers()) >= 3, "three answers of the update server", 120)
        self.wait_quietly(lambda: len(read_lines(updater + ".runs")) >= 4, "the updater's two runs")
        code = install.stop()
        records = server.records("webupdate")
        lines = [text for _, text in stamped_lines(install)]

        self.check_cases([
            ("stopped", lambda: self.assertEqual(0, code, install.describe())),
            ("request lines", lambda: self.check_request_lines(records, version)),
            ("headers and no body", lambda: self.check_headers(records, server, version)),
            ("first check five minutes after the start", lambda: self.check_first_check(install)),
            ("log lines of the three answers", lambda: self.check_log(lines, updater, version)),
            ("the updater ran twice, first without parameters",
             lambda: self.assertEqual(["start 0 ", "end", "start 2 vodizedazadad2 KLDUploader", "end"],
                                      read_lines(updater + ".runs"))),
            ("the first run's output was read and thrown away",
             lambda: self.check_output(install)),
        ])

    def check_request_lines(self, records, version):
        self.assertGreaterEqual(len(records), 3)
        for record in records:
            self.assertEqual(("POST", "HTTP/1.0", "/webupdate.php3"),
                             (record["method"], record["protocol"], record["path"]))
            self.assertEqual("/webupdate.php3?" + record["query"], record["uri"])
            match = QUERY.match(record["query"])
            self.assertIsNotNone(match, record["query"])
            self.assertEqual(version, match["appver"])
            # The test's registry is empty: no owner, no organisation.
            self.assertNotIn("&own=", record["query"])
            self.assertNotIn("&company=", record["query"])

    def check_headers(self, records, server, version):
        self.assertTrue(records)
        for record in records:
            self.assertEqual([["Host", f"127.0.0.1:{server.port}"],
                              ["User-Agent", USER_AGENT.format(version)]], record["headers"])
            self.assertEqual(0, record["raw"]["size"])

    def check_first_check(self, install):
        lines = stamped_lines(install)
        started = next(t for t, text in lines if text.startswith("EXE starting"))
        checked = next(t for t, text in lines if text.endswith("] Checking for new versions"))
        waited = (checked - started).total_seconds()
        self.assertGreaterEqual(waited, 300)
        self.assertLess(waited, 3600)

    def check_log(self, lines, updater, version):
        def after(text, start):
            for i in range(start, len(lines)):
                if lines[i].endswith(text) or lines[i] == text:
                    return i
            raise AssertionError(f"no {text!r} after line {start}:\n" + "\n".join(lines))
        first = after("] Newest version is 9.9.9.9", 0)
        self.assertEqual("upgrading from " + version + " to 9.9.9.9", lines[first + 1])
        self.assertTrue(lines[first + 2].endswith("] calling updater..."), lines[first + 2])
        self.assertTrue(lines[first + 3].endswith("] " + updater + " executed."), lines[first + 3])
        for answer in ("BLOCKED", version):
            at = after("] Newest version is " + answer, first)
            following = lines[at + 1:]
            nothing_started = following[:next((i for i, text in enumerate(following)
                                               if "Checking for new versions" in text), len(following))]
            self.assertEqual([], [t for t in nothing_started if t.startswith("upgrading from ")
                                  or t.endswith(("] calling updater...", " executed."))])
        self.assertEqual(1, sum("calling updater..." in text for text in lines))

    def check_output(self, install):
        output = install.output()
        self.assertNotIn("run with 0 arguments", output)
        # The second run is started through the shell "open": its output
        # goes where the service's goes.
        self.assertIn("output of the run with 2 arguments", output)

    def test_hanging_updater_never_keeps_the_service_from_stopping(self):
        server, install, updater = self.start_checked_service(HANGING_STUB, {"version": "9.9.9.9"})
        pid = int(self.wait(lambda: read_lines(updater + ".pid"), "the updater to run")[0])
        self.addCleanup(lambda: alive(pid) and os.kill(pid, signal.SIGKILL))
        self.wait(lambda: install.log_index("calling updater...") >= 0, "the updater's launch")
        code = install.stop(timeout=60)
        lines = install.log_lines()

        self.check_cases([
            ("stopped cleanly", lambda: self.assertEqual(0, code, install.describe())),
            ("end marker", lambda: self.assertIn("[SESSION END", [line for line in lines if line][-1])),
            ("one line says the updater was left running",
             lambda: self.assertEqual(1, sum(line.endswith(updater + " is still running; not waiting for it "
                                                           "any longer.") for line in lines), lines)),
            ("no second start after the stop",
             lambda: (self.assertEqual(["start 0 "], read_lines(updater + ".runs")),
                      self.assertEqual(-1, install.log_index(" executed.")))),
            ("the updater runs on", lambda: self.assertTrue(alive(pid))),
        ])


if __name__ == "__main__":
    harness.main()
