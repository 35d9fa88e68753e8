#!/usr/bin/env python3
"""Faults end to end, one test per fault. Each test starts the service (its
timers ten times faster under libfaketime), brings the fault about, drops
two dictations (one with sidecar, note and data file in the outbox, one with
a note in a subfolder), and waits until the service has met the fault on
every dictation as often as the case asks. While the fault lasts the service
must keep running and leave the marks and log lines of that fault; once the
fault is removed, every dictation must arrive: in the sent folder with its
receipt and companions, nothing of it left in the outbox, its bytes at the
reference server, sent as often as the fault allows. Last the service is
stopped; each test prints one row: the fault, what it checked, whether
everything was delivered, the peak memory (VmHWM) and the time the stop
took.

Faults on the server's side: nothing listening, answers "ERROR", 500, 302
and 401 (no account configured), a server that accepts and never answers, a
server whose certificate is not trusted, a proxy that answers 407, and
hostile answers (headers or a header line that never end, a chunked body or
a body without length that never ends). Faults on the machine's side: a sent
folder that is full (a small tmpfs over it) and an outbox that cannot be
written (a read-only bind mount), each in a private mount namespace of the
service, and a sent folder that vanished (deleted, or replaced by a file).

Under libfaketime the silent server's read time limit (90 s) passes in about
a tenth of that too.

StopDuringHostileAnswerTest asks the service to stop while an upload waits
for a server that never answers, drips one byte a second, or sends endless
headers or an endless chunked body slowly: the service must end within a
generous bound, with its memory bounded all along."""

import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import time

import harness
from harness import E2ETestCase, error_mark, receipt_lines
from hostile import HostileServer
from peers import free_port, make_certificate
from service import wav_bytes

SPEED = 10                    # the service's timers run this many times faster
START_WAIT = 30
FAULT_WAIT = 240              # a silent server holds each attempt for 90 s
DELIVERY_WAIT = 60
MEMORY_BOUND_KIB = 64 * 1024  # generous: the service idles at a few MiB
# Under AddressSanitizer the peak is the sanitizer's (shadow memory, freed
# blocks held in quarantine), not the service's: the bound is checked in the
# plain build only, and the figure is still printed.
SANITIZED = bool(os.environ.get("KLD_E2E_SANITIZER"))
STOP_BOUND = 10.0             # seconds from SIGTERM to the end of the process
STOP_WAIT = 40                # how long a stop is waited for before it is cut short
PROXY_USER, PROXY_PASSWORD = "proxyuser", "proxypass"

HTTP_ERROR = "EIdHTTPProtocolException"
AUDIO_ERROR = "EAudioUploadError"


def setUpModule():
    harness.require_service()


class Dictation:
    """An audio file and its companions, relative to the outbox."""

    def __init__(self, audio, companions, frames):
        self.audio = audio
        self.data = wav_bytes(frames, audio)
        stem = os.path.splitext(audio)[0]
        self.files = {audio: self.data}
        for companion in companions:
            text = (f"<job><worktype>letter</worktype><author>{audio}</author></job>"
                    if companion.endswith(".wav.meta") else f"{companion} of {audio}\r\n")
            self.files[companion.replace("STEM", stem)] = text.encode()
        self.name = os.path.basename(audio)
        self.sha256 = hashlib.sha256(self.data).hexdigest()
        self.err = stem + ".err"
        self.receipt = audio + ".sent"


def new_dictations():
    # Audio files of about 100 KB: more than a full sent folder has room for.
    return [Dictation("fm_root.wav", ["STEM.wav.meta", "STEM.txt", "STEM.dat"], 50000),
            Dictation("sub/dir/fm_sub.wav", ["STEM.txt"], 48000)]


class Run:
    """One test's service, its server and its dictations, and what the
    service sees of its folders (through /proc/PID/root when it runs in a
    mount namespace of its own)."""

    def __init__(self, test):
        self.test = test
        self.server = None
        self.install = None
        self.port = free_port()
        self.dictations = new_dictations()
        self.namespace = False

    def seen(self, path):
        real = os.path.realpath(path)
        return f"/proc/{self.install.proc.pid}/root{real}" if self.namespace else real

    def sent(self, relative):
        return self.seen(os.path.join(self.install.sentfiles, relative))

    def outbox(self, relative):
        return os.path.join(self.install.outbox, relative)

    def real_outbox_path(self, dictation):
        return os.path.realpath(self.outbox(dictation.audio))

    def drop(self):
        for dictation in self.dictations:
            for relative, data in dictation.files.items():
                if relative != dictation.audio:
                    self.install.put(relative, data)
            path = self.install.put(dictation.audio + ".part", dictation.data)
            os.rename(path, self.outbox(dictation.audio))

    def failures(self, dictation, where):
        """(class, message) of every exception block the log holds for this
        dictation at this place ("Uploading:" or "Moving:")."""
        lines = self.install.log_lines()
        wanted = "An error ocurred in: " + where + self.real_outbox_path(dictation)
        blocks = []
        for i, line in enumerate(lines[:-2]):
            if line == wanted:
                blocks.append((lines[i + 1].removeprefix("class: "), lines[i + 2].removeprefix("mesg.: ")))
        return blocks

    def nothing_in_outbox(self, dictation):
        leftovers = list(dictation.files) + [dictation.receipt, dictation.err]
        return not any(os.path.exists(self.outbox(r)) for r in leftovers)

    def delivered(self, dictation):
        return (self.nothing_in_outbox(dictation)
                and all(os.path.exists(self.sent(r)) for r in [*dictation.files, dictation.receipt]))

    def all_delivered(self):
        return all(self.delivered(d) for d in self.dictations)

    def uploads(self, dictation):
        """The uploads of this dictation that reached the reference server whole."""
        return [r for r in self.server.uploads_of(dictation.name)
                if any(f["error"] == 0 and f["sha256"] for f in r["files"])]


# --- the faults ---------------------------------------------------------------

class Fault:
    """A fault: its set-up before the start (peers, settings), what it does
    after the start, its removal, and what it must leave behind.

    mark: (class, text in the message) of the failure: the exception
    blocks in the log carry it, and so does the .err mark in the outbox when
    `writes_mark`. where: the place the log names. attempts: failures of
    each dictation before the fault is removed. uploads: how often the
    reference server receives each dictation in all: "once" (the fault kept
    it from the server, or the server took it once and it was never sent
    again) or "again" (every attempt reached it)."""

    namespace = False
    mark = None
    writes_mark = True
    where = "Uploading:"
    attempts = 2
    uploads = "once"

    def prepare(self, run):
        run.server = run.test.start_refserver(port=run.port)
        return [("serverurl", run.server.url("/"))]

    def begin(self, run):
        pass

    def remove(self, run):
        pass

    def prefix(self, run):
        return ()

    def describe(self):
        parts = []
        if self.mark:
            parts.append(f"{self.mark[0]} '{self.mark[1]}'" + (" in .err and log" if self.writes_mark
                                                                else " in log, no .err"))
        parts.append(f"{self.attempts}x '{self.where}' block")
        return "; ".join(parts)


class ServerDown(Fault):
    mark = ("EIdSocketError", "Connection refused")

    def prepare(self, run):
        return [("serverurl", f"http://127.0.0.1:{run.port}/")]

    def remove(self, run):
        run.server = run.test.start_refserver(port=run.port)


class ScriptedAnswer(Fault):
    """The reference server gives every upload this answer until the script
    is cleared."""
    uploads = "again"

    def __init__(self, answer, mark):
        self.answer = answer
        self.mark = mark

    def prepare(self, run):
        settings = super().prepare(run)
        run.server.script(dict(self.answer, times=1000))
        return settings

    def remove(self, run):
        run.server.clear_script()


class HostileAnswer(Fault):
    """A hostile server (hostile.py) in the reference server's place."""

    def __init__(self, mode, mark, attempts=2):
        self.mode = mode
        self.mark = mark
        self.attempts = attempts

    def prepare(self, run):
        run.hostile = HostileServer(self.mode, port=run.port)
        run.test.addCleanup(run.hostile.stop)
        return [("serverurl", run.hostile.url("/"))]

    def remove(self, run):
        run.hostile.stop()
        run.server = run.test.start_refserver(port=run.port)


class UntrustedCertificate(Fault):
    """HTTPS with verification on and the run's certificate trusted; the
    server first shows another self-signed certificate, then the trusted
    one on the same port."""
    mark = ("EIdTLSError", "TLS certificate verification failed")

    def prepare(self, run):
        run.server = run.test.start_refserver()
        folder = tempfile.mkdtemp(dir=run.test.root, prefix="other-cert-")
        run.tunnel = run.test.start_stunnel(run.server.port, port=run.port,
                                            cert=make_certificate(folder), name="stunnel-untrusted")
        return [("serverurl", run.tunnel.url("/")), ("tlscafile", harness.certificate()[0])]

    def remove(self, run):
        run.tunnel.stop()
        run.tunnel = run.test.start_stunnel(run.server.port, port=run.port)


class ProxyWantsCredentials(Fault):
    """Through tinyproxy without credentials: it answers 407 until it is
    started again without authentication."""
    mark = (HTTP_ERROR, "407")

    def prepare(self, run):
        run.server = run.test.start_refserver()
        run.proxy = run.test.start_tinyproxy(PROXY_USER, PROXY_PASSWORD, [], port=run.port)
        return [("serverurl", run.server.url("/")), ("proxyserver", "127.0.0.1"),
                ("proxyport", str(run.port))]

    def remove(self, run):
        run.proxy.stop()
        run.proxy = run.test.start_tinyproxy(None, None, [], port=run.port, name="tinyproxy-open")


class SentFolderFull(Fault):
    """A tmpfs of 512 KiB over the sent folder, as the service sees it; once
    the service runs, a filler leaves 32 KiB free. Each dictation is sent,
    its receipt written, and the move fails; later cycles only move it
    (never send it again) and fail until the filler is deleted."""
    namespace = True
    mark = ("EAssertionFailed", "Failed to move")
    where = "Moving:"
    FILLER = "filler.bin"

    def prefix(self, run):
        os.makedirs(run.install.sentfiles)
        script = 'mount -t tmpfs -o size=512k kldsent "$1" && shift && exec "$@"'
        return ("unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                os.path.realpath(run.install.sentfiles))

    def begin(self, run):
        with open(run.sent(self.FILLER), "wb") as f:
            f.write(b"\0" * (480 * 1024))

    def remove(self, run):
        os.remove(run.sent(self.FILLER))

    def extra_checks(self, run):
        def receipts_kept():
            for d in run.dictations:
                lines = receipt_lines(run.outbox(d.receipt))
                run.test.assertEqual(2, len(lines), lines)
                run.test.assertEqual(1, len(run.failures(d, "Uploading:")), d.audio)
                run.test.assertGreaterEqual(run.install.log_index(f"Moving {d.name} (sent previously):..."), 0)
        return [("receipt kept in the outbox, sent once, then only moved", receipts_kept)]


class UnwritableOutbox(Fault):
    """The outbox bind-mounted read-only over itself in the service's mount
    namespace, once it runs: no receipt and no mark can be written."""
    namespace = True
    mark = ("EFCreateError", "Read-only file system")
    writes_mark = False
    uploads = "again"

    def prefix(self, run):
        return ("unshare", "-m", "--propagation", "private")

    def nsenter(self, run, *command):
        subprocess.run(["nsenter", "-t", str(run.install.proc.pid), "-m", *command], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def begin(self, run):
        outbox = os.path.realpath(run.install.outbox)
        self.nsenter(run, "mount", "--bind", outbox, outbox)
        self.nsenter(run, "mount", "-o", "remount,bind,ro", outbox)

    def remove(self, run):
        self.nsenter(run, "umount", os.path.realpath(run.install.outbox))


class SentFolderDeleted(Fault):
    """The sent folder deleted while the service runs: it is made again."""
    attempts = 0

    def begin(self, run):
        shutil.rmtree(run.install.sentfiles)

    def describe(self):
        return "no failure logged, sent folder made again"

    def extra_checks(self, run):
        return [("no failure logged",
                 lambda: run.test.assertEqual(-1, run.install.log_index("--- EXCEPTION ---")))]


class SentFolderReplaced(Fault):
    """The sent folder replaced by a regular file: no folder can be made
    there; nothing is sent until the file is gone."""
    mark = (AUDIO_ERROR, 'Invalid or insuficcient permissions for "Sent Files" folder')
    writes_mark = False

    def begin(self, run):
        shutil.rmtree(run.install.sentfiles)
        with open(run.install.sentfiles, "w") as f:
            f.write("not a folder")

    def remove(self, run):
        os.remove(run.install.sentfiles)

    def extra_checks(self, run):
        return [("nothing sent while it lasts",
                 lambda: run.test.assertEqual([], run.server.records("upload")))]


FAULTS = [
    ("server_down", ServerDown()),
    ("answer_error", ScriptedAnswer({"body": "ERROR\r\nquota exceeded\r\n"}, (AUDIO_ERROR, "quota exceeded"))),
    ("answer_500", ScriptedAnswer({"status": 500, "body": "oops"}, (HTTP_ERROR, "500"))),
    ("answer_302", ScriptedAnswer({"status": 302, "headers": [["Location", "http://127.0.0.1:9/x"]],
                                   "body": "moved"}, (HTTP_ERROR, "302"))),
    ("answer_401", ScriptedAnswer({"status": 401, "body": "Unauthorized"}, (HTTP_ERROR, "401"))),
    ("silent_server", HostileAnswer("silent", ("EIdReadTimeout", "Read timed out."), attempts=1)),
    ("untrusted_certificate", UntrustedCertificate()),
    ("proxy_407", ProxyWantsCredentials()),
    ("sent_folder_full", SentFolderFull()),
    ("unwritable_outbox", UnwritableOutbox()),
    ("sent_folder_deleted", SentFolderDeleted()),
    ("sent_folder_replaced_by_file", SentFolderReplaced()),
    ("endless_headers", HostileAnswer("endless_headers", ("EIdSocketError", "header is too large"))),
    ("endless_header_line", HostileAnswer("endless_header_line", ("EIdSocketError", "header is too large"))),
    ("endless_chunked_body", HostileAnswer("endless_chunked", ("EIdSocketError", "The answer is larger than"))),
    ("endless_body", HostileAnswer("endless_body", ("EIdSocketError", "The answer is larger than"))),
]

_namespace_state = None


def mount_namespace_refusal():
    """None when this process may run a program in a mount namespace of its
    own and mount a tmpfs there, else why not."""
    global _namespace_state
    if _namespace_state is None:
        folder = tempfile.mkdtemp(prefix="kld-e2e-ns-")
        try:
            result = subprocess.run(
                ["unshare", "-m", "--propagation", "private", "sh", "-c",
                 f"mount -t tmpfs -o size=64k kldprobe '{folder}'"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            _namespace_state = "" if result.returncode == 0 else (
                f"a private mount namespace with a tmpfs is not permitted here: {result.stdout.strip()}")
        except OSError as e:
            _namespace_state = f"unshare cannot be run: {e}"
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return _namespace_state or None


def memory_bounded(peak):
    """None when the peak is within the bound (or cannot be judged), else why not."""
    if SANITIZED or peak < MEMORY_BOUND_KIB:
        return None
    return f"peak {peak} KiB is not below {MEMORY_BOUND_KIB} KiB"


def peak_text(kib):
    return "?" if kib is None else f"{kib / 1024:.1f} MiB"


class FaultMatrixTest(E2ETestCase):

    def check_fault(self, fault):
        if fault.namespace and mount_namespace_refusal():
            self.skipTest(mount_namespace_refusal())
        run = Run(self)
        run.namespace = fault.namespace
        settings = fault.prepare(run)
        install = run.install = self.new_install(settings, env=harness.faketime_environment(SPEED))
        install.start(prefix=fault.prefix(run))
        self.addCleanup(install.kill)
        install.wait_log("Service start result=1", START_WAIT)
        fault.begin(run)
        run.drop()

        self.wait_quietly(lambda: all(len(run.failures(d, fault.where)) >= fault.attempts
                                      for d in run.dictations), "the fault to show", FAULT_WAIT)
        self.check_cases([("running while the fault lasts",
                           lambda: self.assertTrue(install.running(), install.describe()))]
                         + [(f"{d.audio}: marks and log lines", lambda d=d: self.check_marks(run, fault, d))
                            for d in run.dictations if fault.attempts]
                         + list(getattr(fault, "extra_checks", lambda run: [])(run)))

        fault.remove(run)
        self.wait_quietly(run.all_delivered, "every dictation to arrive after the fault was removed",
                          DELIVERY_WAIT)
        delivered = run.all_delivered()
        self.check_cases([(f"{d.audio}: delivered", lambda d=d: self.check_delivered(run, fault, d))
                          for d in run.dictations])

        peak = install.peak_memory_kib()
        began = time.monotonic()
        code = install.stop(timeout=60)
        stop_time = time.monotonic() - began
        print(f"\nFAULT | {self._testMethodName.removeprefix('test_')} | {fault.describe()} | "
              f"delivered: {'yes' if delivered else 'NO'} | peak {peak_text(peak)} | "
              f"stop {stop_time:.2f} s", flush=True)
        self.check_cases([
            ("stopped", lambda: self.assertEqual(0, code, install.describe())),
            ("memory bounded", lambda: self.assertIsNone(memory_bounded(peak))),
            ("stop in time", lambda: self.assertLess(stop_time, STOP_BOUND)),
        ])

    def check_marks(self, run, fault, dictation):
        """Every failure of this dictation carries the fault's class and
        message in the log, is followed by the cycle's closing line, and
        (for a fault that allows one) left the same .err mark."""
        install = run.install
        failures = run.failures(dictation, fault.where)
        self.assertGreaterEqual(len(failures), fault.attempts, install.describe())
        class_name, text = fault.mark
        for got_class, got_message in failures[:fault.attempts]:
            self.assertEqual(class_name, got_class, got_message)
            self.assertIn(text, got_message)
        if fault.where == "Uploading:":
            # The cycle's closing line follows a failed upload all the same.
            first = install.log_index("An error ocurred in: Uploading:" + run.real_outbox_path(dictation))
            self.assertGreaterEqual(first, 0, install.describe())
            self.assertGreater(install.log_index(f"Uploading {dictation.name}: OK", first + 1), first)
        self.assertTrue(os.path.exists(run.outbox(dictation.audio)))
        err_path = run.outbox(dictation.err)
        if not fault.writes_mark:
            self.assertFalse(os.path.exists(err_path))
            return
        got_class, got_message, _response = error_mark(err_path)
        self.assertEqual(class_name, got_class)
        self.assertIn(text, got_message)

    def check_delivered(self, run, fault, dictation):
        """Audio file, receipt and companions in the sent folder with their
        bytes, nothing left in the outbox, the audio file's bytes at the
        reference server, as often as the fault allows; the fault's mark
        travelled along."""
        self.assertTrue(run.nothing_in_outbox(dictation), run.install.describe())
        for relative, data in dictation.files.items():
            self.assertEqual(data, harness.read_bytes(run.sent(relative)), relative)
        lines = receipt_lines(run.sent(dictation.receipt))
        uploads = run.uploads(dictation)
        self.assertTrue(uploads, run.server.describe())
        self.assertIn(lines[1], [f"JOB {r['seq']}" for r in uploads])
        for record in uploads:
            self.assertEqual([dictation.sha256], [f["sha256"] for f in record["files"]])
        if fault.uploads == "once":
            self.assertEqual(1, len(uploads), run.server.describe())
        else:
            self.assertGreaterEqual(len(uploads), fault.attempts + 1, run.server.describe())
        if fault.mark and fault.writes_mark:
            self.assertTrue(error_mark(run.sent(dictation.err))[0].startswith("E"))


harness.add_case_tests(FaultMatrixTest, FAULTS, FaultMatrixTest.check_fault)


# --- a stop while an upload meets a hostile answer -------------------------------

# (test name, hostile mode, seconds between two pieces of the answer)
STOP_CASES = [
    ("silent_server", "silent", 0),
    ("one_byte_a_second", "drip", 1),
    ("slow_endless_headers", "endless_headers", 0.5),
    ("slow_endless_chunked_body", "endless_chunked", 0.5),
]


class StopDuringHostileAnswerTest(E2ETestCase):
    """Real time (no libfaketime): a stop request two seconds into a hostile
    answer to an upload. The service must end, with exit status 0, within
    STOP_BOUND seconds; its peak memory stays below MEMORY_BOUND_KIB."""

    def check_stop(self, case):
        mode, pace = case
        hostile = HostileServer(mode, pace=pace)
        self.addCleanup(hostile.stop)
        install = self.new_install([("serverurl", hostile.url("/"))])
        dictation = new_dictations()[0]
        for relative, data in dictation.files.items():
            install.put(relative, data)
        self.start_service(install)
        self.wait(lambda: hostile.begun >= 1, "the upload to meet the hostile answer")
        time.sleep(2)
        peak = install.peak_memory_kib()
        began = time.monotonic()
        install.send_signal(signal.SIGTERM)
        while install.running() and time.monotonic() - began < STOP_WAIT:
            peak = max(peak or 0, install.peak_memory_kib() or 0)
            time.sleep(0.05)
        stopped = not install.running()
        stop_time = time.monotonic() - began
        code = install.proc.wait() if stopped else None
        install.kill()
        print(f"\nSTOP | {self._testMethodName.removeprefix('test_stop_during_')} | "
              f"{hostile.sent} bytes of hostile answer sent | peak {peak_text(peak)} | "
              f"stop {stop_time:.2f} s" + ("" if stopped else f" (still running, cut short)"), flush=True)
        self.check_cases([
            ("memory bounded", lambda: self.assertIsNone(memory_bounded(peak))),
            ("stopped in time", lambda: self.assertLess(stop_time, STOP_BOUND, install.describe())),
            ("exit status 0", lambda: self.assertEqual(0, code)),
            ("dictation still in the outbox, unmarked", lambda: self.assertEqual(
                [], [p for p in (dictation.receipt, dictation.err) if os.path.exists(install.outbox_path(p))])),
        ])


harness.add_case_tests(StopDuringHostileAnswerTest,
                       [("stop_during_" + name, (mode, pace)) for name, mode, pace in STOP_CASES],
                       StopDuringHostileAnswerTest.check_stop)


if __name__ == "__main__":
    harness.main()
