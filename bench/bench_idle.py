"""The idle service against a bare 400 ms sleep loop (drivers/sleep_loop.cpp)
over the same minutes: CPU time and memory.

The service runs with an empty outbox (its upload cycle every ten seconds
finds nothing; its first heartbeat goes to a closed port). Both start
together; after a settling time of five seconds the CPU time of each
(/proc/PID/task/*/schedstat) is read at the end of every window of ten
seconds, one reading of the service, then one of the loop, so both are
measured over the same stretches of time under the same load from other
programs: the windows are the alternating runs. Memory is each process's
resident set (VmRSS) at the end and its peak (VmHWM).
"""

import os
import subprocess
import time

import benchlib
from benchlib import Table, median

SETTLE_SECONDS = 5
WINDOW_SECONDS = 10


def run(settings, seconds):
    folder = os.path.join(settings.work, "idle")
    service = benchlib.Service(settings, folder, f"http://{benchlib.HOST}:{benchlib.free_port()}/")
    loop = subprocess.Popen([settings.sleep_tool])
    service.start()
    ours, theirs = [], []
    try:
        time.sleep(SETTLE_SECONDS)
        window = min(WINDOW_SECONDS, seconds)
        previous = (benchlib.thread_cpu_ns(service.proc.pid), benchlib.thread_cpu_ns(loop.pid),
                    time.monotonic())
        for _ in range(max(1, round(seconds / window))):
            time.sleep(window)
            now = (benchlib.thread_cpu_ns(service.proc.pid), benchlib.thread_cpu_ns(loop.pid),
                   time.monotonic())
            elapsed = now[2] - previous[2]
            ours.append(benchlib.cpu_ns_between(previous[0], now[0]) / 1e9 / elapsed * 100)
            theirs.append(benchlib.cpu_ns_between(previous[1], now[1]) / 1e9 / elapsed * 100)
            previous = now
        memory = [(benchlib.status_kib(p, "VmRSS") / 1024, benchlib.status_kib(p, "VmHWM") / 1024)
                  for p in (service.proc.pid, loop.pid)]
    finally:
        service.stop()
        loop.terminate()
        loop.wait()
    table = Table(f"Idle over {seconds} s: the service against a bare 400 ms sleep loop "
                  f"(CPU: medians of {len(ours)} windows of {window} s)",
                  ["service CPU %", "loop CPU %", "CPU ratio", "service RSS MiB",
                   "loop RSS MiB", "service peak MiB", "loop peak MiB"])
    ratio = median(ours) / median(theirs) if median(theirs) > 0 else float("inf")
    table.add(f"{median(ours):.4f}", f"{median(theirs):.4f}", f"{ratio:.1f}",
              f"{memory[0][0]:.1f}", f"{memory[1][0]:.1f}", f"{memory[0][1]:.1f}",
              f"{memory[1][1]:.1f}")
    return [table.text()]
