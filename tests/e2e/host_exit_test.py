"""The host with the run tree's modules: it exits 0 on SIGTERM with every
module loaded and both listeners up, and a device root given relative to the
folder it was started in serves its files."""
import glob
import os
import sys
import unittest
import urllib.request

from vemtohost import ANSWER_TIMEOUT, RunTreeHost, reserve_port

HOST, DIST = (os.path.abspath(path) for path in sys.argv[1:3])
COMPONENTS = os.path.join(DIST, "components")


class HostExit(unittest.TestCase):
    def test_every_module_loaded_exits_0_on_sigterm(self):
        modules = sorted(glob.glob(os.path.join(COMPONENTS, "*.so")))
        self.assertIn(os.path.join(COMPONENTS, "libnetserver.so"), modules)
        # The TLS listener too: it is what makes the TLS library register
        # its shutdown work with NSS.
        host = RunTreeHost(HOST, modules, {
            "vemto.webserver.providers.https.enabled": True,
            "vemto.webserver.providers.https.port": reserve_port(),
        })
        with host:
            pass  # entering waits for the listener; leaving sends SIGTERM
        self.assertEqual(0, host.host.returncode, host.host.output())


class RelativeDeviceRoot(unittest.TestCase):
    def test_files_are_served_from_a_relative_device_root(self):
        modules = [os.path.join(COMPONENTS, name) for name in ("libnetserver.so",
                                                                "libhttpengine.so")]
        host = RunTreeHost(HOST, modules, {})
        www = os.path.join(host.tmp.name, "data", "www")
        os.makedirs(www)
        with open(os.path.join(www, "hello.txt"), "wb") as f:
            f.write(b"hello from a relative root\n")
        # Started from the folder above the device root, naming it by its
        # own name only.
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(os.path.dirname(host.tmp.name))
        command = host.host.command
        command[command.index("--device-root") + 1] = os.path.basename(host.tmp.name)
        with host:
            with urllib.request.urlopen(host.url("/hello.txt"), timeout=ANSWER_TIMEOUT) as response:
                self.assertEqual(200, response.status)
                self.assertEqual(b"hello from a relative root\n", response.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
