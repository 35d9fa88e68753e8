"""A session log line against a bare open/append/close loop writing the
same bytes to the same disk, in alternating runs.

Both run in drivers/log_driver.cpp: "line" writes COUNT stamped lines
through the service's session log (each line opened, appended, closed and
in the file when the call returns); "bare" writes the very bytes of such
lines (a stamp of the same length, the same texts) with a plain open(),
write() and close() per line. Each run starts with an empty log in a fresh
folder; the figures are the mean wall time and the mean CPU time (user and
system, which other programs' load does not stretch) per line of the run.
"""

import os
import shutil
import subprocess

import benchlib
from benchlib import Table, median, ratios


def one_run(settings, mode, folder, count):
    os.makedirs(os.path.join(folder, "logs"))
    try:
        out = subprocess.run([settings.log_tool, mode, folder, str(count)], check=True,
                             capture_output=True, text=True).stdout
        wall, cpu = (float(x) for x in out.split())
        return wall, cpu
    finally:
        shutil.rmtree(folder)


def run(settings, runs, count):
    base = os.path.join(settings.work, "logline")
    ours, theirs = benchlib.alternate(
        runs,
        lambda i: one_run(settings, "line", os.path.join(base, f"line-{i}"), count),
        lambda i: one_run(settings, "bare", os.path.join(base, f"bare-{i}"), count))
    table = Table(f"A session log line against a bare open/append/close loop ({count} lines a run; "
                  f"medians of {runs} alternating runs; ratio: median of pairwise ratios)",
                  ["", "session log ns/line", "bare loop ns/line", "ratio"])
    for name, at in (("wall time", 0), ("CPU time", 1)):
        mine = [r[at] for r in ours]
        peers = [r[at] for r in theirs]
        table.add(name, f"{median(mine):.0f}", f"{median(peers):.0f}",
                  f"{median(ratios(mine, peers)):.2f}")
    return [table.text()]
