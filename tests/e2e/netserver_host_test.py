"""Runs vemto-host with the run tree's logging service and server module on
a temporary profile and device root: the server starts by itself in the
player process, logs its start, and the host stops cleanly on SIGTERM."""
import os
import sys
import tempfile
import unittest

from vemtohost import HostProcess, wait_for, write_user_prefs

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
            write_user_prefs(profile, {"vemto.log.conf-file": log_config})

            with HostProcess(HOST, profile, tmp, components) as host:
                def started():
                    return any(" webserver [Start] " in line for line in host.out.snapshot())
                self.assertTrue(wait_for(started), host.output())
                self.assertTrue(host.running(), "the host keeps running with its server")
                host.stop()
            self.assertEqual(0, host.returncode, host.output())
            # No provider is registered yet, so nothing listens; nothing may
            # have failed to be made either.
            self.assertFalse([line for line in host.err.snapshot() if "could not be created" in line],
                             host.err.text())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
