#!/usr/bin/env python3
"""Kill -9 soak: generated dictations flow through the service to the
reference server while the service is killed with SIGKILL at random moments
and started again.

Each dictation is an audio file with its companions (a sidecar F.meta, a
note S.txt, a data file S.dat, some a stem meta file S.meta), dropped into
the outbox or a subfolder of it over time: the companions first, then the
audio file under a name the service does not take, renamed into place. Half
of the kills come at random times, the other half a random few milliseconds
after an upload reached the server, where the service is busy between the
server's answer, the receipt and the move. After the last kill the service
runs until the outbox is empty (or a deadline passes) and is stopped.

Then every dictation must be either in the sent folder, whole (audio file,
receipt naming one of the server's answers to it, every companion, bytes
unchanged) and nothing of it left in the outbox, or whole in the outbox and
nothing of it in the sent folder; every delivered dictation must have
reached the server with the bytes of its audio file, its note and its
folder. Nothing else may be left in either folder (a temporary receipt of a
write the kill cut short, say). The figures are printed; a dictation that
fails these checks counts as lost, and the script exits 1 when one is lost
or something is left over.

    python3 tests/soak/kill_soak.py [--dictations N] [--kills K] [--speed S]
                                    [--drop-seconds T] [--seed X]

The service runs under libfaketime and the boot-clock library of the
end-to-end tests, its timers S times faster (an upload cycle every 10/S s).
Environment as for the end-to-end tests (KLD_BINARY, KLD_E2E_BOOT_CLOCK;
tests/e2e/harness.py); KLD_E2E_KEEP keeps the work folder. Exit 77 when the
service or libfaketime is not available.
"""

import argparse
import hashlib
import os
import random
import shutil
import signal
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))

import harness  # noqa: E402
from peers import RefServer, uploaded_names  # noqa: E402
from service import Install, wav_bytes  # noqa: E402
from textfile import read_bytes  # noqa: E402

SKIP_EXIT_CODE = 77
EXTENSIONS = [".wav", ".mp3", ".dss", ".WAV", ".ds2", ".ogg", ".wma"]
DRAIN_LIMIT = 300          # seconds for the outbox to empty after the last kill


class Dictation:
    """One generated dictation: its files relative to the outbox (and so to
    the sent folder), their bytes, and the names they take in the sent
    folder (the audio file's extension in lower case)."""

    def __init__(self, number, rng):
        self.number = number
        ext = EXTENSIONS[number % len(EXTENSIONS)]
        depth = number % 4
        parts = [f"author{number % 7}", f"2024-{number % 12 + 1:02d}", f"job{number % 3}"][:depth]
        self.folder = "/".join(parts)
        stem = f"d{number:05d}"
        base = os.path.join(self.folder, stem) if self.folder else stem
        self.audio = base + ext
        size = rng.choice([600, 2000, 8000, 30000, 120000])
        audio = (wav_bytes(size, f"soak{number}") if ext.lower() == ".wav"
                 else hashlib.sha256(str(number).encode()).digest() * (size // 16))
        self.note = f"note of dictation {number}\r\nsecond line\r\n"
        self.files = {  # outbox name -> (sent name, bytes)
            self.audio: (base + ext.lower(), audio),
            self.audio + ".meta": (base + ext.lower() + ".meta",
                                   f"<job><dictation>{number}</dictation><worktype>letter"
                                   f"</worktype></job>".encode()),
            base + ".txt": (base + ".txt", self.note.encode()),
            base + ".dat": (base + ".dat", os.urandom(rng.randint(0, 3000))),
        }
        if number % 5 == 0:
            self.files[base + ".meta"] = (base + ".meta", b"<stem>kept as it is</stem>")
        self.receipt = base + ext.lower() + ".sent"
        self.sha256 = hashlib.sha256(audio).hexdigest()
        self.file_name = os.path.basename(self.audio)

    def drop(self, outbox):
        """Companions first, then the audio file renamed into place, so the
        service never sees the audio file without its companions."""
        for relative, (_sent, data) in self.files.items():
            if relative != self.audio:
                write_file(os.path.join(outbox, relative), data)
        target = os.path.join(outbox, self.audio)
        write_file(target + ".part", self.files[self.audio][1])
        os.rename(target + ".part", target)


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Soak:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.rng = random.Random(args.seed)
        self.server = RefServer(root)
        self.install = Install(root, harness.binary(),
                               env=dict(harness.faketime_environment(args.speed),
                                        KLD_UPDATE_URL=f"http://127.0.0.1:{harness.peers.free_port()}/u?",
                                        KLD_ERRORREPORT_URL=f"http://127.0.0.1:{harness.peers.free_port()}/e?id="))
        self.install.write_config([("serverurl", self.server.url("/"))])
        self.dictations = [Dictation(n, self.rng) for n in range(args.dictations)]
        self.kill_log = []
        self.starts = 0

    # --- the run --------------------------------------------------------

    def start_service(self):
        self.install.start()
        self.starts += 1

    def kill_service(self, reason):
        os.kill(self.install.proc.pid, signal.SIGKILL)
        self.install.proc.wait()
        self.kill_log.append(reason)

    def wait_for_upload(self, deadline):
        """Waits until a new request reaches the server; False at the deadline."""
        seq_file = os.path.join(self.server.data, "seq")
        before = read_bytes(seq_file)
        while time.monotonic() < deadline:
            if read_bytes(seq_file) != before:
                return True
            time.sleep(0.001)
        return False

    def run(self):
        args = self.args
        self.server.start()
        start = time.monotonic()
        drop_times = sorted(self.rng.uniform(0, args.drop_seconds) for _ in self.dictations)
        kill_times = sorted(self.rng.uniform(1, args.drop_seconds) for _ in range(args.kills))
        producer = threading.Thread(target=self.produce, args=(start, drop_times))
        self.start_service()
        producer.start()
        try:
            for number, at in enumerate(kill_times):
                time.sleep(max(0.0, start + at - time.monotonic()))
                if number % 2 and self.wait_for_upload(time.monotonic() + 10 / args.speed * 3):
                    time.sleep(self.rng.uniform(0, 0.03))
                    self.kill_service("after an upload")
                else:
                    self.kill_service("at a random time")
                time.sleep(self.rng.uniform(0, 0.2))
                self.start_service()
        finally:
            producer.join()
        drained = self.wait_drained(time.monotonic() + DRAIN_LIMIT)
        code = self.install.stop(signal.SIGTERM, timeout=60)
        self.server.stop()
        return time.monotonic() - start, drained, code

    def produce(self, start, drop_times):
        for dictation, at in zip(self.dictations, drop_times):
            time.sleep(max(0.0, start + at - time.monotonic()))
            dictation.drop(self.install.outbox)

    def wait_drained(self, deadline):
        while time.monotonic() < deadline:
            if not any(os.path.exists(os.path.join(self.install.outbox, d.audio))
                       for d in self.dictations):
                return True
            if not self.install.running():
                raise RuntimeError("the service ended by itself:\n" + self.install.describe())
            time.sleep(0.2)
        return False

    # --- the verdict ----------------------------------------------------

    def uploads_by_dictation(self):
        """dictation number -> the upload records whose file arrived whole."""
        found = {}
        for record in self.server.records("upload"):
            fields = dict(record["post"])
            complete = [f for f in record["files"] if f["error"] == 0 and f["sha256"]]
            if "dictation" in fields and complete:
                found.setdefault(int(fields["dictation"]), []).append(record)
        return found

    def check(self, dictation, uploads):
        """The dictation's state: "delivered", "outbox", or a text saying
        what is wrong with it."""
        outbox, sent = self.install.outbox, self.install.sentfiles
        in_outbox = [r for r in dictation.files if os.path.exists(os.path.join(outbox, r))]
        in_sent = [s for s, _ in dictation.files.values() if os.path.exists(os.path.join(sent, s))]
        receipt_in_outbox = os.path.exists(os.path.join(outbox, dictation.audio + ".sent"))
        receipt_in_sent = os.path.exists(os.path.join(sent, dictation.receipt))
        if len(in_outbox) == len(dictation.files) and not in_sent and not receipt_in_sent:
            return "outbox" if self.unchanged(dictation, outbox, False) else "changed in the outbox"
        if in_outbox or receipt_in_outbox:
            return f"split: outbox {in_outbox + ['receipt'] * receipt_in_outbox}, sent {in_sent}"
        if len(in_sent) != len(dictation.files) or not receipt_in_sent:
            return f"incomplete in the sent folder: {in_sent}, receipt {receipt_in_sent}"
        if not self.unchanged(dictation, sent, True):
            return "changed in the sent folder"
        return self.check_delivery(dictation, uploads)

    def check_delivery(self, dictation, uploads):
        if not uploads:
            return "in the sent folder but never received by the server"
        for record in uploads:
            fields = dict(record["post"])
            (upload,) = record["files"]
            if (upload["sha256"] != dictation.sha256 or fields.get("obs") != dictation.note
                    or fields.get("origfolder", "") != dictation.folder.replace("/", "\\")
                    or dictation.file_name not in uploaded_names(record)):
                return f"received with other bytes or fields (request {record['seq']})"
        lines = harness.receipt_lines(os.path.join(self.install.sentfiles, dictation.receipt))
        answers = {f"JOB {record['seq']}" for record in uploads}
        if len(lines) != 2 or len(lines[0]) != 14 or not lines[0].isdigit() or lines[1] not in answers:
            return f"receipt {lines!r} names none of the answers {sorted(answers)}"
        return "delivered"

    @staticmethod
    def unchanged(dictation, folder, sent_names):
        for relative, (sent_name, data) in dictation.files.items():
            if read_bytes(os.path.join(folder, sent_name if sent_names else relative)) != data:
                return False
        return True

    def leftovers(self):
        """Files in either folder that belong to no dictation (a temporary
        receipt, a copy). Heartbeat files and the folder probes are the
        service's own: a probe left by a kill goes at the next check."""
        known = set()
        for d in self.dictations:
            known.update(os.path.join("OutBox", r) for r in d.files)
            known.update(os.path.join("SentFiles", s) for s, _ in d.files.values())
            known.add(os.path.join("OutBox", d.audio + ".sent"))
            known.add(os.path.join("SentFiles", d.receipt))
        found = []
        for label, folder in (("OutBox", self.install.outbox), ("SentFiles", self.install.sentfiles)):
            for relative in self.install.files_under(folder):
                path = os.path.join(label, relative)
                name = os.path.basename(path)
                probe = name.endswith(".tmp") and name.startswith(("filemover_", "audiouploader_"))
                if path not in known and not path.endswith(".hbeat") and not probe:
                    found.append(path)
        return found

    def report(self, wall, drained, code):
        uploads = self.uploads_by_dictation()
        states = {d.number: self.check(d, uploads.get(d.number, [])) for d in self.dictations}
        delivered = sum(s == "delivered" for s in states.values())
        waiting = sum(s == "outbox" for s in states.values())
        lost = {n: s for n, s in states.items() if s not in ("delivered", "outbox")}
        twice = {n: len(r) for n, r in uploads.items() if len(r) > 1}
        leftovers = self.leftovers()
        kills_after_upload = self.kill_log.count("after an upload")
        print(f"dictations:        {len(self.dictations)}")
        print(f"kills:             {len(self.kill_log)} ({len(self.kill_log) - kills_after_upload} at "
              f"random times, {kills_after_upload} just after an upload reached the server)")
        print(f"starts:            {self.starts}")
        print(f"delivered:         {delivered}")
        print(f"left in outbox:    {waiting}")
        print(f"lost:              {len(lost)}")
        print(f"received twice:    {len(twice)} dictations"
              + (f" (most often: {max(twice.values())} times)" if twice else ""))
        print(f"uploads received:  {sum(len(r) for r in uploads.values())}")
        print(f"leftover files:    {len(leftovers)}")
        print(f"wall time:         {wall:.1f} s")
        print(f"outbox emptied:    {'yes' if drained else 'no'}; stop exit status {code}")
        for number, state in sorted(lost.items())[:20]:
            print(f"  LOST {self.dictations[number].audio}: {state}")
        for path in leftovers[:20]:
            print(f"  leftover: {path}")
        return drained and waiting == 0 and not lost and not leftovers and code == 0


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dictations", type=int, default=1000)
    parser.add_argument("--kills", type=int, default=30)
    parser.add_argument("--speed", type=int, default=20,
                        help="how many times faster the service's timers run")
    parser.add_argument("--drop-seconds", type=float, default=None,
                        help="the dictations arrive over this many seconds (default: N/4)")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    if args.drop_seconds is None:
        args.drop_seconds = max(20.0, args.dictations / 4)
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    return args


def main():
    args = parse_arguments()
    root = tempfile.mkdtemp(prefix="kld-soak-")
    ok = False
    try:
        try:
            harness.require_service()
            soak = Soak(args, root)
        except unittest.SkipTest as skipped:
            print(f"skipped: {skipped}")
            sys.exit(SKIP_EXIT_CODE)
        print(f"kill -9 soak: {args.dictations} dictations, {args.kills} kills, timers x{args.speed}, "
              f"seed {args.seed}, in {root}", flush=True)
        try:
            wall, drained, code = soak.run()
        finally:
            soak.install.kill()
            soak.server.stop()
        ok = soak.report(wall, drained, code)
    finally:
        if ok and not os.environ.get("KLD_E2E_KEEP"):
            shutil.rmtree(root, ignore_errors=True)
        else:
            print(f"kept {root}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
