#!/usr/bin/env python3
"""The benchmark suite: the service beside the tools a user would compare it
with, each figure as the median of alternating runs (A, B, A, B ...) on this
machine as it is. `make bench` runs it; bench/README.md says what each part
measures and how.

    python3 bench/run.py [--build DIR] [--only NAMES] [--quick] [--out FILE]

Settings, also from the environment (as `make bench VARIABLE=value`):
  BENCH_ONLY          parts to run, of: upload cycle archive logline idle (all)
  BENCH_RUNS          alternating pairs per figure (7; three times as many for
                      uploads below 64 MiB and for the log line)
  BENCH_UPLOAD_SIZES  upload sizes in MiB (1 64 1024)
  BENCH_BIG_RUNS      pairs for uploads of 1 GiB and more (7)
  BENCH_CYCLE_FILES   outbox sizes of the cycle benchmark (10000 100000)
  BENCH_LOG_LINES     lines per log line run (20000)
  BENCH_IDLE_SECONDS  length of the idle benchmark (120)
  BENCH_DIR           where the scratch folder goes (the system's temporary folder)
  BENCH_UPLOAD_DIR    where the upload files go (/dev/shm, a tmpfs, when there is one)
  BENCH_CYCLE_DIR     where the cycle's outboxes go (/dev/shm when there is one)
--quick takes small settings (3 pairs, uploads of 1 and 64 MiB, 10,000 files,
30 idle seconds) unless the variables say otherwise.
"""

import argparse
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import benchlib  # noqa: E402

PARTS = ["upload", "cycle", "archive", "logline", "idle"]


def setting(name, default, quick_default, quick):
    value = os.environ.get(name, "").strip()
    if value:
        return value
    return quick_default if quick else default


def machine_text():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    system = platform.platform()
    try:
        with open("/etc/os-release") as f:
            fields = dict(line.rstrip().split("=", 1) for line in f if "=" in line)
        system = fields.get("PRETTY_NAME", system).strip('"')
    except OSError:
        pass
    return f"{os.cpu_count()} cores ({model}), {system}, kernel {platform.release()}"


def load_text():
    return "load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def describe_binary(binary):
    try:
        return subprocess.run([binary, "--version"], capture_output=True, text=True,
                              timeout=10).stdout.strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return binary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(benchlib.SOURCE_DIR, "build"))
    parser.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--out", help="also write the tables to this file")
    args = parser.parse_args()
    quick = args.quick
    parts = args.only.replace(",", " ").split() or PARTS
    unknown = [p for p in parts if p not in PARTS]
    if unknown:
        parser.error(f"unknown parts: {' '.join(unknown)} (known: {' '.join(PARTS)})")
    runs = int(setting("BENCH_RUNS", "7", "3", quick))
    parent = os.environ.get("BENCH_DIR") or None
    work = tempfile.mkdtemp(prefix="kld-bench-", dir=parent)
    settings = benchlib.Settings(args.build, work, runs, quick)
    for tool in (settings.binary, settings.spawn_tool, settings.log_tool, settings.sleep_tool,
                 settings.send_tool):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: build it first (make bench builds it)")

    started = time.monotonic()
    header = [f"Machine: {machine_text()}",
              f"Service: {describe_binary(settings.binary)} ({settings.binary})",
              f"Started {time.strftime('%Y-%m-%d %H:%M')} with {load_text()}",
              f"Scratch folder: {work} ({benchlib.fs_type(work)})"]
    print("\n".join(header), flush=True)
    tables = []
    try:
        for part in parts:
            print(f"\n[{part}]", flush=True)
            began = time.monotonic()
            tables += run_part(part, settings, quick)
            print(tables[-1], flush=True)
            print(f"({part}: {time.monotonic() - began:.0f} s)", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    footer = f"Ended after {time.monotonic() - started:.0f} s with {load_text()}"
    print("\n" + footer)
    if args.out:
        with open(args.out, "w") as f:
            f.write("\n".join(header) + "\n\n" + "\n\n".join(tables) + "\n\n" + footer + "\n")


def run_part(part, settings, quick):
    runs = settings.runs
    if part == "upload":
        import bench_upload
        sizes = [int(x) for x in setting("BENCH_UPLOAD_SIZES", "1 64 1024", "1 64", quick).split()]
        big = int(setting("BENCH_BIG_RUNS", "7", "3", quick))
        return bench_upload.run(settings, sizes, runs, big)
    if part == "cycle":
        import bench_cycle
        sizes = [int(x) for x in setting("BENCH_CYCLE_FILES", "10000 100000", "10000", quick).split()]
        return bench_cycle.run(settings, sizes, runs)
    if part == "archive":
        import bench_archive
        return bench_archive.run(settings, runs)
    if part == "logline":
        import bench_logline
        # A run takes a tenth of a second, and other programs' work moves it
        # most: three times as many pairs.
        return bench_logline.run(settings, 3 * runs,
                                 int(setting("BENCH_LOG_LINES", "20000", "20000", quick)))
    import bench_idle
    return bench_idle.run(settings, int(setting("BENCH_IDLE_SECONDS", "120", "30", quick)))


if __name__ == "__main__":
    main()
