#!/usr/bin/env python3
"""Peak memory of the service while it uploads one dictation, beside the
file's size: shows that the upload is streamed from the file and does not
grow with it.

For each size the script lays out a fresh install folder, starts a sink
server on 127.0.0.1 (it reads every request body and throws it away), drops
one sparse audio file of that size into the outbox, runs the service until
the file has arrived in the sent folder, and reads the process's peak
resident set size (VmHWM) from /proc.

    python3 bench/upload_memory.py [path/to/klduploader] [size in MiB ...]

Defaults: build/klduploader; 0, 16, 256 and 1024 MiB.
"""

import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Sink(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        remaining = int(self.headers.get("Content-Length", "0"))
        while remaining > 0:
            chunk = self.rfile.read(min(remaining, 1 << 20))
            if not chunk:
                break
            remaining -= len(chunk)
        body = b"OK\r\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def measure(binary, size_mib, port):
    root = tempfile.mkdtemp(prefix="kld-bench-")
    try:
        install = os.path.join(root, "install")
        outbox = os.path.join(install, "OutBox")
        os.makedirs(outbox)
        shutil.copy(binary, os.path.join(install, "klduploader"))
        with open(os.path.join(install, "klduploader.config"), "w") as config:
            config.write(f"<c><serverurl>http://127.0.0.1:{port}/</serverurl></c>\n")
        with open(os.path.join(outbox, "big.wav"), "wb") as audio:
            audio.truncate(size_mib << 20)
        env = dict(os.environ, KLD_REGISTRY_DIR=os.path.join(root, "registry"))
        service = subprocess.Popen([os.path.join(install, "klduploader")], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            arrived = os.path.join(install, "SentFiles", "big.wav")
            deadline = time.time() + 300
            while not os.path.exists(arrived) and time.time() < deadline:
                time.sleep(0.2)
            if not os.path.exists(arrived):
                raise RuntimeError(f"{size_mib} MiB: the upload did not finish")
            return peak_rss_kib(service.pid)
        finally:
            service.send_signal(signal.SIGTERM)
            service.wait(timeout=30)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    args = sys.argv[1:]
    binary = args.pop(0) if args and not args[0].isdigit() else os.path.join(ROOT, "build",
                                                                               "klduploader")
    sizes = [int(a) for a in args] or [0, 16, 256, 1024]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sink)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        print(f"{'file size (MiB)':>16} {'peak RSS (MiB)':>15}")
        for size in sizes:
            peak = measure(binary, size, server.server_address[1])
            print(f"{size:>16} {peak / 1024:>15.1f}", flush=True)
    finally:
        server.shutdown()


if __name__ == "__main__":
    main()
