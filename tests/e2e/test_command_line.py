#!/usr/bin/env python3
"""The program's own answers on the command line, without a service run:
--version (the version read back from the executable's own version block,
the ELF section on Linux, the VERSIONINFO resource on Windows), --help, and
an argument it does not understand."""

import harness
from harness import E2ETestCase


class CommandLineTest(E2ETestCase):

    def answer(self, args):
        install = self.new_install([("serverurl", "http://127.0.0.1:9/")])
        install.start(args)
        self.addCleanup(install.kill)
        code = install.wait_exit(60)
        return install, code, install.output()

    def test_version_is_read_back_from_the_executable(self):
        _install, code, output = self.answer(["--version"])
        self.assertEqual(0, code, output)
        self.assertEqual([f"KLDUploader {harness.product_version()}"], output.splitlines())

    def test_a_copy_with_a_damaged_version_block_has_version_zero(self):
        # The program reads its own file from the disk: a copy whose block no
        # longer parses (the ELF block's magic text, the resource's root
        # name) works all the same, with its version unknown.
        install = self.new_install([("serverurl", "http://127.0.0.1:9/")])
        with open(install.exe, "rb") as f:
            data = f.read()
        if install.windows:
            # The resource section comes last in the file.
            intact, damaged = ("VS_VERSION_INFO".encode("utf-16-le"),
                               "XS_VERSION_INFO".encode("utf-16-le"))
            at = data.rfind(intact)
        else:
            intact = b"KLDVERSION1\0FileVersion\0" + harness.product_version().encode() + b"\0"
            damaged = b"X" + intact[1:]
            at = data.find(intact)
        self.assertGreaterEqual(at, 0, "no version block found")
        with open(install.exe, "wb") as f:
            f.write(data[:at] + damaged + data[at + len(intact):])
        install.start(["--version"])
        self.addCleanup(install.kill)
        self.assertEqual(0, install.wait_exit(60), install.output())
        self.assertEqual(["KLDUploader 0.0.0.0"], install.output().splitlines())

    def test_help_names_the_switches(self):
        _install, code, output = self.answer(["--help"])
        self.assertEqual(0, code, output)
        for switch in ("INSTALL", "UNINSTALL", "SILENT", "CHECK", "--help", "--version"):
            self.assertIn(switch, output)

    def test_an_unknown_argument_is_refused(self):
        _install, code, output = self.answer(["--frobnicate"])
        self.assertEqual(2, code, output)
        self.assertIn("Unknown argument: --frobnicate", output)


if __name__ == "__main__":
    harness.main()
