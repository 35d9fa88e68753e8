"""A server on 127.0.0.1 that answers uploads in a hostile way: never, with
headers that never end, with a body that never ends, or one byte a second.
Every other request (the heartbeat) gets a plain "OK", so only the uploads
meet the hostile answer. The server reads each request whole before it
answers, counts the hostile answers it has begun, and stops them all when it
is stopped."""

import contextlib
import time

from peers import HOST, LoopbackTcpServer

PIECE = 16384

# mode -> (the answer's head, a function giving the n-th piece that follows)
MODES = {
    # Accepts the request and sends nothing.
    "silent": (b"", None),
    # Header lines, one after the other, for ever.
    "endless_headers": (b"HTTP/1.1 200 OK\r\n",
                        lambda n: b"".join(b"X-Filler-%08d: %s\r\n" % (n * 256 + i, b"f" * 40)
                                           for i in range(256))),
    # One header line that never ends.
    "endless_header_line": (b"HTTP/1.1 200 OK\r\nX-Endless: ", lambda n: b"e" * PIECE),
    # A chunked body whose last chunk never comes.
    "endless_chunked": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                        lambda n: b"%x\r\n%s\r\n" % (PIECE, b"c" * PIECE)),
    # A body without length that the server never ends.
    "endless_body": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nOK\r\n",
                     lambda n: b"b" * PIECE),
    # A proper answer, one byte a second (it would take days to complete).
    "drip": (b"", lambda n: (b"HTTP/1.1 200 OK\r\nX-Slow: " + b"s" * 100000)[n:n + 1]),
}


class HostileServer(LoopbackTcpServer):
    """mode: a key of MODES. pace: seconds between two pieces (a drip sends
    one byte a second whatever the pace). port: the port to listen on
    (default: a free one)."""

    def __init__(self, mode, pace=0.0, port=0):
        if mode not in MODES:
            raise ValueError(mode)
        self.mode = mode
        self.pace = 1.0 if mode == "drip" else pace
        self.begun = 0          # hostile answers begun
        self.sent = 0           # bytes of hostile answers sent
        self.requests = []      # request lines received
        super().__init__(port)

    def serve(self, conn):
        with contextlib.suppress(OSError):
            request_line = self._read_request(conn)
            if request_line is None:
                return
            if b"/upload/audio" not in request_line:
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nOK\r\n")
                return
            with self._lock:
                self.begun += 1
            self._answer(conn)
        with contextlib.suppress(OSError):
            conn.close()

    def _read_request(self, conn):
        """Reads the head and the Content-Length bytes of the body; returns
        the request line, or None when the client went away first."""
        data = b""
        while b"\r\n\r\n" not in data:
            piece = conn.recv(65536)
            if not piece:
                return None
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        with self._lock:
            self.requests.append(lines[0].decode("latin-1"))
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        remaining = length - len(body)
        while remaining > 0:
            piece = conn.recv(min(remaining, 65536))
            if not piece:
                return None
            remaining -= len(piece)
        return lines[0]

    def _answer(self, conn):
        head, piece = MODES[self.mode]
        if head:
            conn.sendall(head)
            self._count(len(head))
        if piece is None:
            self._stopping.wait()
            return
        n = 0
        while not self._stopping.is_set():
            data = piece(n)
            if not data:
                break
            conn.sendall(data)
            self._count(len(data))
            n += 1
            if self.pace:
                self._stopping.wait(self.pace)

    def _count(self, size):
        with self._lock:
            self.sent += size

    def wait_begun(self, count, timeout):
        """Waits until count hostile answers have begun; False at the deadline."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if self.begun >= count:
                    return True
            time.sleep(0.05)
        return False
