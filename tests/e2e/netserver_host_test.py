"""Runs vemto-host with the run tree's logging service and server module on
a temporary profile and device root: the server starts by itself in the
player process, logs its start, and the host stops cleanly on SIGTERM, also
while a test provider holds busy connections."""
import os
import sys
import tempfile
import unittest

from vemtohost import (SANITIZER_REPORT, HostProcess, connect, reserve_port, wait_for,
                       write_user_prefs)

HOST, DIST, ECHO_PROVIDER = sys.argv[1], sys.argv[2], sys.argv[3]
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

    def host(self, extra_modules, prefs):
        """The host on a fresh profile and device root whose prefs.js holds
        `prefs`, with the run tree's modules and `extra_modules`."""
        tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.addCleanup(tmp.cleanup)
        components = os.path.join(tmp.name, "components")
        profile = os.path.join(tmp.name, "profile")
        os.makedirs(components)
        os.makedirs(profile)
        for path in [os.path.join(DIST, "components", name) for name in MODULES] + extra_modules:
            os.symlink(path, os.path.join(components, os.path.basename(path)))
        write_user_prefs(profile, prefs)
        return HostProcess(HOST, profile, tmp.name, components)

    def test_server_starts_by_itself_and_the_host_stops_cleanly(self):
        log_dir = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.addCleanup(log_dir.cleanup)
        log_config = os.path.join(log_dir.name, "log.xml")
        with open(log_config, "w", encoding="utf-8") as f:
            f.write(LOG_CONFIG)
        with self.host([], {"vemto.log.conf-file": log_config}) as host:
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

    def test_host_that_served_connections_stops_cleanly_with_busy_ones(self):
        port = reserve_port()
        clients = []
        self.addCleanup(lambda: [client.close() for client in clients])
        with self.host([ECHO_PROVIDER], {
                "vemto.webserver.providers.echo.port": port,
                "vemto.webserver.providers.echo.enabled": True,
                "vemto.webserver.providers.echo.local-only": True}) as host:
            def serving():
                client = connect(port)
                if client is not None:
                    clients.append(client)
                return client is not None
            self.assertTrue(wait_for(serving), host.err.text())
            # Connections that came and went, then six that stay busy.
            for _ in range(10):
                with connect(port) as client:
                    client.sendall(b"once\n")
                    self.assertEqual(b"once\n", client.recv(64))
            for i in range(6):
                client = connect(port)
                self.assertIsNotNone(client)
                clients.append(client)
                line = b"busy %d\n" % i
                client.sendall(line)
                self.assertEqual(line, client.recv(64))
            host.stop()
        self.assertEqual(0, host.returncode, host.err.text())
        self.assertFalse(SANITIZER_REPORT.search(host.err.text()), host.err.text())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
