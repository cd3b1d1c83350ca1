"""Runs vemto-host with the run tree's logging service and server module on
a temporary profile and device root: the server starts by itself in the
player process, logs its start, and the host stops cleanly on SIGTERM."""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "e2e"))
from hostprocess import OutputCollector, wait_for  # noqa: E402

HOST, DIST = sys.argv[1], sys.argv[2]
MODULES = ("liblogservice.so", "libnetserver.so")

# Every event of the server's logger, with the function that logged it.
LOG_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="stdout" class="org.apache.log4j.ConsoleAppender">
    <param name="Target" value="System.out"/>
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%-5p %c [%M] %m%n"/>
    </layout>
  </appender>
  <logger name="webserver"><level value="DEBUG"/></logger>
  <root>
    <priority value="INFO"/>
    <appender-ref ref="stdout"/>
  </root>
</log4j:configuration>
"""


class NetserverInTheHost(unittest.TestCase):
    def setUp(self):
        for name in MODULES:
            if not os.path.exists(os.path.join(DIST, "components", name)):
                self.skipTest(name + " is not built")

    def test_server_starts_by_itself_and_the_host_stops_cleanly(self):
        with tempfile.TemporaryDirectory() as tmp:
            components = os.path.join(tmp, "components")
            profile = os.path.join(tmp, "profile")
            os.makedirs(components)
            os.makedirs(profile)
            for name in MODULES:
                os.symlink(os.path.join(DIST, "components", name), os.path.join(components, name))
            log_config = os.path.join(tmp, "log.xml")
            with open(log_config, "w") as f:
                f.write(LOG_CONFIG)
            with open(os.path.join(profile, "prefs.js"), "w") as f:
                f.write('user_pref("vemto.log.conf-file", "%s");\n' % log_config)

            proc = subprocess.Popen(  # pylint: disable=consider-using-with
                [HOST, "--profile", profile, "--device-root", tmp, "--components", components],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            out, err = OutputCollector(proc.stdout), OutputCollector(proc.stderr)
            try:
                def started():
                    return any(" webserver [Start] " in line
                               for line in out.snapshot())
                self.assertTrue(wait_for(started), "\n".join(out.snapshot() + err.snapshot()))
                self.assertIsNone(proc.poll(), "the host keeps running with its server")
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=30)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            out.join()
            err.join()
            self.assertEqual(0, proc.returncode, "\n".join(out.snapshot() + err.snapshot()))
            # No provider is registered yet, so nothing listens; nothing may
            # have failed to be made either.
            self.assertFalse([line for line in err.snapshot() if "could not be created" in line],
                             "\n".join(err.snapshot()))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
