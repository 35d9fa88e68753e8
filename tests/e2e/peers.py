"""The programs the service talks to in the end-to-end tests, all on
127.0.0.1 with ports chosen at run time: the reference server under PHP's
built-in web server, stunnel4 for TLS in front of it, tinyproxy as the HTTP
proxy. Each is started as a child process, waited for until its port
answers, and stopped by its process id."""

import atexit
import contextlib
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading

from textfile import read_text
from waiting import wait_until

HOST = "127.0.0.1"
START_WAIT = 15
SOURCE_DIR = os.environ.get(
    "KLD_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
ROUTER = os.path.join(SOURCE_DIR, "tools", "refserver", "router.php")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind((HOST, 0))
        return sock.getsockname()[1]


def port_answers(port):
    try:
        with socket.create_connection((HOST, port), timeout=1):
            return True
    except OSError:
        return False


class ChildProcess:
    """One peer program; its output goes to <workdir>/<name>.out."""

    def __init__(self, name, argv, workdir, env=None):
        self.name = name
        self.argv = argv
        self.workdir = workdir
        self.env = env
        self.output_path = os.path.join(workdir, name + ".out")
        self.proc = None

    def start(self):
        with open(self.output_path, "ab") as out:
            self.proc = subprocess.Popen(
                self.argv, cwd=self.workdir, env=self.env, stdin=subprocess.DEVNULL,
                stdout=out, stderr=subprocess.STDOUT, start_new_session=True)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_for_port(self, port):
        def ready():
            if not self.running():
                raise RuntimeError(f"{self.name} ended before listening:\n{self.output()}")
            return port_answers(port)
        wait_until(ready, START_WAIT, f"{self.name} to listen on port {port}")

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None

    def output(self):
        return read_text(self.output_path)


class RefServer:
    """tools/refserver/router.php under `php -S`.

    raw=True starts it in raw-capture mode (request bodies kept byte for
    byte, no form parsing); env adds variables to its environment
    (REFSERVER_CORE_VERSION and the others of its README). A scripted
    "close" answer ends the PHP process; a watcher thread starts it again on
    the same port. port: the port to listen on (default: a free one), for a
    test that puts the server where another peer listened before.
    """

    def __init__(self, workdir, raw=False, name="refserver", env=None, port=None):
        self.workdir = workdir
        self.raw = raw
        self.port = port or free_port()
        self.data = os.path.join(workdir, name + "-data")
        os.makedirs(self.data, exist_ok=True)
        argv = ["php", "-S", f"{HOST}:{self.port}",
                "-d", "upload_max_filesize=512M", "-d", "post_max_size=512M",
                "-d", "max_execution_time=0", "-d", "display_errors=stderr"]
        if raw:
            argv += ["-d", "enable_post_data_reading=0"]
        argv.append(ROUTER)
        environment = dict(os.environ, REFSERVER_DATA=self.data)
        environment.pop("PHP_CLI_SERVER_WORKERS", None)
        environment.update(env or {})
        self.process = ChildProcess(name, argv, workdir, environment)
        self.restarts = 0
        self._stopping = threading.Event()
        self._watcher = None

    def start(self):
        self.process.start()
        self.process.wait_for_port(self.port)
        self._watcher = threading.Thread(target=self._watch, daemon=True)
        self._watcher.start()
        return self

    def _watch(self):
        while not self._stopping.wait(0.05):
            if self.process.proc is not None and self.process.proc.poll() is not None:
                self.restarts += 1
                self.process.start()
                try:
                    self.process.wait_for_port(self.port)
                except Exception:  # reported by the next request's failure
                    pass

    def stop(self):
        self._stopping.set()
        if self._watcher is not None:
            self._watcher.join()
        self.process.stop()

    def url(self, path=""):
        return f"http://{HOST}:{self.port}{path}"

    # --- scripted answers -------------------------------------------------

    def script(self, *answers):
        """Appends answers to the queue in control.json (see the README)."""
        with self._locked():
            path = os.path.join(self.data, "control.json")
            control = {"answers": []}
            if os.path.exists(path):
                with open(path) as f:
                    control = json.load(f)
            control["answers"].extend(answers)
            tmp = path + ".tmp-test"
            with open(tmp, "w") as f:
                json.dump(control, f)
            os.rename(tmp, path)

    def clear_script(self):
        """Drops every scripted answer not yet taken."""
        with self._locked():
            path = os.path.join(self.data, "control.json")
            tmp = path + ".tmp-test"
            with open(tmp, "w") as f:
                json.dump({"answers": []}, f)
            os.rename(tmp, path)

    def pending_answers(self):
        path = os.path.join(self.data, "control.json")
        with self._locked():
            if not os.path.exists(path):
                return []
            with open(path) as f:
                return json.load(f)["answers"]

    @contextlib.contextmanager
    def _locked(self):
        """Holds the data folder's lock, as the server does around control.json."""
        with open(os.path.join(self.data, "lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)

    # --- records ----------------------------------------------------------

    def records(self, endpoint=None):
        folder = os.path.join(self.data, "requests")
        if not os.path.isdir(folder):
            return []
        found = []
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".json"):
                continue
            with open(os.path.join(folder, name)) as f:
                record = json.load(f)
            if endpoint is None or record["endpoint"] == endpoint:
                found.append(record)
        return found

    def uploads_of(self, base_name):
        """Upload records whose file field carries this base name."""
        return [r for r in self.records("upload") if base_name in uploaded_names(r)]

    def stored(self, relative):
        with open(os.path.join(self.data, relative), "rb") as f:
            return f.read()

    def raw_body(self, record):
        return self.stored(record["raw"]["stored"])

    def describe(self):
        lines = [f"reference server on port {self.port} ({self.restarts} restarts), requests:"]
        for r in self.records():
            names = ",".join(uploaded_names(r))
            status = r["answer"].get("status", 200)
            lines.append(f"  {r['seq']:>4} {r['endpoint']:<11} {status} {names}")
        return "\n".join(lines)


def uploaded_names(record):
    names = []
    for f in record.get("files", []):
        names.append((f.get("full_path") or f["name"]).replace("\\", "/").rsplit("/", 1)[-1])
    if record.get("raw"):
        names += [n.replace("\\", "/").rsplit("/", 1)[-1] for n in record["raw"]["filenames"]]
    return names


class LoopbackTcpServer:
    """A TCP server on 127.0.0.1 (port 0: a free one) that hands every
    connection to serve(conn) on a thread of its own, until it is stopped."""

    def __init__(self, port=0):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((HOST, port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self._stopping = threading.Event()
        self._lock = threading.Lock()
        self._connections = []
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def url(self, path=""):
        return f"http://{HOST}:{self.port}{path}"

    def serve(self, conn):
        raise NotImplementedError

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self._lock:
                self._connections.append(conn)
            thread = threading.Thread(target=self.serve, args=(conn,), daemon=True)
            self._threads.append(thread)
            thread.start()

    def stop(self):
        self._stopping.set()
        # A shutdown wakes the threads blocked on the sockets; a close alone
        # does not.
        with self._lock:
            sockets = [self.listener] + list(self._connections)
        for sock in sockets:
            with contextlib.suppress(OSError):
                sock.shutdown(socket.SHUT_RDWR)
            sock.close()
        for thread in self._threads:
            thread.join(timeout=5)


class SilentServer(LoopbackTcpServer):
    """Takes every connection, keeps what arrives on it and never answers,
    until it is stopped."""

    def __init__(self):
        self._received = []
        super().__init__()

    def serve(self, conn):
        with self._lock:
            self._received.append(bytearray())
            index = len(self._received) - 1
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            with self._lock:
                self._received[index] += data

    def received(self):
        """The bytes that arrived, one entry per connection."""
        with self._lock:
            return [bytes(data) for data in self._received]


class ListeningPeer:
    """A peer program that is ready once its port answers."""

    def start(self):
        self.process.start()
        self.process.wait_for_port(self.port)
        return self

    def stop(self):
        self.process.stop()


class Stunnel(ListeningPeer):
    """stunnel4 terminating TLS on its own port (default: a free one) and
    passing to backend_port."""

    def __init__(self, workdir, backend_port, certificate, port=None, name="stunnel"):
        self.port = port or free_port()
        cert, key = certificate
        self.config = os.path.join(workdir, name + ".conf")
        self.log = os.path.join(workdir, name + ".log")
        with open(self.config, "w") as f:
            f.write("foreground = yes\npid =\n"
                    f"output = {self.log}\n"
                    "[https]\n"
                    f"accept = {HOST}:{self.port}\n"
                    f"connect = {HOST}:{backend_port}\n"
                    f"cert = {cert}\nkey = {key}\n")
        self.process = ChildProcess(name, ["stunnel4", self.config], workdir)


    def url(self, path=""):
        return f"https://{HOST}:{self.port}{path}"


class Tinyproxy(ListeningPeer):
    """tinyproxy with basic authentication (none when user is None),
    allowing CONNECT to the given ports, on its own port (default: a free
    one); it logs every request to its LogFile."""

    def __init__(self, workdir, user, password, connect_ports, port=None, name="tinyproxy"):
        self.port = port or free_port()
        self.user = user
        self.password = password
        self.config = os.path.join(workdir, name + ".conf")
        self.log = os.path.join(workdir, name + ".log")
        lines = [f"Port {self.port}", f"Listen {HOST}", "Timeout 120",
                 f'LogFile "{self.log}"', "LogLevel Info", "MaxClients 20",
                 f"Allow {HOST}"]
        if user is not None:
            lines.append(f"BasicAuth {user} {password}")
        lines += [f"ConnectPort {p}" for p in connect_ports]
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = ChildProcess(name, ["tinyproxy", "-d", "-c", self.config], workdir)


    def log_text(self):
        return read_text(self.log)


# --- the self-signed certificate, made once per test run -------------------

def make_certificate(folder):
    """Writes cert.pem and key.pem for CN and SAN 127.0.0.1 into folder."""
    os.makedirs(folder, exist_ok=True)
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", f"/CN={HOST}",
         "-addext", f"subjectAltName=IP:{HOST}"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return cert, key


_own_certificate = None


def certificate():
    """The run's certificate: the one in KLD_E2E_CERT_DIR (made by the CTest
    fixture before the tests), else one made for this process."""
    global _own_certificate
    folder = os.environ.get("KLD_E2E_CERT_DIR")
    if folder:
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        if os.path.exists(cert) and os.path.exists(key):
            return cert, key
    if _own_certificate is None:
        folder = tempfile.mkdtemp(prefix="kld-e2e-cert-")
        atexit.register(shutil.rmtree, folder, True)
        _own_certificate = make_certificate(folder)
    return _own_certificate
