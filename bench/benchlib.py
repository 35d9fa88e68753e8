"""What the benchmarks share: settings, alternating runs and medians, peer
programs started through the cost-reporting launcher (drivers/spawn.cpp),
the service in an install folder of its own with its CPU time per thread
and its peak memory read from /proc, stunnel, and the result tables."""

import os
import shutil
import signal
import socket
import statistics
import subprocess
import time

HOST = "127.0.0.1"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXE_NAME = "klduploader"


class Settings:
    """Where things are and how much to run; see run.py for the variables."""

    def __init__(self, build, work, runs, quick):
        self.build = os.path.abspath(build)
        self.binary = os.path.join(self.build, EXE_NAME)
        self.spawn_tool = os.path.join(self.build, "bench", "kld_bench_spawn")
        self.log_tool = os.path.join(self.build, "bench", "kld_bench_log")
        self.sleep_tool = os.path.join(self.build, "bench", "kld_bench_sleep")
        self.send_tool = os.path.join(self.build, "bench", "kld_bench_send")
        self.work = work
        self.runs = runs
        self.quick = quick


# --- figures ---------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float("nan")


def alternate(runs, *steps):
    """Runs the steps in turn, runs times (A, B, A, B, ...); returns each
    step's results in a list of its own."""
    results = [[] for _ in steps]
    for i in range(runs):
        for step, found in zip(steps, results):
            found.append(step(i))
    return results


def ratios(ours, theirs):
    """The pairwise ratios of two lists of one run each."""
    return [a / b for a, b in zip(ours, theirs) if b > 0]


class Table:
    """A plain text table printed as it grows."""

    def __init__(self, title, columns):
        self.title = title
        self.columns = columns
        self.rows = []

    def add(self, *cells):
        self.rows.append([str(c) for c in cells])

    def text(self):
        widths = [max(len(str(c)) for c in column)
                  for column in zip(self.columns, *self.rows)]
        lines = [self.title]
        for row in [self.columns] + self.rows:
            lines.append("  " + "  ".join(str(c).rjust(w) for c, w in zip(row, widths)))
        return "\n".join(lines)


# --- programs ----------------------------------------------------------------

class Cost:
    def __init__(self, user_us, sys_us, peak_kib, wall_us):
        self.cpu_ms = (user_us + sys_us) / 1000
        self.user_ms = user_us / 1000
        self.sys_ms = sys_us / 1000
        self.peak_mib = peak_kib / 1024
        self.wall_ms = wall_us / 1000


def spawn(settings, argv, stdout="-"):
    """Runs argv through the launcher and returns its Cost."""
    report = os.path.join(settings.work, "spawn-report.txt")
    subprocess.run([settings.spawn_tool, report, stdout] + list(argv), check=True,
                   stdin=subprocess.DEVNULL)
    with open(report) as f:
        user, system, peak, wall, status = (int(x) for x in f.read().split())
    if status != 0:
        raise RuntimeError(f"{argv[0]} ended with status {status}")
    return Cost(user, system, peak, wall)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind((HOST, 0))
        return sock.getsockname()[1]


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.005)


def port_answers(port):
    try:
        with socket.create_connection((HOST, port), timeout=1):
            return True
    except OSError:
        return False


def fs_type(folder):
    """The file system's type as stat names it ("tmpfs", "ext2/ext3" for ext4)."""
    try:
        return subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True,
                              text=True).stdout.strip()
    except OSError:
        return "?"


# --- /proc -----------------------------------------------------------------

def thread_cpu_ns(pid):
    """Nanoseconds on a CPU of each thread of the process, by thread id."""
    found = {}
    folder = f"/proc/{pid}/task"
    for tid in os.listdir(folder):
        try:
            with open(f"{folder}/{tid}/schedstat") as f:
                found[tid] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return found


def cpu_ns_between(before, after):
    """CPU time of the threads that lived at both snapshots, in between."""
    return sum(after[t] - before[t] for t in after if t in before)


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


# --- the service -------------------------------------------------------------

class Service:
    """The service binary in <folder>/install with its configuration, an
    outbox and a sent folder beside it. The update and error report
    servers point at a closed port on loopback."""

    def __init__(self, settings, folder, server_url, more_settings=()):
        self.folder = os.path.join(folder, "install")
        self.outbox = os.path.join(self.folder, "OutBox")
        self.sent = os.path.join(self.folder, "SentFiles")
        self.log_path = os.path.join(self.folder, "logs", EXE_NAME + ".qlog")
        os.makedirs(self.outbox, exist_ok=True)
        os.makedirs(os.path.join(self.folder, "registry"), exist_ok=True)
        self.exe = os.path.join(self.folder, EXE_NAME)
        shutil.copy2(settings.binary, self.exe)
        lines = [f"  <{name}>{value}</{name}>" for name, value in
                 [("serverurl", server_url)] + list(more_settings)]
        with open(self.exe + ".config", "w") as f:
            f.write("<configuration>\n" + "\n".join(lines) + "\n</configuration>\n")
        closed = f"http://{HOST}:{free_port()}/"
        self.env = dict(os.environ, KLD_REGISTRY_DIR=os.path.join(self.folder, "registry"),
                        HOME=self.folder, XDG_CONFIG_HOME=os.path.join(self.folder, "registry"),
                        KLD_UPDATE_URL=closed + "webupdate.php3?",
                        KLD_ERRORREPORT_URL=closed + "errorreport.php?id=")
        self.env.pop("NOTIFY_SOCKET", None)
        self.proc = None

    def start(self):
        self._log_start = self.log_size()
        self.proc = subprocess.Popen([self.exe], cwd=self.folder, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        return self

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def logged(self, text):
        """True once this run of the service has logged the text."""
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self._log_start)
                return text.encode() in f.read()
        except OSError:
            return False

    def wait_logged(self, text, seconds=60):
        def found():
            if self.proc.poll() is not None:
                raise RuntimeError(f"the service ended (status {self.proc.returncode})")
            return self.logged(text)
        wait_for(found, seconds, f'"{text}" in the session log')

    def peak_mib(self):
        return status_kib(self.proc.pid, "VmHWM") / 1024

    def rss_mib(self):
        return status_kib(self.proc.pid, "VmRSS") / 1024

    def stop(self):
        """Stops the service (SIGTERM) and waits for its end."""
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("the service did not stop within a minute")


# --- stunnel -----------------------------------------------------------------

def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", f"/CN={HOST}",
                    "-addext", f"subjectAltName=IP:{HOST}"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Stunnel:
    """stunnel4 taking TLS on its own port and passing it on to backend_port,
    with a self-signed certificate for 127.0.0.1 that clients are to trust."""

    def __init__(self, folder, backend_port):
        os.makedirs(folder, exist_ok=True)
        cert, key = make_certificate(folder)
        self.certificate = cert
        self.port = free_port()
        config = os.path.join(folder, "stunnel.conf")
        with open(config, "w") as f:
            f.write(f"foreground = yes\npid =\noutput = {os.path.join(folder, 'stunnel.log')}\n"
                    f"[https]\naccept = {HOST}:{self.port}\nconnect = {HOST}:{backend_port}\n"
                    f"cert = {cert}\nkey = {key}\n")
        self.proc = subprocess.Popen(["stunnel4", config], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        wait_for(lambda: port_answers(self.port), 15, "stunnel")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
