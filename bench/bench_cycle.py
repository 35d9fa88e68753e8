"""One upload cycle over a large outbox against `find -printf` over the same
tree, in alternating runs (service, find, service, find ...).

The tree: `files` files of waiting dictations, four files each (an audio
file with one of the six extensions in mixed letter case, its ".meta"
sidecar, a ".txt" note and a ".dat" companion), in folders of 1,000 files;
and `files` / 10 sent dictations whose move is still due (an audio file and
its ".sent" receipt) in folders of their own. A quarter of the waiting files
and every sent dictation are audio files the cycle keeps an identity of.
The audio files are sparse, of sizes that differ, the others empty: the
cycle reads no content. The tree lies on tmpfs (/dev/shm) unless
BENCH_CYCLE_DIR names another place (a disk file system makes both sides
dearer, find's more).

The service's figure is the CPU time of its first cycle: its threads' CPU
time (/proc/PID/task/*/schedstat) from the moment it logs "Service start
result=1" (the cycle begins 400 ms later) to the moment it logs "Uploading
heartbeats..." (right after the cycle), and its peak memory (VmHWM) then.
A run whose first snapshot came too late is run again. find's figure is its
CPU time (user + system) and peak memory through the launcher; it visits the
same tree and reads the time, name and size of every file:
`find OUTBOX -type f -printf "%T@ %p %s\\n"`.
"""

import glob
import os
import shutil
import tempfile
import time

import benchlib
from benchlib import Table, median, ratios

EXTENSIONS = ["wav", "WAV", "mp3", "Dss", "ds2", "OGG", "wma", "dss"]


def write_file(path, size):
    """A file of size bytes that takes no room (sparse)."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.ftruncate(fd, size)
    finally:
        os.close(fd)


def make_tree(outbox, files):
    """Lays the tree out; returns (files in all, audio files)."""
    made = audio = 0
    for i in range(files // 4):
        folder = os.path.join(outbox, f"author-{i // 250:03d}")
        if i % 250 == 0:
            os.makedirs(folder, exist_ok=True)
        stem = os.path.join(folder, f"dictation-{i:06d}")
        write_file(f"{stem}.{EXTENSIONS[i % len(EXTENSIONS)]}", 200 + i % 97)
        for companion in (".meta", ".txt", ".dat"):
            write_file(stem + companion, 0)
        made += 4
        audio += 1
    for i in range(files // 10):
        folder = os.path.join(outbox, "returned", f"batch-{i // 500:03d}")
        if i % 500 == 0:
            os.makedirs(folder, exist_ok=True)
        write_file(os.path.join(folder, f"sent-{i:06d}.wav"), 300 + i % 89)
        write_file(os.path.join(folder, f"sent-{i:06d}.wav.sent"), 0)
        made += 2
        audio += 1
    return made, audio


def stamp_epoch(log_text, marker):
    """The wall-clock time (seconds since 1970) of the log line holding marker."""
    for line in log_text.splitlines():
        if marker in line:
            stamp = line[4:25]  # "yy/mm/dd hh:nn:ss.zzz"
            parsed = time.strptime(stamp[:17], "%y/%m/%d %H:%M:%S")
            return time.mktime(parsed) + int(stamp[18:21]) / 1000
    raise RuntimeError(f"no {marker!r} in the log")


def service_cycle(service):
    """CPU milliseconds of the first cycle and the peak memory, or None when
    the run must be repeated."""
    service.start()
    try:
        service.wait_logged("Service start result=1")
        before = benchlib.thread_cpu_ns(service.proc.pid)
        taken = time.time()
        service.wait_logged("Uploading heartbeats...", 300)
        after = benchlib.thread_cpu_ns(service.proc.pid)
        peak = service.peak_mib()
    finally:
        service.stop()
    for beat in glob.glob(os.path.join(service.outbox, "*.hbeat")):
        os.remove(beat)
    with open(service.log_path, "rb") as f:
        f.seek(service._log_start)
        log = f.read().decode("utf-8", "replace")
    if taken - stamp_epoch(log, "Service start result=1") > 0.3:
        return None
    return benchlib.cpu_ns_between(before, after) / 1e6, peak


def cycle_folder(settings):
    """A scratch folder on tmpfs when there is one, or in BENCH_CYCLE_DIR."""
    place = os.environ.get("BENCH_CYCLE_DIR") or "/dev/shm"
    if not (os.path.isdir(place) and os.access(place, os.W_OK)):
        place = settings.work
    return tempfile.mkdtemp(prefix="kld-bench-cycle-", dir=place)


def run(settings, sizes, runs):
    work = cycle_folder(settings)
    try:
        return run_in(settings, work, sizes, runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_in(settings, work, sizes, runs):
    table = Table("One upload cycle against find -printf over the same outbox (medians of "
                  f"{runs} alternating runs; ratio: median of pairwise ratios)",
                  ["files", "audio", "service CPU ms", "find CPU ms", "CPU ratio",
                   "service peak MiB", "find peak MiB"])
    for files in sizes:
        folder = os.path.join(work, f"cycle-{files}")
        service = benchlib.Service(settings, folder, f"http://{benchlib.HOST}:{benchlib.free_port()}/")
        made, audio = make_tree(service.outbox, files)
        find = ["find", service.outbox, "-type", "f", "-printf", "%T@ %p %s\\n"]
        # One of each first, so both meet a warm cache.
        service_cycle(service)
        benchlib.spawn(settings, find, "/dev/null")

        def ours(_):
            for _attempt in range(5):
                measured = service_cycle(service)
                if measured:
                    return measured
            raise RuntimeError("the service's start could not be caught before its first cycle")

        def theirs(_):
            return benchlib.spawn(settings, find, "/dev/null")

        mine, peers = benchlib.alternate(runs, ours, theirs)
        cpu = [m[0] for m in mine]
        find_cpu = [p.cpu_ms for p in peers]
        table.add(made, audio, f"{median(cpu):.1f}", f"{median(find_cpu):.1f}",
                  f"{median(ratios(cpu, find_cpu)):.2f}", f"{median([m[1] for m in mine]):.1f}",
                  f"{median([p.peak_mib for p in peers]):.1f}")
        print("  " + "  ".join(table.rows[-1]), flush=True)
        shutil.rmtree(folder, ignore_errors=True)
    return [table.text() + f"\n  Outbox: in {work} ({benchlib.fs_type(work)})."]
