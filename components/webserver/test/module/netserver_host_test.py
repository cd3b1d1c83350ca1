"""Runs vemto-host with the run tree's logging service and server module on
a temporary profile and device root: the server starts by itself in the
player process, logs its start, and the host stops cleanly on SIGTERM, also
while a test provider holds busy connections."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "e2e"))
from hostprocess import OutputCollector, finish, wait_for  # noqa: E402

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


# What the sanitizers print when they find something.
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:")


def free_port():
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
        probe.bind(("::1", 0))
        return probe.getsockname()[1]


def connect(port):
    try:
        return socket.create_connection(("::1", port), timeout=10)
    except OSError:
        return None


class NetserverInTheHost(unittest.TestCase):
    def setUp(self):
        for name in MODULES:
            if not os.path.exists(os.path.join(DIST, "components", name)):
                self.skipTest(name + " is not built")

    def start_host(self, extra_modules, prefs):
        """Starts the host on a fresh profile and device root whose prefs.js
        holds `prefs`, with the run tree's modules and `extra_modules`."""
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        components = os.path.join(tmp, "components")
        profile = os.path.join(tmp, "profile")
        os.makedirs(components)
        os.makedirs(profile)
        for path in [os.path.join(DIST, "components", name) for name in MODULES] + extra_modules:
            os.symlink(path, os.path.join(components, os.path.basename(path)))
        with open(os.path.join(profile, "prefs.js"), "w") as f:
            for name, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        proc = subprocess.Popen(  # pylint: disable=consider-using-with
            [HOST, "--profile", profile, "--device-root", tmp, "--components", components],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = OutputCollector(proc.stdout), OutputCollector(proc.stderr)
        # Runs before the folder goes: a host that hangs is killed.
        self.addCleanup(finish, proc, out, err)
        return proc, out, err

    @staticmethod
    def stop_host(proc, out, err):
        """SIGTERM, then the host's exit and the rest of its output."""
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
        out.join()
        err.join()

    def test_server_starts_by_itself_and_the_host_stops_cleanly(self):
        log_config = os.path.join(tempfile.mkdtemp(), "log.xml")
        self.addCleanup(shutil.rmtree, os.path.dirname(log_config), ignore_errors=True)
        with open(log_config, "w") as f:
            f.write(LOG_CONFIG)
        proc, out, err = self.start_host([], {"vemto.log.conf-file": log_config})

        def started():
            return any(" webserver [Start] " in line for line in out.snapshot())
        self.assertTrue(wait_for(started), "\n".join(out.snapshot() + err.snapshot()))
        self.assertIsNone(proc.poll(), "the host keeps running with its server")
        self.stop_host(proc, out, err)
        self.assertEqual(0, proc.returncode, "\n".join(out.snapshot() + err.snapshot()))
        # No provider is registered yet, so nothing listens; nothing may
        # have failed to be made either.
        self.assertFalse([line for line in err.snapshot() if "could not be created" in line],
                         "\n".join(err.snapshot()))

    def test_host_that_served_connections_stops_cleanly_with_busy_ones(self):
        port = free_port()
        proc, out, err = self.start_host([ECHO_PROVIDER], {
            "vemto.webserver.providers.echo.port": port,
            "vemto.webserver.providers.echo.enabled": True,
            "vemto.webserver.providers.echo.local-only": True,
        })
        clients = []
        self.addCleanup(lambda: [client.close() for client in clients])

        def serving():
            client = connect(port)
            if client is not None:
                clients.append(client)
            return client is not None
        self.assertTrue(wait_for(serving), err.text())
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
        self.stop_host(proc, out, err)
        self.assertEqual(0, proc.returncode, err.text())
        self.assertFalse(SANITIZER_REPORT.search(err.text()), err.text())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
