"""The Debian package: built by CPack from the build tree, its contents and
control fields read back with dpkg-deb, its unit compared with the one that
"klduploader INSTALL" writes, its exposure measured by systemd-analyze, and
its install, upgrade, removal and purge run by dpkg into a scratch root
(dpkg --root, maintainer scripts without chroot, paths under DPKG_ROOT).

Environment:
  KLD_BUILD_DIR   the build tree (CTest passes it); the package is built
                  from it into a scratch folder
  KLD_DEB         an existing .deb to check instead
  KLD_SOURCE_DIR  the source tree (default: two folders above this file)

Run: python3 tests/package/test_deb.py [Class.method]
"""

import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

SOURCE_DIR = os.environ.get("KLD_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
UNIT = "KLDUploader.service"
PROGRAM = "/opt/klduploader/klduploader"
CONFFILE = "/etc/klduploader/klduploader.config"
# Every setting the README documents; the example names each one.
SETTINGS = ["serverurl", "credentials", "username", "password", "outbox", "sentfiles",
            "priority", "proxyserver", "proxyport", "proxyuser", "proxypass", "proxyuseauth",
            "tlsverify", "tlscafile", "debug", "db"]
# The lines of the unit that confine the service: everything from this
# comment to the [Install] section.
CONFINEMENT_START = "# Confinement."

_scratch = None
_deb = None


def run(arguments, **kwargs):
    return subprocess.run(arguments, check=True, capture_output=True, text=True, **kwargs).stdout


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        for line in f:
            if line.strip().startswith("project(") and " VERSION " in line:
                return line.split(" VERSION ")[1].split()[0]
    raise RuntimeError("no project version in CMakeLists.txt")


def setUpModule():
    global _scratch, _deb
    _scratch = tempfile.mkdtemp(prefix="kld-package-")
    _deb = os.environ.get("KLD_DEB")
    if _deb:
        return
    build = os.environ.get("KLD_BUILD_DIR")
    if not build:
        raise RuntimeError("set KLD_BUILD_DIR to the build tree, or KLD_DEB to a package")
    out = os.path.join(_scratch, "cpack")
    run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    debs = [name for name in os.listdir(out) if name.endswith(".deb")]
    if len(debs) != 1:
        raise RuntimeError(f"cpack made {debs} in {out}")
    _deb = os.path.join(out, debs[0])


def tearDownModule():
    if _scratch:
        shutil.rmtree(_scratch, ignore_errors=True)


def control_fields(deb):
    fields = {}
    for line in run(["dpkg-deb", "-f", deb]).splitlines():
        if line and not line[0].isspace():
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def extract(deb, name):
    folder = os.path.join(_scratch, name)
    if not os.path.isdir(folder):
        run(["dpkg-deb", "-x", deb, folder])
    return folder


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def exposure(unit_path):
    """The overall exposure systemd-analyze gives the unit file."""
    result = subprocess.run(
        ["systemd-analyze", "security", "--offline=yes", "--no-pager", os.path.basename(unit_path)],
        cwd=os.path.dirname(unit_path), capture_output=True, text=True)
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+)", result.stdout)
    if not found:
        raise AssertionError(f"no exposure in: {result.stdout}{result.stderr}")
    return float(found.group(1))


def without_confinement(unit_text):
    start = unit_text.index(CONFINEMENT_START)
    return unit_text[:start] + unit_text[unit_text.index("\n[Install]"):].lstrip("\n")


class ContentsTest(unittest.TestCase):
    def test_files_and_their_modes(self):
        listing = run(["dpkg-deb", "-c", _deb]).splitlines()
        files = {line.split()[-1].lstrip("."): line.split()[0]
                 for line in listing if not line.startswith("d")}
        self.assertEqual(files, {
            PROGRAM: "-rwxr-xr-x",
            CONFFILE: "-rw-------",
            "/lib/systemd/system/" + UNIT: "-rw-r--r--",
            "/usr/share/doc/klduploader/changelog.gz": "-rw-r--r--",
            "/usr/share/doc/klduploader/copyright": "-rw-r--r--",
        })
        owners = {line.split()[1] for line in listing}
        self.assertEqual(owners, {"root/root"})

    def test_the_configuration_is_the_only_conffile(self):
        control = os.path.join(_scratch, "control")
        if not os.path.isdir(control):
            run(["dpkg-deb", "-e", _deb, control])
        self.assertEqual(read(os.path.join(control, "conffiles")).split(), [CONFFILE])
        for script in ("postinst", "prerm", "postrm"):
            self.assertTrue(os.access(os.path.join(control, script), os.X_OK), script)

    def test_control_fields(self):
        fields = control_fields(_deb)
        self.assertEqual(fields["Package"], "klduploader")
        self.assertEqual(fields["Version"], project_version())
        self.assertEqual(fields["Architecture"], run(["dpkg", "--print-architecture"]).strip())
        self.assertEqual(fields["Section"], "net")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@]+@[^<>]+>$")

    def test_depends_names_the_package_of_every_linked_library(self):
        root = extract(_deb, "data")
        depends = {item.split()[0] for item in control_fields(_deb)["Depends"].split(",")}
        needed = re.findall(r"^\s*NEEDED\s+(\S+)$", run(["objdump", "-p", root + PROGRAM]), re.M)
        paths = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", root + PROGRAM]), re.M))
        self.assertGreater(len(needed), 3)
        for name in needed:
            library = paths[name]
            owner = self.owning_package(library)
            self.assertIn(owner, depends, f"{library} comes from {owner}")

    @staticmethod
    def owning_package(path):
        candidates = [path, os.path.realpath(path)]
        candidates += [re.sub(r"^/usr/lib/", "/lib/", p) for p in list(candidates)]
        candidates += [re.sub(r"^/lib/", "/usr/lib/", p) for p in list(candidates)]
        for candidate in candidates:
            result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
            if result.returncode == 0:
                return result.stdout.split(":")[0]
        raise AssertionError(f"no package owns {path}")

    def test_changelog_names_this_version_and_copyright_is_there(self):
        root = extract(_deb, "data")
        with gzip.open(root + "/usr/share/doc/klduploader/changelog.gz", "rt") as f:
            first = f.readline()
        self.assertEqual(first.split()[:2], ["klduploader", f"({project_version()})"])
        self.assertIn("Copyright", read(root + "/usr/share/doc/klduploader/copyright"))

    def test_example_configuration_comments_out_every_setting(self):
        text = read(extract(_deb, "data") + CONFFILE)
        root = ElementTree.fromstring(text.encode())
        self.assertEqual(list(root), [], "no setting may be active")
        for name in SETTINGS:
            self.assertRegex(text, rf"<!-- <{name}>.*</{name}> -->", name)


class UnitTest(unittest.TestCase):
    def test_packaged_unit_is_the_one_install_writes(self):
        """INSTALL of the packaged program, without a configuration, writes
        the packaged unit, up to the folder the program was unpacked to."""
        root = extract(_deb, "data")
        self.assertRegex(root, r"^[A-Za-z0-9/_.-]+$")
        units = os.path.join(_scratch, "install-units")
        os.makedirs(units, exist_ok=True)
        environment = dict(os.environ, KLD_SYSTEMD_UNIT_DIR=units)
        run([root + PROGRAM, "-INSTALL", "-SILENT"], env=environment)
        written = read(os.path.join(units, UNIT)).replace(root + "/opt/", "/opt/")
        packaged = read(root + "/lib/systemd/system/" + UNIT)
        self.assertEqual(written, packaged)
        lines = packaged.splitlines()
        self.assertIn("ExecStart=" + PROGRAM, lines)
        self.assertEqual([line for line in lines if line.startswith("ReadWritePaths")],
                         ["ReadWritePaths=/opt/klduploader/logs",
                          "ReadWritePaths=/opt/klduploader/OutBox",
                          "ReadWritePaths=/opt/klduploader/SentFiles"])
        for folder in ("logs", "OutBox", "SentFiles"):
            self.assertTrue(os.path.isdir(f"{root}/opt/klduploader/{folder}"), folder)

    def test_install_names_the_configured_folders(self):
        root = extract(_deb, "configured")
        program_folder = root + "/opt/klduploader"
        with open(program_folder + "/klduploader.config", "w") as f:
            f.write(f"<c><outbox>{root}/srv/out box</outbox><sentfiles>{root}/srv/sent</sentfiles></c>")
        units = os.path.join(_scratch, "configured-units")
        os.makedirs(units, exist_ok=True)
        run([root + PROGRAM, "/install", "/silent"], env=dict(os.environ, KLD_SYSTEMD_UNIT_DIR=units))
        lines = read(os.path.join(units, UNIT)).splitlines()
        self.assertEqual([line for line in lines if line.startswith("ReadWritePaths")],
                         [f"ReadWritePaths={program_folder}/logs",
                          f"ReadWritePaths=\"{root}/srv/out box\"",
                          f"ReadWritePaths={root}/srv/sent"])
        self.assertTrue(os.path.isdir(f"{root}/srv/out box"))

    @unittest.skipUnless(shutil.which("systemd-analyze"), "no systemd-analyze")
    def test_exposure_is_low_and_lower_than_without_confinement(self):
        root = extract(_deb, "data")
        hardened = os.path.join(_scratch, "hardened", UNIT)
        plain = os.path.join(_scratch, "plain", UNIT)
        for path, text in ((hardened, read(root + "/lib/systemd/system/" + UNIT)),
                           (plain, None)):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text if text is not None else without_confinement(read(hardened)))
        self.assertNotIn("ProtectSystem", read(plain))
        figures = exposure(hardened), exposure(plain)
        print(f"\nexposure: hardened {figures[0]}, without confinement {figures[1]}",
              file=sys.stderr)
        self.assertLessEqual(figures[0], 2.0)
        self.assertGreater(figures[1], 9.0)


def unit_values(unit_text, name):
    """The values of every line name=... of the unit, in order."""
    return [line.split("=", 1)[1] for line in unit_text.splitlines() if line.startswith(name + "=")]


# The unit's file-system and privilege confinement, rebuilt with a mount
# namespace and setpriv around the packaged program, unpacked and mounted at
# /opt/klduploader: the root file system and /opt read-only except the
# unit's ReadWritePaths (ProtectSystem=strict), an empty /tmp
# (PrivateTmp=yes), empty read-only home folders (ProtectHome=yes), and only
# the unit's capabilities without gaining any (CapabilityBoundingSet=,
# NoNewPrivileges=yes). $1: the unpacked program folder; then the writable
# folders; the program's environment file $KLD_CONFINED_ENV is read before.
CONFINE_SCRIPT = r"""
set -e
program_folder=$1; shift
mount -t tmpfs -o mode=0755 tmpfs /opt
mkdir /opt/klduploader
mount --bind "$program_folder" /opt/klduploader
for folder in "$@"; do mount --bind "$folder" "$folder"; done
mount -o remount,bind,ro /opt/klduploader
mount -o remount,ro /opt
mount -o remount,bind,ro /
mount -t tmpfs -o mode=1777 tmpfs /tmp
for home in /root /home; do mount -t tmpfs -o ro,mode=0755 tmpfs "$home"; done
exec setpriv --no-new-privs --inh-caps=-all --bounding-set="$KLD_BOUNDING_SET"   /opt/klduploader/klduploader
"""


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("setpriv")
                     and shutil.which("php"), "needs root, unshare, setpriv and php")
class ConfinedServiceTest(unittest.TestCase):
    """The packaged program, confined as far as its unit's file-system and
    privilege settings reach without systemd, uploads a dictation, writes
    its log and stops cleanly: the folders the unit lets it write are all it
    writes."""

    def test_uploads_with_only_the_units_folders_writable(self):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
        from peers import RefServer
        from service import encode_credentials, wav_bytes

        root = extract(_deb, "confined")
        unit = read(root + "/lib/systemd/system/" + UNIT)
        writable = unit_values(unit, "ReadWritePaths")
        capabilities = unit_values(unit, "CapabilityBoundingSet")[0].split()
        self.assertEqual(unit_values(unit, "ProtectSystem"), ["strict"])
        program_folder = root + "/opt/klduploader"
        for folder in writable:
            os.makedirs(program_folder + folder[len("/opt/klduploader"):], exist_ok=True)
        self.assertTrue(all(folder.startswith("/opt/klduploader/") for folder in writable))

        server = RefServer(_scratch, name="confined-refserver").start()
        try:
            with open(program_folder + "/klduploader.config", "w") as f:
                f.write(f"<c><serverurl>{server.url('/')}</serverurl><credentials>"
                        f"{encode_credentials('ann', 'secret')}</credentials></c>")
            with open(program_folder + "/OutBox/a.wav", "wb") as f:
                f.write(wav_bytes(4000, "a.wav"))
            bounding = ",".join(["-all"] + ["+" + c[len("CAP_"):].lower() for c in capabilities])
            service = subprocess.Popen(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c", CONFINE_SCRIPT,
                 "confine", program_folder, *writable],
                env=dict(os.environ, KLD_BOUNDING_SET=bounding), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            try:
                sent = program_folder + "/SentFiles/a.wav"
                deadline = time.monotonic() + 60
                while not os.path.exists(sent) and service.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "no upload within 60 s")
                    time.sleep(0.25)
                if service.poll() is not None:
                    self.fail("the service ended: " + service.stdout.read())
            finally:
                service.send_signal(signal.SIGTERM)
                output = service.communicate(timeout=60)[0]
            self.assertEqual(service.returncode, 0, output)
            self.assertEqual(len(server.uploads_of("a.wav")), 1)
        finally:
            server.stop()
        log = read(program_folder + "/logs/klduploader.qlog")
        self.assertIn("[SESSION END", log)
        self.assertEqual([name for name in os.listdir(program_folder + "/logs")
                          if name.endswith(".qberror")], [], log)


@unittest.skipUnless(os.geteuid() == 0, "dpkg --root needs root")
class DpkgLifecycleTest(unittest.TestCase):
    """Install, upgrade, remove and purge into a scratch root. The system's
    packages are not there, so dependencies are not checked; systemd is not
    running there, so only the unit's enablement links are looked at."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kld-dpkg-root-", dir=_scratch)
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(self.root, "var/lib/dpkg", folder))
        for name in ("status", "available"):
            open(os.path.join(self.root, "var/lib/dpkg", name), "w").close()

    def dpkg(self, *arguments):
        return run(["dpkg", f"--root={self.root}", "--force-script-chrootless", "--force-depends",
                    "--log=/dev/null", *arguments], stdin=subprocess.DEVNULL)

    def path(self, path):
        return self.root + path

    def status(self):
        result = subprocess.run(["dpkg-query", f"--root={self.root}", "-W", "-f=${Status}",
                                 "klduploader"], capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else "unknown"

    def enablement_link(self):
        return self.path("/etc/systemd/system/multi-user.target.wants/" + UNIT)

    def test_install_upgrade_remove_purge(self):
        self.dpkg("-i", _deb)
        self.assertEqual(self.status(), "install ok installed")
        self.assertTrue(os.access(self.path(PROGRAM), os.X_OK))
        link = self.path("/opt/klduploader/klduploader.config")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.realpath(link), os.path.realpath(self.path(CONFFILE)))
        for folder, mode in (("logs", 0o750), ("OutBox", 0o755), ("SentFiles", 0o755)):
            self.assertEqual(os.stat(self.path("/opt/klduploader/" + folder)).st_mode & 0o777, mode,
                             folder)
        self.assertFalse(os.path.lexists(self.enablement_link()), "installed enabled")

        # The administrator fills in the configuration and enables the unit;
        # the service writes a log and a dictation waits in the outbox.
        admin_config = "<klduploader><serverurl>http://127.0.0.1:9/</serverurl></klduploader>\n"
        with open(self.path(CONFFILE), "w") as f:
            f.write(admin_config)
        run(["systemctl", f"--root={self.root}", "--quiet", "enable", UNIT])
        self.assertTrue(os.path.lexists(self.enablement_link()))
        self.write("/opt/klduploader/logs/klduploader.qlog", "log")
        self.write("/opt/klduploader/OutBox/a.wav", "RIFF")

        # An upgrade keeps the administrator's configuration and enablement;
        # one whose configuration changed keeps it too (dpkg's confold).
        self.dpkg("-i", _deb)
        self.assertEqual(read(self.path(CONFFILE)), admin_config)
        self.dpkg("--force-confold", "-i", self.newer_package())
        self.assertEqual(self.status(), "install ok installed")
        self.assertEqual(read(self.path(CONFFILE)), admin_config)
        self.assertTrue(os.path.islink(link))
        self.assertTrue(os.path.lexists(self.enablement_link()))

        # Removal: the program and the unit go, and the unit is disabled;
        # configuration, logs and dictations stay.
        self.dpkg("-r", "klduploader")
        self.assertEqual(self.status(), "deinstall ok config-files")
        self.assertFalse(os.path.lexists(self.path(PROGRAM)))
        self.assertFalse(os.path.lexists(self.path("/lib/systemd/system/" + UNIT)))
        self.assertFalse(os.path.lexists(self.enablement_link()))
        self.assertEqual(read(link), admin_config)
        self.assertTrue(os.path.exists(self.path("/opt/klduploader/logs/klduploader.qlog")))
        self.assertTrue(os.path.exists(self.path("/opt/klduploader/OutBox/a.wav")))

        # Purge: the configuration, its link and the logs go; the outbox
        # holding a dictation stays, the empty sent folder goes.
        self.dpkg("-P", "klduploader")
        self.assertIn(self.status(), ("unknown", "unknown ok not-installed"))
        for gone in (CONFFILE, "/opt/klduploader/klduploader.config", "/opt/klduploader/logs",
                     "/opt/klduploader/SentFiles"):
            self.assertFalse(os.path.lexists(self.path(gone)), gone)
        self.assertEqual(os.listdir(self.path("/opt/klduploader")), ["OutBox"])
        self.assertTrue(os.path.exists(self.path("/opt/klduploader/OutBox/a.wav")))

    def test_purge_of_an_untouched_install_leaves_nothing(self):
        self.dpkg("-i", _deb)
        self.dpkg("-P", "klduploader")
        left = [os.path.relpath(os.path.join(folder, name), self.root)
                for folder, folders, files in os.walk(self.root)
                for name in folders + files]
        left = [path for path in left if not path.startswith("var")]
        self.assertEqual(sorted(left), [])

    def test_an_administrators_own_file_beside_the_program_is_kept_on_install(self):
        self.write("/opt/klduploader/klduploader.config", "<mine/>")
        self.dpkg("-i", _deb)
        self.assertFalse(os.path.islink(self.path("/opt/klduploader/klduploader.config")))
        self.assertEqual(read(self.path("/opt/klduploader/klduploader.config")), "<mine/>")

    def write(self, path, text):
        os.makedirs(os.path.dirname(self.path(path)), exist_ok=True)
        with open(self.path(path), "w") as f:
            f.write(text)

    def newer_package(self):
        """The package as the next version, whose example configuration
        changed."""
        folder = os.path.join(self.root, "..", "newer-" + os.path.basename(self.root))
        run(["dpkg-deb", "-R", _deb, folder])
        control = os.path.join(folder, "DEBIAN", "control")
        text = read(control).replace(f"Version: {project_version()}",
                                     f"Version: {project_version()}.1")
        with open(control, "w") as f:
            f.write(text)
        with open(folder + CONFFILE, "a") as f:
            f.write("<!-- changed -->\n")
        newer = folder + ".deb"
        run(["dpkg-deb", "--root-owner-group", "-b", folder, newer])
        return newer


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and os.environ.get("KLD_E2E_REQUIRE") == "1":
        # CTest sets it: on the machines that run the suite (root, with
        # scripts/install-deps run) nothing here may be left out unseen.
        for test, reason in result.skipped:
            print(f"skipped, and KLD_E2E_REQUIRE=1 asks for it: {test.id()}: {reason}", file=sys.stderr)
        sys.exit(1)
    sys.exit(77 if result.skipped and len(result.skipped) >= result.testsRun else 0)
