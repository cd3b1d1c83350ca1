"""Runs vemto-host with the test-only module and checks its life cycle."""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

from vemtohost import HostProcess, wait_for

HOST, COMPONENTS = sys.argv[1], sys.argv[2]


class HostLifecycle(unittest.TestCase):
    def host(self, tmp):
        """The host with the test module, recording into <tmp>/record.txt."""
        record = os.path.join(tmp, "record.txt")
        env = dict(os.environ, VEMTO_TEST_RECORD=record)
        env.pop("VEMTO_TEST_FAIL_FIRST_INIT", None)
        return HostProcess(HOST, os.path.join(tmp, "profile"), tmp, COMPONENTS, env), record

    def read(self, record):
        try:
            with open(record) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def test_records_each_stage_in_order_and_exits_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig), tempfile.TemporaryDirectory() as tmp:
                host, record = self.host(tmp)
                with host:
                    self.assertTrue(wait_for(lambda: "profile-after-change" in self.read(record)),
                                    self.read(record))
                    host.stop(sig, timeout=20)
                self.assertEqual(0, host.returncode, host.err.text())
                self.assertEqual(["load", "service-created", "app-startup", "profile-after-change",
                                  "quit-application", "xpcom-shutdown", "unload"],
                                 self.read(record))
                self.assertTrue(os.path.isdir(os.path.join(tmp, "profile")))

    def test_bad_command_line_is_refused(self):
        for args in (["--process-type", "x"], ["--bogus"], ["--profile"]):
            with self.subTest(args=args):
                # A bound on a hang: a refusal takes well under a second, a
                # sanitized start on a machine at load 80 more than ten.
                result = subprocess.run([HOST, *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(2, result.returncode)
                self.assertIn("usage: vemto-host", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
