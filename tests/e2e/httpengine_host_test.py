"""Runs vemto-host with the run tree's server core and HTTP engine modules
and a probe module that reports, from inside the host, which of the engine's
services it gets."""
import os
import sys
import tempfile
import unittest

from vemtohost import HostProcess, record_lines, wait_for

HOST, NETSERVER, HTTPENGINE, PROBE = sys.argv[1:5]


class HttpEngineInHost(unittest.TestCase):
    def test_services_resolve(self):
        with tempfile.TemporaryDirectory() as tmp:
            components = os.path.join(tmp, "components")
            os.makedirs(components)
            for path in (NETSERVER, HTTPENGINE, PROBE):
                os.symlink(path, os.path.join(components, os.path.basename(path)))
            record = os.path.join(tmp, "record.txt")
            env = dict(os.environ, VEMTO_HTTPD_PROBE_RECORD=record)

            with HostProcess(HOST, os.path.join(tmp, "profile"), tmp, components, env) as host:
                seen = wait_for(lambda: len(record_lines(record)) == 5)
                host.stop()
            self.assertTrue(seen, "%s\nstderr:\n%s" % (record_lines(record), host.err.text()))
            self.assertEqual(["provider ok", "basicauthenticator ok", "digestauthenticator ok",
                              "lockprovider ok", ""],
                             record_lines(record))
            self.assertEqual(0, host.returncode, host.err.text())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
