"""An installed copy of the klduploader binary in a temporary folder: its
configuration, its outbox, its session log, and the running process.

The Windows executable (a binary whose name ends in ".exe") runs under Wine
with the Wine prefix of the environment (WINEPREFIX): it is started with
wine, in the foreground as a program started from a console is, and
stopped with SIGINT, which Wine hands to the program as Ctrl+C. It names
its files with Wine's paths: drive Z: is the Linux root, folders are
separated by "\"."""

import base64
import hashlib
import io
import os
import re
import shutil
import signal
import socket
import subprocess
import wave
import zlib
from xml.sax.saxutils import escape

from textfile import read_bytes, read_text
from waiting import wait_until

EXE_NAME = "klduploader"
WINDOWS_EXE_NAME = "klduploader.exe"


def is_windows_binary(binary):
    return binary.endswith(".exe")


def windows_path(path):
    """The path as a program under Wine names it (drive Z: is "/")."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
# "Tue 26/12/08 03:50:17.042  text"
STAMP = re.compile(r"^[A-Z][a-z]{2} \d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}  ")


def comma_text(items):
    """Items joined by commas; an item holding a blank, comma, quote or
    control character is quoted, its quotes doubled."""
    def quoted(item):
        if any(c in item for c in ' ,"') or any(ord(c) < 32 for c in item):
            return '"' + item.replace('"', '""') + '"'
        return item
    return ",".join(quoted(item) for item in items)


def encode_credentials(user, password):
    """The "credentials" element's text: base64 of zlib-compressed comma text."""
    text = comma_text([f"username={user}", f"password={password}"]).encode()
    return base64.b64encode(zlib.compress(text)).decode()


def wav_bytes(frames, seed):
    """A valid 8 kHz mono 16-bit PCM WAV file whose samples depend on seed."""
    samples = bytearray()
    counter = 0
    while len(samples) < frames * 2:
        samples += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(bytes(samples[: frames * 2]))
    return buffer.getvalue()


def computer_name(windows=False):
    """The computer name as the service reads it. Under Wine it is the
    machine's NetBIOS name: the host name in capitals, at most 15 letters."""
    name = socket.gethostname().split(".")[0]
    if windows:
        return name.upper()[:15]
    return name if len(name) < 16 else ""


def expected_pcname(windows=False):
    """Computer name, "/", registered organisation (none: the test registry,
    and Wine's, is empty), "/", the domain (the computer name for a local
    account)."""
    name = computer_name(windows)
    return f"{name}//{name}"


class Install:
    """<root>/<name>/klduploader with klduploader.config beside it."""

    def __init__(self, root, binary, name="install", env=None):
        self.windows = is_windows_binary(binary)
        self.folder = os.path.join(root, name)
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, WINDOWS_EXE_NAME if self.windows else EXE_NAME)
        shutil.copy2(binary, self.exe)
        self.config_path = self.exe + ".config"
        self.outbox = os.path.join(self.folder, "OutBox")
        self.sentfiles = os.path.join(self.folder, "SentFiles")
        # "klduploader.exe" loses "exe", "klduploader" gains ".qlog".
        self.log_path = os.path.join(self.folder, "logs", EXE_NAME + ".qlog")
        self.registry = os.path.join(self.folder, "registry")
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.registry)
        os.makedirs(self.home)
        self.output_path = os.path.join(self.folder, "service.out")
        self.env = dict(os.environ, KLD_REGISTRY_DIR=self.registry, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        self.env.pop("NOTIFY_SOCKET", None)
        self.env.update(env or {})
        self.proc = None
        self.exit_code = None

    # --- configuration and files ------------------------------------------

    def write_config(self, settings, root="configuration"):
        """settings: (name, value) pairs in order; None values are left out."""
        lines = ['<?xml version="1.0" encoding="utf-8"?>', f"<{root}>"]
        for name, value in settings:
            if value is not None:
                lines.append(f"  <{name}>{escape(str(value))}</{name}>")
        lines.append(f"</{root}>")
        with open(self.config_path, "w") as f:
            f.write("\n".join(lines) + "\n")

    def put(self, relative, data, folder=None):
        """Writes bytes (or text, as UTF-8) to <outbox>/relative; returns the path."""
        path = os.path.join(folder or self.outbox, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, str):
            data = data.encode()
        with open(path, "wb") as f:
            f.write(data)
        return path

    def put_wav(self, relative, frames=4000, folder=None):
        data = wav_bytes(frames, relative)
        return self.put(relative, data, folder), data

    def outbox_path(self, relative):
        return os.path.join(self.outbox, relative)

    def sent_path(self, relative):
        return os.path.join(self.sentfiles, relative)

    def files_under(self, folder):
        """Paths relative to folder of every file below it, sorted."""
        found = []
        for dirpath, _dirs, files in os.walk(folder):
            for name in files:
                found.append(os.path.relpath(os.path.join(dirpath, name), folder))
        return sorted(found)

    @property
    def exe_name(self):
        """The executable's name as the service reports it ("exe=")."""
        return os.path.basename(self.exe).lower()

    def native_path(self, path):
        """The path as the service names it in its log, its output and its
        configuration."""
        return windows_path(path) if self.windows else path

    def native_folder(self, path):
        """A folder as the service names it, with its trailing delimiter."""
        return self.native_path(path) + ("\\" if self.windows else "/")

    def command(self, args=()):
        return (["wine", self.exe] if self.windows else [self.exe]) + list(args)

    # --- the process --------------------------------------------------------

    def start(self, args=(), prefix=()):
        """Starts the service; prefix is a command that runs it (and must
        end by executing it, so the process id stays the service's)."""
        with open(self.output_path, "ab") as out:
            self.proc = subprocess.Popen(
                [*prefix, *self.command(args)], cwd=self.folder, env=self.env,
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True)
        return self

    def peak_memory_kib(self):
        """The process's peak resident set size (VmHWM) in KiB; None once
        it has ended."""
        try:
            with open(f"/proc/{self.proc.pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def send_signal(self, signum):
        """A stop signal; under Wine every stop is SIGINT (Ctrl+C)."""
        if self.running():
            os.kill(self.proc.pid, signal.SIGINT if self.windows else signum)

    def wait_exit(self, timeout=60):
        try:
            self.exit_code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the service did not end within {timeout} s\n" + self.describe())
        return self.exit_code

    def stop(self, signum=signal.SIGTERM, timeout=60):
        """Asks the service to stop and returns its exit code."""
        self.send_signal(signum)
        return self.wait_exit(timeout)

    def kill(self):
        """Last resort for cleanup: a stop request, then SIGKILL."""
        if not self.running():
            return
        self.send_signal(signal.SIGTERM)
        try:
            self.exit_code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    # --- the session log ------------------------------------------------------

    def pending_reports(self):
        """The names of the error reports waiting in logs/ to be sent, sorted."""
        logs = os.path.dirname(self.log_path)
        return sorted(n for n in os.listdir(logs) if n.endswith(".qberror")) if os.path.isdir(logs) else []

    def log_bytes(self):
        return read_bytes(self.log_path)

    def log_text(self):
        return self.log_bytes().decode("utf-8", "replace")

    def log_lines(self):
        """The log's lines with their time stamps cut off."""
        return [STAMP.sub("", line) for line in self.log_text().split("\r\n")]

    def log_index(self, text, start=0):
        """Index of the first log line at or after start that contains text, or -1."""
        for i, line in enumerate(self.log_lines()[start:], start):
            if text in line:
                return i
        return -1

    def wait_log(self, text, timeout):
        return wait_until(lambda: self.log_index(text) >= 0 or None, timeout,
                          f"log line containing {text!r}", self.describe) is not None

    def output(self):
        return read_text(self.output_path)

    def describe(self, lines=80):
        log = self.log_lines()
        text = [f"--- {self.folder}: last {lines} of {len(log)} log lines:"]
        text += ["  " + line for line in log[-lines:]]
        for label, folder in (("outbox", self.outbox), ("sentfiles", self.sentfiles)):
            files = self.files_under(folder)
            shown = ", ".join(files[:40]) + (f" and {len(files) - 40} more" if len(files) > 40 else "")
            text.append(f"--- {label}: {shown}")
        out = self.output().strip()
        if out:
            text.append("--- output:\n" + out[-2000:])
        return "\n".join(text)
