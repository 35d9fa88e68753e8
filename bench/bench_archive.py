"""Log archiving against `gzip -9` on the same log, in alternating runs.

The log: a little over 5,000,000 bytes of stamped lines of the kinds the
service writes (uploads, sizes, connection traces, heartbeats, exception
blocks), with the numbers and names varying as they do in a real log. The
service's side is drivers/log_driver.cpp "archive": the archiving the
session log starts once the live log has grown past its limit (set aside,
compress into package 0, remove), as one process; gzip's is
`gzip -9 -c LOG > LOG.gz`. Both are timed by CPU time (user + system)
through the launcher; the sizes are those of the package and of the .gz.
"""

import os
import random
import shutil

import benchlib
from benchlib import Table, median, ratios

LIMIT = 5_000_000


def sample_log(path):
    rng = random.Random(8122026)
    days = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
    lines = []
    size = 0
    seconds = 0
    n = 0
    while size <= LIMIT:
        seconds += rng.randint(0, 4)
        ms = rng.randint(0, 999)
        h, m, s = seconds // 3600 % 24, seconds // 60 % 60, seconds % 60
        stamp = f"{days[seconds // 86400 % 7]} 26/12/{8 + seconds // 86400 % 20:02d} {h:02d}:{m:02d}:{s:02d}.{ms:03d}"
        name = f"dictation-{rng.randint(0, 99999):06d}.{rng.choice(['wav', 'dss', 'mp3', 'ds2'])}"
        kind = rng.random()
        if kind < 0.25:
            texts = [f"Uploading {name}:...", f"  Size {rng.randint(1000, 90000000)} bytes"]
        elif kind < 0.5:
            texts = [f"Uploading {name}: OK"]
        elif kind < 0.75:
            texts = [f"[TCPDBG] Work:WRITE {rng.randint(1, 3000) * 32768}bytes"]
        elif kind < 0.9:
            texts = ["[TKLDUploader @9871232] Uploading heartbeats...",
                     f"[TheartbeatUploader @{rng.randint(10**6, 10**8)}] 1 heartbeat(s) sent"]
        else:
            texts = ["--- EXCEPTION ---", f"An error ocurred in: Uploading:/srv/dictations/outbox/{name}",
                     "class: EIdSocketError",
                     f"mesg.: Socket Error # {rng.choice([104, 110, 111])} Connection refused",
                     "-" * 17]
        for text in texts:
            line = f"{stamp}  {text}\r\n"
            lines.append(line)
            size += len(line)
        n += 1
    with open(path, "w", newline="") as f:
        f.write("".join(lines))
    return size


def run(settings, runs):
    folder = os.path.join(settings.work, "archive")
    os.makedirs(folder)
    sample = os.path.join(folder, "sample.qlog")
    size = sample_log(sample)
    live = os.path.join(folder, "live", "klduploader.qlog")
    os.makedirs(os.path.dirname(live))
    gz = os.path.join(folder, "sample.qlog.gz")
    archive_sizes, gzip_sizes = [], []

    def ours(_):
        shutil.copyfile(sample, live)
        cost = benchlib.spawn(settings, [settings.log_tool, "archive", live])
        package = live + ".0.qbz"
        archive_sizes.append(os.path.getsize(package))
        os.remove(package)
        return cost.cpu_ms

    def theirs(_):
        cost = benchlib.spawn(settings, ["gzip", "-9", "-c", sample], gz)
        gzip_sizes.append(os.path.getsize(gz))
        return cost.cpu_ms

    mine, peers = benchlib.alternate(runs, ours, theirs)
    table = Table(f"Archiving a {size:,}-byte log against gzip -9 (CPU time; medians of {runs} "
                  "alternating runs; ratio: median of pairwise ratios)",
                  ["archive ms", "gzip -9 ms", "time ratio", "archive bytes", "gzip bytes",
                   "size ratio"])
    table.add(f"{median(mine):.0f}", f"{median(peers):.0f}", f"{median(ratios(mine, peers)):.2f}",
              f"{median(archive_sizes):,.0f}", f"{median(gzip_sizes):,.0f}",
              f"{median(archive_sizes) / median(gzip_sizes):.4f}")
    return [table.text()]
