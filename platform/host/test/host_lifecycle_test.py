"""Runs vemto-host with the test-only module and checks its life cycle."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "e2e"))
from hostprocess import wait_for  # noqa: E402

HOST, COMPONENTS = sys.argv[1], sys.argv[2]


class HostLifecycle(unittest.TestCase):
    def run_host(self, tmp, *extra):
        record = os.path.join(tmp, "record.txt")
        env = dict(os.environ, VEMTO_TEST_RECORD=record)
        env.pop("VEMTO_TEST_FAIL_FIRST_INIT", None)
        proc = subprocess.Popen(
            [HOST, "--profile", os.path.join(tmp, "profile"), "--device-root", tmp,
             "--components", COMPONENTS, *extra],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return proc, record

    def read(self, record):
        try:
            with open(record) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def test_records_each_stage_in_order_and_exits_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig), tempfile.TemporaryDirectory() as tmp:
                proc, record = self.run_host(tmp)
                try:
                    self.assertTrue(wait_for(lambda: "profile-after-change" in self.read(record)),
                                    self.read(record))
                    proc.send_signal(sig)
                    _, err = proc.communicate(timeout=20)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                self.assertEqual(0, proc.returncode, err)
                self.assertEqual(["load", "service-created", "app-startup", "profile-after-change",
                                  "quit-application", "xpcom-shutdown", "unload"],
                                 self.read(record))
                self.assertTrue(os.path.isdir(os.path.join(tmp, "profile")))

    def test_bad_command_line_is_refused(self):
        for args in (["--process-type", "x"], ["--bogus"], ["--profile"]):
            with self.subTest(args=args):
                result = subprocess.run([HOST, *args], capture_output=True, text=True, timeout=10)
                self.assertEqual(2, result.returncode)
                self.assertIn("usage: vemto-host", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
