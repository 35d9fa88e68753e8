"""Uploads against `curl -F`: the same file size to the same sink (sink.py),
plain and through stunnel, in alternating runs (service, curl, service,
curl ...).

One service runs per transport and size, with all its files in the outbox
from the start, so the stability wait of ten seconds comes once per batch.
The sink holds the answer to each of the service's uploads until curl has
done its own; the service waits meanwhile and does not compete for the CPU.
Both uploads are timed alike by the sink, from the accepted connection to
the last byte of the body (through stunnel: from the connection stunnel
opens once it has the client's TLS session). The service's peak memory is
its VmHWM after the batch; curl's is its own, through the launcher.

The files are sparse and lie on tmpfs (/dev/shm, or BENCH_UPLOAD_DIR): read
from there they cost neither client a disk read nor the page cache the
zeroed pages a hole on a disk file system gets, so the figures are those of
the transport; the folder is named in the output.

The check that the sink is not the bottleneck sends from a bare sender
(drivers/zero_sender.cpp: zeros in 1 MiB writes, through stunnel with TLS)
and compares the sink's rate then with the rates the clients reached.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import benchlib
from benchlib import HOST, Table, median, ratios

MIB = 1 << 20


class Sink:
    """sink.py as a child process, its events read on a thread of ours."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__),
                                                                   "sink.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.proc.stdout.readline())["port"]
        self._events = []
        self._ready = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._ready:
                self._events.append(json.loads(line))
                self._ready.notify_all()

    def next_upload(self, seconds=120):
        with self._ready:
            if not self._ready.wait_for(lambda: self._events, seconds):
                raise RuntimeError("no upload reached the sink in time")
            event = self._events.pop(0)
        if "error" in event:
            raise RuntimeError("sink: " + event["error"])
        return event

    def release(self):
        self.proc.stdin.write("release\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def curl_upload(settings, path, url, trusted):
    argv = ["curl", "-sS", "-o", "/dev/null", "-F", f"file=@{path}", url]
    if trusted:
        argv[1:1] = ["--cacert", trusted]
    return benchlib.spawn(settings, argv)


def sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def batch(settings, sink, base_url, size, runs, folder, trusted):
    """runs uploads of size bytes by the service and by curl, alternating;
    trusted: the certificate of the TLS server, or None."""
    os.makedirs(folder)
    service = benchlib.Service(settings, folder, base_url,
                               [("tlscafile", trusted)] if trusted else [])
    for i in range(runs):
        sparse_file(os.path.join(service.outbox, f"dictation-{i:03d}.wav"), size)
    curl_file = os.path.join(folder, "dictation.wav")
    sparse_file(curl_file, size)
    ours, theirs, curl_costs, service_cpu = [], [], [], []
    service.start()
    try:
        service.wait_logged("Uploading heartbeats...")
        mark = benchlib.thread_cpu_ns(service.proc.pid)
        for _ in range(runs):
            event = sink.next_upload()
            if not event["path"].startswith("/svc.php/"):
                raise RuntimeError(f"unexpected upload to {event['path']}")
            now = benchlib.thread_cpu_ns(service.proc.pid)
            service_cpu.append(benchlib.cpu_ns_between(mark, now) / 1e6)
            ours.append(event)
            curl_costs.append(curl_upload(settings, curl_file, base_url + "curl/upload", trusted))
            theirs.append(sink.next_upload())
            # Read while the service still waits for the answer.
            mark = benchlib.thread_cpu_ns(service.proc.pid)
            sink.release()
        benchlib.wait_for(lambda: len(os.listdir(service.outbox)) <= 1, 60,
                          "the service to move its files")
        peak = service.peak_mib()
    finally:
        service.stop()
    return ours, theirs, curl_costs, service_cpu, peak


def sink_check(settings, sink, port, tls, size, runs):
    """The best rate in MiB/s at which the sink took size bytes from a bare
    sender (drivers/zero_sender.cpp): what it can take at most."""
    rates = []
    for _ in range(runs):
        subprocess.run([settings.send_tool, str(port), str(size)] + (["tls"] if tls else []),
                       check=True)
        event = sink.next_upload()
        rates.append(event["bytes"] / MIB / event["seconds"])
    return max(rates)


def upload_folder(settings):
    """A scratch folder on tmpfs when there is one."""
    place = os.environ.get("BENCH_UPLOAD_DIR") or "/dev/shm"
    if not (os.path.isdir(place) and os.access(place, os.W_OK)):
        place = settings.work
    return tempfile.mkdtemp(prefix="kld-bench-upload-", dir=place)


def run(settings, sizes_mib, runs, big_runs):
    work = upload_folder(settings)
    sink = Sink()
    stunnel = None
    tables = []
    try:
        stunnel = benchlib.Stunnel(os.path.join(work, "tls"), sink.port)
        table = Table("Upload of one dictation, service against curl -F, to the same sink "
                      f"(medians; ratio: median of pairwise ratios; {runs} pairs, "
                      f"{3 * runs} below 64 MiB, {big_runs} at 1 GiB)",
                      ["transport", "MiB", "service ms", "curl ms", "time ratio",
                       "best ms svc/curl", "service MiB/s", "stalls svc/curl", "service CPU ms",
                       "curl CPU ms", "service peak MiB", "curl peak MiB"])
        best = {}
        for transport, url, trusted in (("plain", f"http://{HOST}:{sink.port}/", None),
                                        ("TLS", f"https://{HOST}:{stunnel.port}/",
                                         stunnel.certificate)):
            for size in sizes_mib:
                # A small upload takes a few milliseconds, and the machine's other
                # work moves it most: more pairs for those.
                n = big_runs if size >= 1024 else runs if size >= 64 else 3 * runs
                folder = os.path.join(work, f"upload-{transport}-{size}")
                ours, theirs, costs, cpu, peak = batch(settings, sink, url, size * MIB, n,
                                                       folder, trusted)
                svc = [e["seconds"] * 1000 for e in ours]
                cur = [e["seconds"] * 1000 for e in theirs]
                rate = size / (median(svc) / 1000)
                if size == max(sizes_mib):
                    best[transport] = size / (min(svc + cur) / 1000)
                table.add(transport, size, f"{median(svc):.1f}", f"{median(cur):.1f}",
                          f"{median(ratios(svc, cur)):.2f}", f"{min(svc):.1f}/{min(cur):.1f}",
                          f"{rate:.0f}",
                          f"{sum(e['stalls'] > 0 for e in ours)}/{n} "
                          f"{sum(e['stalls'] > 0 for e in theirs)}/{n}",
                          f"{median(cpu[1:] or cpu):.1f}", f"{median([c.cpu_ms for c in costs]):.1f}",
                          f"{peak:.1f}", f"{median([c.peak_mib for c in costs]):.1f}")
                print("  " + "  ".join(table.rows[-1]), flush=True)
                if size == max(sizes_mib):
                    best[transport + " sink cpu"] = max(e["cpu_seconds"] / e["seconds"]
                                                        for e in ours + theirs)
        check_size = min(256, max(sizes_mib)) * MIB
        plain = sink_check(settings, sink, sink.port, False, check_size, 5)
        tls = sink_check(settings, sink, stunnel.port, True, check_size, 5)
        note = (f"  Sink check: a bare sender of zeros reached {plain:.0f} MiB/s plain and {tls:.0f} "
                f"MiB/s through stunnel ({check_size // MIB} MiB, best of 5); the clients reached "
                f"at most {best['plain']:.0f} and {best['TLS']:.0f} MiB/s (fastest upload of "
                f"{max(sizes_mib)} MiB). "
                f"The sink's own CPU time was at most {best['plain sink cpu'] * 100:.0f} % (plain) "
                f"and {best['TLS sink cpu'] * 100:.0f} % (TLS) of such an upload's time.\n"
                "  best ms: the fastest run of each, the one least held up by other programs.\n"
                "  stalls: uploads with a pause of 30 ms or more between two reads of the body.\n"
                "  service CPU ms: its threads' CPU time from the previous upload's answer to the "
                "end of this one's body (the receipt and move of the previous one included; the "
                "batch's first left out); curl CPU ms: the whole curl process.\n"
                f"  Files: sparse, in {work} ({benchlib.fs_type(work)}).")
        tables.append(table.text() + "\n" + note)
    finally:
        if stunnel:
            stunnel.stop()
        sink.stop()
        shutil.rmtree(work, ignore_errors=True)
    return tables
