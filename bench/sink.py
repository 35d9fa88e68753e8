#!/usr/bin/env python3
"""The upload benchmark's HTTP sink: reads each request's body (as long as
its Content-Length says), throws it away, and answers "OK".

    python3 bench/sink.py

It listens on 127.0.0.1 at a free port and prints one JSON line per event
on standard output: first {"port": N}, then for every upload (a request
whose path holds "upload") {"path", "bytes", "seconds", "head_seconds",
"stall_ms", "stalls", "cpu_seconds"}. "seconds" runs from the accepted
connection to the last byte of the body, "head_seconds" to the end of the
request's head; "stall_ms" is the longest pause between two reads of
the body and "stalls" the number of pauses of 30 ms or more; "cpu_seconds" is
the CPU time the sink spent meanwhile. An upload to a path under
/svc.php/ (the service's) is answered only when a line "release" arrives on
standard input, so that the benchmark can run its peer in between while the
service waits; every other request is answered at once.

Each connection has its own thread. The body is read with MSG_TRUNC, which
makes the kernel drop the bytes instead of copying them out: a read costs
the sink one system call and no copy, whatever its size.
"""

import json
import queue
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
READ_SIZE = 1 << 20
STALL_SECONDS = 0.030
ANSWER = b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nOK\r\n"

_print_lock = threading.Lock()
_releases = queue.Queue()


def emit(event):
    with _print_lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def header_value(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name:
            return value.strip()
    return ""


def read_body(conn, remaining, buffer):
    """Reads and drops remaining bytes; returns (longest pause, pauses of
    STALL_SECONDS or more)."""
    view = memoryview(buffer)
    drop = socket.MSG_TRUNC if hasattr(socket, "MSG_TRUNC") else 0
    longest = 0.0
    stalls = 0
    last = time.monotonic()
    while remaining > 0:
        n = conn.recv_into(view, min(remaining, READ_SIZE), drop)
        if n == 0:
            raise ConnectionError("the client went before the end of the body")
        now = time.monotonic()
        pause = now - last
        last = now
        longest = max(longest, pause)
        stalls += pause >= STALL_SECONDS
        remaining -= n
    return longest, stalls


def serve(conn, accepted):
    try:
        if answer_upload(conn, accepted):
            # The answer is out: how the client (or stunnel in front) then
            # ends the connection, a reset included, is no fault of the upload.
            conn.shutdown(socket.SHUT_WR)
            while conn.recv(65536):
                pass
    except OSError:
        pass
    finally:
        conn.close()


def answer_upload(conn, accepted):
    """Reads one request and answers it; False when none came or it failed
    (the failure is reported)."""
    buffer = bytearray(READ_SIZE)
    try:
        cpu_start = time.thread_time()
        head, rest = read_head(conn)
        if head is None:
            return False
        headed = time.monotonic()
        path = head.split(" ")[1] if " " in head else ""
        length = int(header_value(head, "content-length") or "0")
        if header_value(head, "expect").lower() == "100-continue":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        longest, stalls = read_body(conn, length - len(rest), buffer)
        finished = time.monotonic()
        if "upload" in path:
            emit({"path": path, "bytes": length, "seconds": finished - accepted,
                  "head_seconds": headed - accepted,
                  "stall_ms": longest * 1000, "stalls": stalls,
                  "cpu_seconds": time.thread_time() - cpu_start})
            if path.startswith("/svc.php/"):
                _releases.get()
        conn.sendall(ANSWER)
        return True
    except OSError as e:
        emit({"error": str(e)})
        return False


def read_releases():
    for line in sys.stdin:
        if line.strip() == "release":
            _releases.put(True)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, 0))
    listener.listen(16)
    threading.Thread(target=read_releases, daemon=True).start()
    emit({"port": listener.getsockname()[1]})
    while True:
        conn, _ = listener.accept()
        accepted = time.monotonic()
        threading.Thread(target=serve, args=(conn, accepted), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
